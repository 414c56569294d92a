/* Compiled as C: the C interface's header must need no C++ compiler. */
#include "orvane/common/common_c.h"

int QelCommonCHeaderCompilesAsC(void) {
    unsigned int (*update)(unsigned int) = Qel_UpdateTicks;
    int (*mount)(const char*, char*, size_t) = Qel_MountArchive;
    return update != 0 && mount != 0;
}
