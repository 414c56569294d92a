// printf-style formatting into a std::string.
#pragma once

#include <string>

#include "orvane/common/common_export.h"

#if defined(__GNUC__)
#  define QEL_PRINTF_FORMAT(formatIndex, firstArg) \
      __attribute__((format(printf, formatIndex, firstArg)))
#else
#  define QEL_PRINTF_FORMAT(formatIndex, firstArg)
#endif

// Returns the text that printf would write for format and its values; an
// invalid format gives an empty string.
QEL_COMMON_API std::string Qel_FormatStr(const char* format, ...) QEL_PRINTF_FORMAT(1, 2);
