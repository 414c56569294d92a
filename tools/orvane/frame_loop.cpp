// The frame loop over GetTickMgr(). Time is kept in whole milliseconds since
// the loop started, so that the elapsed values handed to Update add up to
// exactly the time that passed.
#include "orvane/frame_loop.h"

#include <chrono>
#include <cstdint>
#include <limits>
#include <thread>

#include "orvane/common/tick_mgr.h"

namespace OrvaneRunner {

namespace {

using Clock = std::chrono::steady_clock;

// No limit for a negative count; one too large for the clock is none either.
std::uint64_t LimitInMilliseconds(double seconds) {
    const std::uint64_t none = std::numeric_limits<std::uint64_t>::max();
    const double milliseconds = seconds * 1000.0;
    if (seconds < 0 || milliseconds >= static_cast<double>(none)) return none;
    return static_cast<std::uint64_t>(milliseconds);
}

// Update takes at most UINT_MAX milliseconds at a time.
void Advance(Qel::CTickMgr& manager, std::uint64_t elapsed) {
    const std::uint64_t largest = std::numeric_limits<unsigned int>::max();
    manager.Update(static_cast<unsigned int>(elapsed < largest ? elapsed : largest));
}

}  // namespace

long long RunFrameLoop(const FrameLoopSettings& settings, const std::function<bool()>& stopRequested) {
    Qel::CTickMgr& manager = *GetTickMgr();
    const std::uint64_t limit = LimitInMilliseconds(settings.secondsLimit);
    const auto frameDuration = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(1.0 / settings.framesPerSecond));
    const Clock::time_point start = Clock::now();
    Clock::time_point deadline = start;
    std::uint64_t clock = 0;  // milliseconds handed to the manager so far
    long long frames = 0;
    while (manager.GetRegisteredTickCount() > 0 && clock < limit &&
           (settings.frameLimit < 0 || frames < settings.frameLimit)) {
        ++frames;
        std::uint64_t frameEnd;
        if (settings.simulatedTime) {
            frameEnd = static_cast<std::uint64_t>(frames) * 1000 / settings.framesPerSecond;
        } else {
            deadline += frameDuration;
            std::this_thread::sleep_until(deadline);
            const Clock::time_point now = Clock::now();
            if (now - deadline > frameDuration) deadline = now;  // overran: no rush to catch up
            frameEnd = static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
        }
        Advance(manager, frameEnd - clock);
        clock = frameEnd;
        if (stopRequested && stopRequested()) break;
    }
    return frames;
}

}  // namespace OrvaneRunner
