// What the host does at the edges of a frame (one Update of the process's
// tick manager): a running profile's frame span, and the paced collector's
// steps after the frame's ticks. The tick manager's observer is installed
// only while one of them is on.
#pragma once

struct lua_State;

namespace Qel {

// Installs or removes the observer after a profile or the pacing changed.
void RenewFrameObserver();

}  // namespace Qel
