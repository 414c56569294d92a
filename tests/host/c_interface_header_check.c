/* Compiled as C89 with -pedantic-errors: the C interface's header must need
   neither a C++ compiler nor a newer C. */
#include "orvane/OrvaneC.h"

int OrvaneCHeaderCompilesAsC89(void) {
    int (*doString)(OrvaneHost*, const char*, char*, size_t) = orvane_DoString;
    OrvaneErrorObserver observer = 0;
    return doString != 0 && observer == 0 && ORVANE_ERROR_QUIET == 2;
}
