// The periodic timer on POSIX: clock_nanosleep to an absolute time of the
// monotonic clock, which std::chrono::steady_clock also reads.
#include "os/periodic_timer.h"

#include <cerrno>
#include <ctime>

namespace Qel::Os {

namespace {

std::int64_t MonotonicNow() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace

CPeriodicTimer::CPeriodicTimer(std::int64_t periodNanoseconds)
    : period(periodNanoseconds), next(MonotonicNow() + periodNanoseconds), handle(nullptr) {}

CPeriodicTimer::~CPeriodicTimer() = default;

void CPeriodicTimer::Wait() {
    timespec due;
    due.tv_sec = static_cast<time_t>(next / 1000000000);
    due.tv_nsec = static_cast<long>(next % 1000000000);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
    }
    const std::int64_t now = MonotonicNow();
    next += period;
    if (now - next > period) next = now + period;
}

}  // namespace Qel::Os
