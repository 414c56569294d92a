// The escaped form of the bytes that are not UTF-8.
#include "debugger/dap/utf8_text.h"

namespace Qel {
namespace Dap {

void AppendHexEscape(std::string& out, unsigned char byte) {
    static const char kDigits[] = "0123456789ABCDEF";
    out += "\\x";
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0F];
}

std::string EscapeNonUtf8(const char* text, std::size_t length) {
    std::string out;
    // This is a lower bound only, since each escaped byte grows to four characters.
    out.reserve(length);
    for (std::size_t i = 0; i < length;) {
        const std::size_t sequence = Utf8SequenceLength(text + i, length - i);
        // Zero means that no valid sequence starts here. One byte alone is escaped and the next is
        // tried afresh, so good text after a broken sequence survives.
        if (sequence == 0) {
            AppendHexEscape(out, static_cast<unsigned char>(text[i]));
            ++i;
        } else {
            out.append(text + i, sequence);
            i += sequence;
        }
    }
    return out;
}

}  // namespace Dap
}  // namespace Qel
