// A thread's processor-time clock on POSIX: pthread_getcpuclockid, which
// clock_gettime reads from any thread of the process.
#include "os/thread_cpu_clock.h"

#include <pthread.h>
#include <ctime>

namespace Qel::Os {

CThreadCpuClock::CThreadCpuClock() : available(false), clock(0) {
    clockid_t id;
    if (pthread_getcpuclockid(pthread_self(), &id) != 0) return;
    clock = static_cast<std::int64_t>(id);
    available = true;
}

std::int64_t CThreadCpuClock::Nanoseconds() const {
    timespec time;
    if (!available || clock_gettime(static_cast<clockid_t>(clock), &time) != 0) return 0;
    return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

}  // namespace Qel::Os
