// Checking and reading a request's arguments.
#include "debugger/dap/request_arguments.h"

#include <utility>

namespace Qel {
namespace Dap {

namespace {

// Turns a request's raw JSON arguments into members a handler can read without testing them. Check
// walks a rule list and throws at the first breach, and the readers then look the same members up
// again by name. This one shared value stands in wherever an object or member is absent, so
// references to it stay valid after the call that returned them.
const CJsonValue kEmpty;

const char* TypeName(ArgumentType type) {
    switch (type) {
        case ArgumentType::kInteger: return "an integer";
        case ArgumentType::kString: return "a string";
        case ArgumentType::kBoolean: return "a boolean";
        case ArgumentType::kObject: return "an object";
        case ArgumentType::kArray: return "an array";
        case ArgumentType::kStringArray: return "an array of strings";
    }
    return "?";
}

// Items of a string array are tested too, and an empty array passes, so setExceptionBreakpoints
// accepts filters []. A plain array's items are left to the handler.
bool HasType(const CJsonValue& value, ArgumentType type) {
    switch (type) {
        case ArgumentType::kInteger: return value.IsIntegral();
        case ArgumentType::kString: return value.IsString();
        case ArgumentType::kBoolean: return value.IsBoolean();
        case ArgumentType::kObject: return value.IsObject();
        case ArgumentType::kArray: return value.IsArray();
        case ArgumentType::kStringArray:
            if (!value.IsArray()) return false;
            for (const CJsonValue& item : value.Items()) {
                if (!item.IsString()) return false;
            }
            return true;
    }
    return false;
}

}  // namespace

// Both branches are lvalues, so object refers to the caller's value without a copy; that value
// must outlive this CArguments.
CArguments::CArguments(const CJsonValue& value, std::string prefix)
    : object(value.IsObject() ? value : kEmpty), path(std::move(prefix)) {}

void CArguments::Check(const ArgumentRule* rules) const {
    for (const ArgumentRule* rule = rules; rule->name != nullptr; ++rule) {
        const CJsonValue* value = object.Find(rule->name);
        const std::string name = path + rule->name;
        // An explicit null counts as absent for an optional member, but for a required one it goes
        // on to the type test and fails there.
        if (value == nullptr || (value->IsNull() && !rule->required)) {
            if (rule->required) throw RequestFailure{"the argument " + name + " is missing"};
            continue;
        }
        if (!HasType(*value, rule->type)) {
            throw RequestFailure{"the argument " + name + " must be " + TypeName(rule->type) + ", not " +
                                 CJsonValue::KindName(value->GetKind())};
        }
        // Runs after the type test, so Integer() is read only from an integral value. Both bounds
        // are allowed: threadId 0 under OptionalId fails, 1 passes.
        if (rule->type == ArgumentType::kInteger &&
            (value->Integer() < rule->minimum || value->Integer() > rule->maximum)) {
            throw RequestFailure{"the argument " + name + " must lie from " + std::to_string(rule->minimum) +
                                 " to " + std::to_string(rule->maximum)};
        }
    }
}

// A null or ill-typed member also gives the fallback, so reading never throws for a bad type.
long long CArguments::Integer(const char* name, long long fallback) const {
    const CJsonValue* value = object.Find(name);
    return value != nullptr && value->IsIntegral() ? value->Integer() : fallback;
}

std::string CArguments::String(const char* name, const std::string& fallback) const {
    const CJsonValue* value = object.Find(name);
    return value != nullptr && value->IsString() ? value->Text() : fallback;
}

bool CArguments::Boolean(const char* name, bool fallback) const {
    const CJsonValue* value = object.Find(name);
    return value != nullptr && value->IsBoolean() ? value->Boolean() : fallback;
}

// The type is not tested here, and the reference points into the request's own JSON or to kEmpty.
const CJsonValue& CArguments::Member(const char* name) const {
    const CJsonValue* value = object.Find(name);
    return value != nullptr ? *value : kEmpty;
}

}  // namespace Dap
}  // namespace Qel
