// Where coverage's counting meets the threads' hooks: the hook function,
// shared with the debugger's on every thread as the seam's observer
// (vm/vm_threads.h), and the one place that changes coverage's part of a
// thread's hook. With no recorder set, coverage has no part on any thread.
#pragma once

extern "C" {
#include <lua.h>
}

namespace Qel {

class CCoverageRecorder;

// Puts coverage's hook on every thread of L's VM (threads made later take
// it from their maker), counting for recorder. False when the threads could
// not be listed (memory ran out): nothing is counted then.
bool StartCountingThreads(lua_State* L, CCoverageRecorder* recorder);
// Takes coverage's part off every thread of L's VM.
void StopCountingThreads(lua_State* L);

}  // namespace Qel
