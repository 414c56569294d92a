// Copying texts into callers' buffers (base/text_buffer.h).
#include "base/text_buffer.h"

#include <cstring>

namespace Qel {

std::size_t CopyToBuffer(const char* source, std::size_t length, TextBuffer buffer) noexcept {
    if (buffer.text == nullptr || buffer.size == 0) return length;
    // With size 4, lengths 3 and 4 both copy 3 bytes, leaving index 3 for the terminator. The cut
    // counts bytes, so it can split a multibyte character.
    const std::size_t copied = length < buffer.size ? length : buffer.size - 1;
    if (copied > 0) std::memcpy(buffer.text, source, copied);
    buffer.text[copied] = '\0';
    // A result of at least buffer.size tells the caller that text was cut.
    return length;
}

std::size_t CopyToBuffer(const char* source, TextBuffer buffer) noexcept {
    if (source == nullptr) source = "";
    return CopyToBuffer(source, std::strlen(source), buffer);
}

}  // namespace Qel
