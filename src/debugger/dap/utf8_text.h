// Which bytes of a text are UTF-8, for the protocol's JSON, which can carry
// nothing else. Games keep GBK and other bytes in their strings: those are
// shown escaped, never replaced, so that the client can send them back.
#pragma once

#include <cstddef>
#include <string>

#include "base/utf8_sequence.h"

namespace Qel {
namespace Dap {

// Appends "\xHH" (upper-case hexadecimal) for the byte.
void AppendHexEscape(std::string& out, unsigned char byte);

// text with every byte that is not part of a UTF-8 sequence written as
// "\xHH"; valid text comes back unchanged. For text that is read (output,
// messages); values are quoted as Lua literals (values.h), which round-trip.
std::string EscapeNonUtf8(const char* text, std::size_t length);

}  // namespace Dap
}  // namespace Qel
