// CStringUtil: UTF-8 counting and UTF-8 to UTF-16 conversion, written out by
// hand so that the result is the same on every platform.
#include "common/string_util.h"

#include <cstdint>

namespace Qel {

unsigned int CStringUtil::utf8strlen(const char* text) {
    if (text == nullptr) return 0;
    unsigned int characters = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
        if ((*p & 0xC0) != 0x80) ++characters;
    }
    return characters;
}

namespace {

constexpr std::uint32_t kReplacement = 0xFFFD;

// Decodes one code point starting at source[index]; advances index past it.
// Returns false (and consumes one byte) on a malformed sequence.
bool DecodeUtf8(const unsigned char* source, int length, int& index, std::uint32_t& codePoint) {
    const unsigned char lead = source[index++];
    int continuation;
    std::uint32_t minimum;
    if (lead < 0x80) { codePoint = lead; return true; }
    if (lead >= 0xC2 && lead <= 0xDF) { continuation = 1; codePoint = lead & 0x1F; minimum = 0x80; }
    else if (lead >= 0xE0 && lead <= 0xEF) { continuation = 2; codePoint = lead & 0x0F; minimum = 0x800; }
    else if (lead >= 0xF0 && lead <= 0xF4) { continuation = 3; codePoint = lead & 0x07; minimum = 0x10000; }
    else return false;
    for (int k = 0; k < continuation; ++k) {
        if (index >= length || (source[index] & 0xC0) != 0x80) return false;
        codePoint = (codePoint << 6) | (source[index++] & 0x3F);
    }
    if (codePoint < minimum || codePoint > 0x10FFFF) return false;
    if (codePoint >= 0xD800 && codePoint <= 0xDFFF) return false;
    return true;
}

}  // namespace

bool CStringUtil::ConvertUTF8ToUTF16(const char* source, int sourceLength, wchar_t* destination,
                                     int capacity) {
    if (destination == nullptr || capacity <= 0) return false;
    if (source == nullptr || sourceLength < 0) {
        destination[0] = 0;
        return false;
    }
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(source);
    bool valid = true;
    int written = 0;
    int index = 0;
    while (index < sourceLength) {
        std::uint32_t codePoint;
        if (!DecodeUtf8(bytes, sourceLength, index, codePoint)) {
            codePoint = kReplacement;
            valid = false;
        }
        const int units = codePoint >= 0x10000 ? 2 : 1;
        if (written + units > capacity) {
            // No room: keep what fits and end it with a zero unit.
            destination[written < capacity ? written : capacity - 1] = 0;
            return false;
        }
        if (units == 2) {
            const std::uint32_t offset = codePoint - 0x10000;
            destination[written++] = static_cast<wchar_t>(0xD800 + (offset >> 10));
            destination[written++] = static_cast<wchar_t>(0xDC00 + (offset & 0x3FF));
        } else {
            destination[written++] = static_cast<wchar_t>(codePoint);
        }
    }
    // A source counted without its terminator still yields a terminated text.
    if (written == 0 || destination[written - 1] != 0) {
        if (written == capacity) {
            destination[capacity - 1] = 0;
            return false;
        }
        destination[written] = 0;
    }
    return valid;
}

}  // namespace Qel
