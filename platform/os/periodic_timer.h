// A wake-up at a fixed period for a sampling thread, as precise as the
// system allows (a sleep to an absolute time, not an interval timer's
// signal). One implementation file per OS.
#pragma once

#include <cstdint>

namespace Qel::Os {

class CPeriodicTimer {
public:
    explicit CPeriodicTimer(std::int64_t periodNanoseconds);
    ~CPeriodicTimer();
    CPeriodicTimer(const CPeriodicTimer&) = delete;
    CPeriodicTimer& operator=(const CPeriodicTimer&) = delete;

    // Sleeps until the next point of the period's grid. After a wake-up
    // that came late by more than a period the grid restarts from now, so
    // that late wake-ups are not followed by a burst.
    void Wait();

private:
    std::int64_t period;
    std::int64_t next;  // nanoseconds of the steady clock
    [[maybe_unused]] void* handle;  // the system's timer object, where it has one (not POSIX)
};

}  // namespace Qel::Os
