// Building the message tree from the parser's events.
#include "debugger/dap/json_value.h"

#include <cmath>
#include <cstdint>

#include <nlohmann/json.hpp>

namespace Qel {
namespace Dap {

// Gives a pointer into this value's own members, so it holds only while the tree is neither
// changed nor destroyed.
const CJsonValue* CJsonValue::Find(const char* key) const {
    // A value of another kind has no members to search, so the caller gets the same null as for a
    // missing key and needs one check for both.
    if (kind != Kind::kObject) return nullptr;
    // Walking from the back makes the last of repeated names win: for {"a":1,"a":2} the lookup of
    // "a" stops at 2.
    for (auto member = members.rbegin(); member != members.rend(); ++member) {
        if (member->first == key) return &member->second;
    }
    return nullptr;
}

const char* CJsonValue::KindName(Kind kind) {
    switch (kind) {
        case Kind::kNull: return "null";
        case Kind::kBoolean: return "a boolean";
        case Kind::kNumber: return "a number";
        case Kind::kString: return "a string";
        case Kind::kArray: return "an array";
        case Kind::kObject: return "an object";
    }
    // Reached only for a value outside the enumeration; the switch has no default.
    return "?";
}

// The parser's event handler. A container's children are added only after
// its earlier children closed, so the pointers on the open stack stay valid.
class CJsonTreeBuilder : public nlohmann::json_sax<nlohmann::json> {
public:
    CJsonTreeBuilder(CJsonValue& root, std::string& error) : root(root), error(error) {}

    bool null() override { return Add(CJsonValue::Kind::kNull) != nullptr; }
    bool boolean(bool value) override {
        CJsonValue* added = Add(CJsonValue::Kind::kBoolean);
        if (added != nullptr) added->boolean = value;
        return added != nullptr;
    }
    bool number_integer(number_integer_t value) override {
        return AddNumber(static_cast<double>(value), true, value);
    }
    bool number_unsigned(number_unsigned_t value) override {
        // The tree keeps integers as long long. 9223372036854775808 is one above INT64_MAX, so it
        // is stored with integral false and integer 0, and only the double carries its rounded
        // value.
        const bool fits = value <= static_cast<number_unsigned_t>(INT64_MAX);
        return AddNumber(static_cast<double>(value), fits, fits ? static_cast<long long>(value) : 0);
    }
    bool number_float(number_float_t value, const string_t&) override {
        // 2^63 and beyond do not fit; below it every integral double does.
        const bool fits = std::isfinite(value) && std::floor(value) == value && std::fabs(value) < 9.2e18;
        // The cast runs only when fits holds, because converting an out-of-range double to an
        // integer is undefined. 1e3 is stored as integral 1000; 1.5 is stored with integer 0 and
        // integral false.
        return AddNumber(value, fits, fits ? static_cast<long long>(value) : 0);
    }
    bool string(string_t& value) override {
        CJsonValue* added = Add(CJsonValue::Kind::kString);
        if (added != nullptr) added->text = std::move(value);
        return added != nullptr;
    }
    bool binary(binary_t&) override {
        error = "binary values are not JSON";
        return false;
    }
    bool start_object(std::size_t) override { return Open(CJsonValue::Kind::kObject); }
    bool key(string_t& value) override {
        // The name waits here until the member's value arrives; Add then moves it into the member.
        pendingKey = std::move(value);
        return true;
    }
    bool end_object() override { return Close(); }
    bool start_array(std::size_t) override { return Open(CJsonValue::Kind::kArray); }
    bool end_array() override { return Close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& failure) override {
        error = failure.what();
        return false;
    }

    bool TooDeep() const { return tooDeep; }

private:
    // Places a new value by what is innermost on the open stack: the root when nothing is open, a
    // new item in an array, a new named member in an object. The result is never null; a failed
    // allocation throws instead.
    CJsonValue* Add(CJsonValue::Kind kind) {
        CJsonValue* value = nullptr;
        if (open.empty()) {
            value = &root;
        } else if (open.back()->kind == CJsonValue::Kind::kArray) {
            open.back()->items.emplace_back();
            value = &open.back()->items.back();
        } else {
            // The move leaves pendingKey unspecified, which is harmless because the parser reports
            // a key before each member's value and key() assigns it anew.
            open.back()->members.emplace_back(std::move(pendingKey), CJsonValue());
            value = &open.back()->members.back().second;
        }
        value->kind = kind;
        return value;
    }

    bool AddNumber(double value, bool integral, long long integer) {
        CJsonValue* added = Add(CJsonValue::Kind::kNumber);
        added->number = value;
        added->integral = integral;
        added->integer = integer;
        return true;
    }

    bool Open(CJsonValue::Kind kind) {
        // Checked before Add, so a refused container leaves no trace in the tree. The outermost
        // container opens at size 0 and the 64th at size 63; the 65th finds size 64 and stops the
        // parse.
        if (open.size() >= static_cast<std::size_t>(CJsonValue::kMaxDepth)) {
            error = "the message nests deeper than " + std::to_string(CJsonValue::kMaxDepth) + " levels";
            tooDeep = true;
            return false;
        }
        CJsonValue* added = Add(kind);
        open.push_back(added);
        return true;
    }

    bool Close() {
        // The parser reports an end only for a container it has started, so the stack is not empty
        // here.
        open.pop_back();
        return true;
    }

    CJsonValue& root;
    std::string& error;
    std::vector<CJsonValue*> open;
    std::string pendingKey;
    bool tooDeep = false;
};

JsonParse ParseJson(const std::string& text, CJsonValue& value, std::string& error) {
    // The builder writes straight into value, so whatever the caller had in it must go first.
    value = CJsonValue();
    CJsonTreeBuilder builder(value, error);
    // The parse fails when a handler returns false, and also when text follows the first complete
    // value.
    if (nlohmann::json::sax_parse(text, &builder)) return JsonParse::kParsed;
    // Must come before value is reset below: a message that is too deep keeps the part read so
    // far, while a malformed one ends as null.
    if (builder.TooDeep()) return JsonParse::kTooDeep;
    if (error.empty()) error = "the message is not JSON";
    value = CJsonValue();
    return JsonParse::kMalformed;
}

}  // namespace Dap
}  // namespace Qel
