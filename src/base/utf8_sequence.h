// Where a text's bytes are UTF-8, as RFC 3629 defines it: for the formats
// that carry only UTF-8 (the debug protocol's JSON, heap snapshots), while
// Lua strings are bytes.
#pragma once

#include <cstddef>

namespace Qel {

// The length of the well-formed UTF-8 sequence at text (1 to 4), or 0 when
// the bytes there are not one (a stray continuation byte, an overlong form,
// a surrogate, a code point past U+10FFFF, a sequence cut off by the end).
std::size_t Utf8SequenceLength(const char* text, std::size_t available);

}  // namespace Qel
