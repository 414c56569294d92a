// The JSON of a client's message as a small tree, parsed by nlohmann-json's
// event (SAX) parser. The tree is the server's own so that reading it can
// check every type, and so that destroying it allocates nothing: nesting is
// bounded, and a failed allocation while parsing throws std::bad_alloc out
// of ParseJson and nowhere else.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace Qel {
namespace Dap {

class CJsonValue {
public:
    enum class Kind { kNull, kBoolean, kNumber, kString, kArray, kObject };
    using Members = std::vector<std::pair<std::string, CJsonValue>>;

    // Containers deeper than this make a message unreadable.
    static constexpr int kMaxDepth = 64;

    Kind GetKind() const { return kind; }
    bool IsNull() const { return kind == Kind::kNull; }
    bool IsBoolean() const { return kind == Kind::kBoolean; }
    bool IsNumber() const { return kind == Kind::kNumber; }
    bool IsString() const { return kind == Kind::kString; }
    bool IsArray() const { return kind == Kind::kArray; }
    bool IsObject() const { return kind == Kind::kObject; }

    bool Boolean() const { return boolean; }
    double Number() const { return number; }
    // Whether the number was written without fraction or exponent, or has
    // an integral value that a long long holds exactly; then Integer is it.
    bool IsIntegral() const { return kind == Kind::kNumber && integral; }
    long long Integer() const { return integer; }
    const std::string& Text() const { return text; }
    const std::vector<CJsonValue>& Items() const { return items; }
    const Members& GetMembers() const { return members; }

    // The member named key (the last, should a client repeat one), or null.
    const CJsonValue* Find(const char* key) const;

    // The kind's name as a message shows it ("a string", "an object").
    static const char* KindName(Kind kind);

private:
    friend class CJsonTreeBuilder;

    Kind kind = Kind::kNull;
    bool boolean = false;
    bool integral = false;
    double number = 0;
    long long integer = 0;
    std::string text;
    std::vector<CJsonValue> items;
    Members members;
};

enum class JsonParse {
    kParsed,
    kMalformed,  // no JSON: value is null
    kTooDeep,    // nests deeper than kMaxDepth: value holds what came before
};

// Parses text into value; error says what is wrong when it is not parsed.
// Throws std::bad_alloc only.
JsonParse ParseJson(const std::string& text, CJsonValue& value, std::string& error);

}  // namespace Dap
}  // namespace Qel
