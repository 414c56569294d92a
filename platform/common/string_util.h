// UTF-8 helpers of the utility library.
#pragma once

#include "orvane/common/common_export.h"

namespace Qel {

class QEL_COMMON_API CStringUtil {
public:
    // The number of characters of a zero-terminated UTF-8 string: every byte
    // that does not continue a multi-byte sequence (0x80 to 0xBF) starts one.
    // Null counts as empty.
    static unsigned int utf8strlen(const char* text);

    // Converts sourceLength bytes of UTF-8 (count the terminating zero to
    // convert it too) into UTF-16 units in destination, which holds
    // capacity units. The result always ends in a zero unit when capacity is
    // at least 1. Returns false, with the text cut, when the destination is
    // too small, and false when the source is not valid UTF-8 (each bad byte
    // becomes U+FFFD). On platforms with a 32-bit wchar_t, each element
    // still holds one UTF-16 unit.
    static bool ConvertUTF8ToUTF16(const char* source, int sourceLength, wchar_t* destination,
                                   int capacity);
};

}  // namespace Qel
