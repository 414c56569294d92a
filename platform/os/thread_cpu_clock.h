// The processor time that one thread has run, readable from another thread:
// what tells a sample that waited for native code (the thread ran, with no
// hook events) from one whose thread the system had put aside (it did not
// run). One implementation file per OS; where the system cannot tell it
// precisely, IsAvailable is false and the caller falls back to wall time.
#pragma once

#include <cstdint>

namespace Qel::Os {

class CThreadCpuClock {
public:
    // The clock of the calling thread.
    CThreadCpuClock();
    bool IsAvailable() const { return available; }
    // Nanoseconds of processor time the thread has run; from any thread
    // while the thread lives. 0 when not available.
    std::int64_t Nanoseconds() const;

private:
    bool available;
    std::int64_t clock;  // the system's clock id of the thread
};

}  // namespace Qel::Os
