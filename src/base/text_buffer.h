// A caller's buffer for a text, as the C interface hands texts back: cut to
// fit and always terminated. Knows nothing of Lua or of the host.
#pragma once

#include <cstddef>

namespace Qel {

// size bytes at text; text may be null when size is 0, and nothing is
// written then.
struct TextBuffer {
    char* text;
    std::size_t size;
};

// Copies length bytes of source into buffer, cut to fit, and terminates it.
// Returns length.
std::size_t CopyToBuffer(const char* source, std::size_t length, TextBuffer buffer) noexcept;

// As CopyToBuffer, for source up to its first zero byte; null counts as "".
std::size_t CopyToBuffer(const char* source, TextBuffer buffer) noexcept;

}  // namespace Qel
