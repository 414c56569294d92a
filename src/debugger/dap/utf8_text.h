// Which bytes of a text are UTF-8, for the protocol's JSON, which can carry
// nothing else. Games keep GBK and other bytes in their strings: those are
// shown escaped, never replaced, so that the client can send them back.
#pragma once

#include <cstddef>
#include <string>

namespace Qel {
namespace Dap {

// The length of the well-formed UTF-8 sequence at text (1 to 4), or 0 when
// the bytes there are not one (a stray continuation byte, an overlong form,
// a surrogate, a code point past U+10FFFF, a sequence cut off by the end).
std::size_t Utf8SequenceLength(const char* text, std::size_t available);

// Appends "\xHH" (upper-case hexadecimal) for the byte.
void AppendHexEscape(std::string& out, unsigned char byte);

// text with every byte that is not part of a UTF-8 sequence written as
// "\xHH"; valid text comes back unchanged. For text that is read (output,
// messages); values are quoted as Lua literals (values.h), which round-trip.
std::string EscapeNonUtf8(const char* text, std::size_t length);

}  // namespace Dap
}  // namespace Qel
