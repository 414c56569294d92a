// Chunk names for labels, after the rules of Lua's chunk ids: long paths
// keep their end, string chunks their first line.
#include "heap/source_label.h"

#include <cstring>

namespace Qel::Heap {

namespace {

std::size_t Put(char (&out)[kSourceLabelSize], std::size_t at, const char* text, std::size_t length) {
    const std::size_t room = kSourceLabelSize - 1 - at;
    if (length > room) length = room;
    std::memcpy(out + at, text, length);
    return at + length;
}

}  // namespace

std::size_t WriteSourceLabel(char (&out)[kSourceLabelSize], const char* source, std::size_t length) {
    std::size_t at = 0;
    const std::size_t limit = kSourceLabelSize - 1;
    if (length > 0 && source[0] == '=') {
        at = Put(out, 0, source + 1, length - 1);
    } else if (length > 0 && source[0] == '@') {
        const char* path = source + 1;
        std::size_t pathLength = length - 1;
        if (pathLength > limit) {  // the end of a long path says most
            at = Put(out, 0, "...", 3);
            path += pathLength - (limit - at);
            pathLength = limit - at;
        }
        at = Put(out, at, path, pathLength);
    } else {
        std::size_t lineLength = 0;
        while (lineLength < length && source[lineLength] != '\n' && source[lineLength] != '\r') ++lineLength;
        const std::size_t room = limit - std::strlen("[string \"...\"]");
        const bool cut = lineLength < length || lineLength > room;
        if (lineLength > room) lineLength = room;
        at = Put(out, 0, "[string \"", 9);
        at = Put(out, at, source, lineLength);
        if (cut) at = Put(out, at, "...", 3);
        at = Put(out, at, "\"]", 2);
    }
    out[at] = '\0';
    return at;
}

}  // namespace Qel::Heap
