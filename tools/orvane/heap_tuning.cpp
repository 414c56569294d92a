// The runner's heap settings. glibc trims its heap as soon as 128 KiB lie
// free at the top; the VM frees and requests large blocks all the time.
#include "orvane/heap_tuning.h"

#include <cstdlib>  // defines __GLIBC__ where the C library is glibc
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace OrvaneRunner {

namespace {
// Free memory kept at the top of the heap before glibc gives it back.
constexpr int kTrimThreshold = 64 * 1024 * 1024;
}  // namespace

void TuneProcessHeap() {
#if defined(__GLIBC__)
    mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
#endif
}

}  // namespace OrvaneRunner
