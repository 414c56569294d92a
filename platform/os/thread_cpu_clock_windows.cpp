// Windows counts a thread's processor time in scheduler ticks (GetThreadTimes
// moves in steps of about 15 ms), far coarser than a sample's period: the
// clock is not available and the profiler judges a late sample by wall time.
#include "os/thread_cpu_clock.h"

namespace Qel::Os {

CThreadCpuClock::CThreadCpuClock() : available(false), clock(0) {}

std::int64_t CThreadCpuClock::Nanoseconds() const { return 0; }

}  // namespace Qel::Os
