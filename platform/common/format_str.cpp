// Qel_FormatStr: two passes of vsnprintf, the first to measure.
#include "common/format_str.h"

#include <cstdarg>
#include <cstdio>

std::string Qel_FormatStr(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    // Measuring uses up a list, so it gets a copy and args stays unread for the writing pass.
    std::va_list measureArgs;
    va_copy(measureArgs, args);
    const int length = std::vsnprintf(nullptr, 0, format, measureArgs);
    va_end(measureArgs);
    std::string text;
    if (length > 0) {
        text.resize(static_cast<std::size_t>(length));
        // The extra byte is the string's own terminator: "%d" with 42 gives size 2, limit 3.
        std::vsnprintf(&text[0], text.size() + 1, format, args);
    }
    va_end(args);
    return text;
}
