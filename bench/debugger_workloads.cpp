// The workload scripts, and loading them.
#include "debugger_workloads.h"

#include <cstring>

extern "C" {
#include <lauxlib.h>
}

namespace OrvaneBench {

namespace {

// Small function calls in a loop: per iteration three line events (the
// loop line, add's line, the for line), a call and a return.
const char* const kCallHeavy =
    "local function add(a, b)\n"   // 1
    "  return a + b\n"             // 2
    "end\n"                        // 3
    "function CallHeavy(n)\n"      // 4
    "  local s = 0\n"              // 5
    "  for i = 1, n do\n"          // 6
    "    s = add(s, i)\n"          // 7
    "  end\n"                      // 8
    "  return s\n"                 // 9
    "end\n"                        // 10
    // One line, so that a step over armed on it ends when Step returns,
    // without a stop: what is measured is the callee under the step.
    "function Step() CallHeavy(5000) end\n"  // 11
    "function Idle(x)\n"           // 12
    "  local y = x * 2\n"          // 13
    "  return y + 1\n"             // 14
    "end\n";                       // 15
const char* const kCallHeavyName = "@bench_calls.lua";

// A frame of a small game: entities updated through methods, branches,
// table fields, a little arithmetic and string work.
const char* const kGameMix =
    "local Entity = {}\n"                                                   // 1
    "Entity.__index = Entity\n"                                             // 2
    "local function newEntity(i)\n"                                         // 3
    "  return setmetatable({x = i, y = i * 2, vx = 1, vy = -1, hp = 100}, Entity)\n"
    "end\n"                                                                 // 5
    "function Entity:update(dt)\n"                                          // 6
    "  self.x = self.x + self.vx * dt\n"                                    // 7
    "  self.y = self.y + self.vy * dt\n"                                    // 8
    "  if self.y < 0 then self.vy = -self.vy end\n"                         // 9
    "end\n"                                                                 // 10
    "local entities = {}\n"                                                 // 11
    "for i = 1, 50 do entities[i] = newEntity(i) end\n"                     // 12
    "function GameMix(n)\n"                                                 // 13
    "  local label\n"                                                       // 14
    "  for frame = 1, n / 50 do\n"                                          // 15
    "    for i = 1, #entities do\n"                                         // 16
    "      local e = entities[i]\n"                                         // 17
    "      e:update(0.016)\n"                                               // 18
    "      if i % 7 == 0 and e.hp > 1 then e.hp = e.hp - 1 end\n"           // 19
    "    end\n"                                                             // 20
    "    label = 'frame ' .. frame % 10\n"                                  // 21
    "  end\n"                                                               // 22
    "  return label\n"                                                      // 23
    "end\n"                                                                 // 24
    "function Idle(x)\n"                                                    // 25
    "  local y = x * 2\n"                                                   // 26
    "  return y + 1\n"                                                      // 27
    "end\n";                                                                // 28
const char* const kGameMixName = "@bench_game.lua";

}  // namespace

const DebuggerWorkload kDebuggerWorkloads[kDebuggerWorkloadCount] = {
    {"calls", "CallHeavy", kCallHeavyName, kCallHeavy, 13, 14},
    {"game", "GameMix", kGameMixName, kGameMix, 26, 27},
};

const char* const kDebuggerWorkloadLabels[kDebuggerWorkloadCount] = {
    kDebuggerWorkloads[0].label, kDebuggerWorkloads[1].label};

bool LoadDebuggerWorkloads(lua_State* L) {
    for (const DebuggerWorkload& workload : kDebuggerWorkloads) {
        if (luaL_loadbuffer(L, workload.text, std::strlen(workload.text), workload.chunkName) != 0 ||
            lua_pcall(L, 0, 0, 0) != 0)
            return false;
    }
    return true;
}

}  // namespace OrvaneBench
