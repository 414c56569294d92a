// The runner's frame loop: after the script, it drives the utility library's
// tick manager the way a game's main loop would.
#pragma once

#include <functional>

namespace OrvaneRunner {

struct FrameLoopSettings {
    int framesPerSecond = 60;   // --fps
    long long frameLimit = -1;  // --frames; negative: no limit
    double secondsLimit = -1;   // --for; negative: no limit
    bool simulatedTime = false; // --fast: frames follow each other at once
};

// Runs frames, each one Update of the tick manager with the milliseconds
// since the previous frame, until no tick is registered or a limit is
// reached. Real time sleeps until each frame is due; after a frame that
// overran (a tick waiting in the debugger, say) the schedule restarts from
// that moment instead of rushing the missed frames. Simulated time advances
// by 1000 / framesPerSecond milliseconds per frame (whole milliseconds, the
// remainders carried) without sleeping. stopRequested, when given, is asked
// after each frame and ends the loop when it says so. Returns the number of
// frames run.
long long RunFrameLoop(const FrameLoopSettings& settings,
                       const std::function<bool()>& stopRequested = nullptr);

}  // namespace OrvaneRunner
