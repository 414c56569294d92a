// Where coverage's counting meets the threads' hooks: the hook function and
// the one place that installs a mask on a thread. With no recorder set,
// nothing is installed and a hook left on a thread removes itself.
#pragma once

extern "C" {
#include <lua.h>
}

namespace Qel {

class CCoverageRecorder;

// The recorder the hook counts for; null: coverage is off.
void SetHookRecorder(CCoverageRecorder* recorder);

// Gives L the mask the recorder wants for its stack now.
void StartCountingOn(lua_State* L);
// Takes coverage's hook off L.
void StopCountingOn(lua_State* L);

}  // namespace Qel
