// A request's arguments, checked before its handler runs: each row of the
// request table lists the members it reads with their types and ranges, so
// that a missing or ill-typed argument is one error response naming it,
// and a handler reads only what was checked. Nested objects (a breakpoint's
// source, the breakpoints' entries) are checked by the same rules.
#pragma once

#include <climits>
#include <string>

#include "debugger/dap/json_value.h"

namespace Qel {
namespace Dap {

// A request that cannot be carried out; its text is the error response's message.
struct RequestFailure {
    std::string message;
};

enum class ArgumentType { kInteger, kString, kBoolean, kObject, kArray, kStringArray };

// The protocol's integers are 32-bit.
constexpr long long kMaxProtocolInteger = INT_MAX;

// One member a handler reads: null name ends a list. Integers must be
// integral and lie from minimum to maximum.
struct ArgumentRule {
    const char* name;
    ArgumentType type;
    bool required;
    long long minimum;
    long long maximum;
};

// Rules for common members.
constexpr ArgumentRule Required(const char* name, ArgumentType type) {
    return {name, type, true, 0, kMaxProtocolInteger};
}
constexpr ArgumentRule Optional(const char* name, ArgumentType type) {
    return {name, type, false, 0, kMaxProtocolInteger};
}
// An id the server handed out (frameId, variablesReference, ...): 1 or more.
constexpr ArgumentRule RequiredId(const char* name) { return {name, ArgumentType::kInteger, true, 1, kMaxProtocolInteger}; }
constexpr ArgumentRule OptionalId(const char* name) { return {name, ArgumentType::kInteger, false, 1, kMaxProtocolInteger}; }
constexpr ArgumentRule kEndOfRules = {nullptr, ArgumentType::kInteger, false, 0, 0};

class CArguments {
public:
    // object may be any value: a request without arguments has an empty
    // object. path names it in messages ("source." for a nested one).
    explicit CArguments(const CJsonValue& object, std::string path = std::string());

    // Throws RequestFailure for the first member that breaks its rule.
    void Check(const ArgumentRule* rules) const;

    // Reading checked members; a missing optional member gives fallback.
    bool Has(const char* name) const { return object.Find(name) != nullptr; }
    long long Integer(const char* name, long long fallback) const;
    std::string String(const char* name, const std::string& fallback = std::string()) const;
    bool Boolean(const char* name, bool fallback) const;
    // A nested object or array, or an empty value when it is missing.
    const CJsonValue& Member(const char* name) const;
    const std::string& Path() const { return path; }

private:
    const CJsonValue& object;
    std::string path;
};

}  // namespace Dap
}  // namespace Qel
