// Export macro of the utility library Common. Only this header knows how a
// symbol leaves the shared library on each platform.
#pragma once

#if defined(_WIN32)
#  if defined(QEL_COMMON_BUILDING)
#    define QEL_COMMON_API __declspec(dllexport)
#  else
#    define QEL_COMMON_API __declspec(dllimport)
#  endif
#else
#  define QEL_COMMON_API __attribute__((visibility("default")))
#endif
