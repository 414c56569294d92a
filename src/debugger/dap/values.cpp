// Value and key texts for the variables view. Nothing here runs Lua code.
#include "debugger/dap/values.h"

#include <cstdio>
#include <cstring>

#include "debugger/dap/utf8_text.h"

namespace Qel {
namespace Dap {

namespace {

// Longer strings are cut: the view is for reading, not for copying a file.
constexpr std::size_t kMaxShownString = 4096;

// Reserved words cannot stand as bare names, so the key end is shown as ["end"].
const char* const kKeywords[] = {"and",  "break", "do",     "else", "elseif", "end",
                                 "false", "for",  "function", "if",  "in",     "local",
                                 "nil",  "not",   "or",     "repeat", "return", "then",
                                 "true", "until", "while"};

// The ASCII ranges are compared directly, so the locale has no effect and a name holding a byte
// from 0x80 up is refused.
bool IsIdentifier(const char* text, std::size_t length) {
    if (length == 0 || (text[0] >= '0' && text[0] <= '9')) return false;
    for (std::size_t i = 0; i < length; ++i) {
        const char c = text[i];
        const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '_';
        if (!word) return false;
    }
    for (const char* keyword : kKeywords) {
        // Lengths must match first: memcmp then stays within both texts, and ending is not taken
        // for end.
        if (std::strlen(keyword) == length && std::memcmp(keyword, text, length) == 0) return false;
    }
    return true;
}

// Bytes that are not UTF-8 are written "\xHH", which the server reads back
// in expressions (evaluation.h); control characters as Lua writes them.
std::string QuotedString(const char* text, std::size_t length) {
    std::string quoted = "\"";
    std::size_t i = 0;
    // The limit counts source bytes, not output, and is tested only between characters: a sequence
    // that begins at byte 4095 is still copied whole.
    while (i < length && i < kMaxShownString) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const std::size_t sequence = Utf8SequenceLength(text + i, length - i);
            if (sequence == 0) {
                AppendHexEscape(quoted, c);
                ++i;
            } else {
                quoted.append(text + i, sequence);
                i += sequence;
            }
            continue;
        }
        ++i;
        switch (c) {
            case '"': quoted += "\\\""; break;
            case '\\': quoted += "\\\\"; break;
            case '\n': quoted += "\\n"; break;
            case '\r': quoted += "\\r"; break;
            case '\t': quoted += "\\t"; break;
            default:
                if (c < 32 || c == 127) {
                    char escape[8];  // three digits: a digit after it must not join it
                    // Byte 1 followed by the character 2 becomes \0012, which Lua reads back as
                    // those two; \12 would be the single byte 12.
                    std::snprintf(escape, sizeof escape, "\\%03d", c);
                    quoted += escape;
                } else {
                    quoted += static_cast<char>(c);
                }
        }
    }
    quoted += "\"";
    // The dots stand outside the closing quote, which tells a cut string from one that itself ends
    // in dots.
    if (i < length) quoted += "...";
    return quoted;
}

std::string NumberText(lua_Number number) {
    char text[64];
    // The format rounds: with stock Lua's "%.14g", 0.1 + 0.2 shows as 0.3.
    std::snprintf(text, sizeof text, LUA_NUMBER_FMT, number);
    return text;
}

}  // namespace

std::string DisplayValue(lua_State* L, int index) {
    switch (lua_type(L, index)) {
        case LUA_TNIL: return "nil";
        case LUA_TBOOLEAN: return lua_toboolean(L, index) ? "true" : "false";
        case LUA_TNUMBER: return NumberText(lua_tonumber(L, index));
        case LUA_TSTRING: {
            std::size_t length = 0;
            // Only real strings get here. On a number lua_tolstring would convert the stack slot
            // itself, which confuses lua_next when the slot is a key being walked.
            const char* text = lua_tolstring(L, index, &length);
            return QuotedString(text, length);
        }
        default: {
            char text[64];
            // Tables, functions, userdata and threads show type and address; tostring could run a
            // __tostring metamethod.
            std::snprintf(text, sizeof text, "%s: %p", lua_typename(L, lua_type(L, index)),
                          lua_topointer(L, index));
            return text;
        }
    }
}

std::string KeyLiteral(lua_State* L, int index) {
    // lua_isstring would not do here, as it also accepts numbers.
    if (lua_type(L, index) == LUA_TSTRING) {
        std::size_t length = 0;
        const char* text = lua_tolstring(L, index, &length);
        if (IsIdentifier(text, length)) return std::string(text, length);
    }
    return "[" + DisplayValue(L, index) + "]";
}

}  // namespace Dap
}  // namespace Qel
