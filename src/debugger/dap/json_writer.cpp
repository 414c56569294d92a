// The JSON text of the server's messages.
#include "debugger/dap/json_writer.h"

#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "debugger/dap/utf8_text.h"

namespace Qel {
namespace Dap {

// Runs before each key and each value and decides on the comma. In {"a":1,"b":2} the key a sets
// the bit of depth 1, the value 1 only clears afterKey, and the key b finds the bit set and writes
// the comma.
void CJsonWriter::BeforeValue() {
    if (afterKey) {
        afterKey = false;
        return;
    }
    if (depth == 0) return;
    // The shift is defined only up to 63, which is why kMaxDepth is no larger.
    const std::uint64_t bit = std::uint64_t(1) << depth;
    if ((hasMember & bit) != 0) out += ',';
    hasMember |= bit;
}

void CJsonWriter::Open(char bracket) {
    assert(depth < kMaxDepth);
    BeforeValue();
    out += bracket;
    ++depth;
    // An earlier container at this depth may have left its bit set. Without the reset, the second
    // inner array of [[1],[2]] would begin with a comma.
    hasMember &= ~(std::uint64_t(1) << depth);
}

void CJsonWriter::Close(char bracket) {
    // Closing right after a key would leave a name without a value.
    assert(depth > 0 && !afterKey);
    --depth;
    out += bracket;
}

void CJsonWriter::Key(const char* name) {
    assert(!afterKey);
    BeforeValue();
    Quote(name, std::strlen(name));
    out += ':';
    afterKey = true;
}

void CJsonWriter::String(const char* text) { String(text, std::strlen(text)); }

void CJsonWriter::String(const char* text, std::size_t length) {
    BeforeValue();
    Quote(text, length);
}

void CJsonWriter::Quote(const char* text, std::size_t length) {
    static const char kDigits[] = "0123456789abcdef";
    out += '"';
    for (std::size_t i = 0; i < length;) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const std::size_t sequence = Utf8SequenceLength(text + i, length - i);
            if (sequence == 0) {
                out += '\\';  // the backslash of "\xHH", itself escaped for JSON
                AppendHexEscape(out, c);
                ++i;
            } else {
                out.append(text + i, sequence);
                i += sequence;
            }
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += "\\u00";
                    out += kDigits[c >> 4];
                    out += kDigits[c & 0x0F];
                } else {
                    out += static_cast<char>(c);
                }
        }
        ++i;
    }
    out += '"';
}

void CJsonWriter::Integer(long long value) {
    BeforeValue();
    out += std::to_string(value);
}

void CJsonWriter::Number(double value) {
    BeforeValue();
    // JSON has no notation for infinities or NaN.
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // Seventeen significant digits bring back the same double when read. The longest result, such
    // as -2.2250738585072014e-308, takes 24 characters and the terminator.
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    out += text;
}

void CJsonWriter::Boolean(bool value) {
    BeforeValue();
    out += value ? "true" : "false";
}

// Nothing is checked or escaped, so json must be exactly one complete value; an empty string would
// leave a key or comma with nothing after it.
void CJsonWriter::Raw(const std::string& json) {
    BeforeValue();
    out += json;
}

void CJsonWriter::Null() {
    BeforeValue();
    out += "null";
}

}  // namespace Dap
}  // namespace Qel
