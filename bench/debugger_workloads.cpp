// The workload scripts, the places of their breakpoints, and loading them.
#include "debugger_workloads.h"

#include <cstring>

extern "C" {
#include <lauxlib.h>
}

#include "orvane/common/tick_mgr.h"

namespace OrvaneBench {

namespace {

// Small function calls in a loop: per iteration three line events (the
// loop line, add's line, the for line), a call and a return. The file's
// main chunk runs the loop itself when it is called with a count; a tick
// and a coroutine run it through loop(). Idle never runs.
const char* const kCallHeavy =
    "local n = ...\n"                                                   // 1
    "local function add(a, b)\n"                                        // 2
    "  return a + b\n"                                                  // 3
    "end\n"                                                             // 4
    "if n then\n"                                                       // 5
    "  local s = 0\n"                                                   // 6
    "  for i = 1, n do\n"                                               // 7
    "    s = add(s, i)\n"                                               // 8
    "  end\n"                                                           // 9
    "  return s\n"                                                      // 10
    "end\n"                                                             // 11
    "local function loop(n)\n"                                          // 12
    "  local s = 0\n"                                                   // 13
    "  for i = 1, n do\n"                                               // 14
    "    s = add(s, i)\n"                                               // 15
    "  end\n"                                                           // 16
    "  return s\n"                                                      // 17
    "end\n"                                                             // 18
    "function CallHeavy(n) return loop(n) end\n"                        // 19
    // One line, so that a step over armed on it ends when Step returns,
    // without a stop: what is measured is the callee under the step.
    "function Step() loop(5000) end\n"                                  // 20
    "function TickBody() loop(TickUnits) end\n"                         // 21
    "local inCoroutine = coroutine.wrap(function(n)\n"                  // 22
    "  while true do n = coroutine.yield(loop(n)) end\n"                // 23
    "end)\n"                                                            // 24
    "function InCoroutine(n) return inCoroutine(n) end\n"               // 25
    "function Idle(x)\n"                                                // 26
    "  local y = x * 2\n"                                               // 27
    "  return y + 1\n"                                                  // 28
    "end\n";                                                            // 29
// The @ marks a file name to Lua. Both compilations of this text use the name, so its line numbers
// mean the same in each.
const char* const kCallHeavyName = "@bench_calls.lua";
// The first body line of Idle; BreakPointsAt also takes the line after it, 28. Both constants
// follow the numbering beside the script and must change with it. The C++ comment inside the
// literal is not a script line.
constexpr unsigned int kCallHeavyIdle = 27;
constexpr unsigned int kCallHeavyLines = 29;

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
    "function Idle2(x)\n"                                                   // 25
    "  local y = x * 2\n"                                                   // 26
    "  return y + 1\n"                                                      // 27
    "end\n";                                                                // 28
const char* const kGameMixName = "@bench_game.lua";
constexpr unsigned int kGameMixIdle = 26;
constexpr unsigned int kGameMixLines = 28;

// Another file, loaded, whose function never runs.
const char* const kOther =
    "function Elsewhere(x)\n"  // 1
    "  local y = x + 1\n"      // 2
    "  return y\n"             // 3
    "end\n";                   // 4
const char* const kOtherName = "@bench_other.lua";

// The tick's function runs the loop TickUnits times: InTick(n) fires the
// tick manager once.
int InTick(lua_State* L) {
    // lua_setglobal pops its value, so a copy of the count is pushed. The global must be set
    // before Update, because TickBody takes no argument and reads its loop count from there.
    lua_pushvalue(L, 1);
    lua_setglobal(L, "TickUnits");
    GetTickMgr()->Update(16);
    return 0;
}

// Compiles the text and runs it once with no arguments, dropping its results. For the call-heavy
// file this leaves n nil, so the main chunk skips its own loop and goes on to define the
// functions. On failure the error message stays on the stack.
bool Load(lua_State* L, const char* text, const char* chunkName) {
    return luaL_loadbuffer(L, text, std::strlen(text), chunkName) == 0 && lua_pcall(L, 0, 0, 0) == 0;
}

}  // namespace

// Each function is the name of a global that takes the count, and each chunkName is the file its
// breakpoints go to. Benchmarks pick a row by index when counting instructions. GameMix divides
// its count by its 50 entities, so a count of 1000 is 20 frames of 50 updates: 1000 updates, in
// step with the 1000 calls of add in the other rows.
const DebuggerWorkload kDebuggerWorkloads[kDebuggerWorkloadCount] = {
    {"main chunk", "CallHeavyChunk", kCallHeavyName},
    {"function", "CallHeavy", kCallHeavyName},
    {"tick", "InTick", kCallHeavyName},
    {"coroutine", "InCoroutine", kCallHeavyName},
    {"game", "GameMix", kGameMixName},
};

// Taken from the table so that index and label agree. Objects in one source file are initialised
// in the order they are defined, so the table has to stay above this.
const char* const kDebuggerWorkloadLabels[kDebuggerWorkloadCount] = {
    kDebuggerWorkloads[0].label, kDebuggerWorkloads[1].label, kDebuggerWorkloads[2].label,
    kDebuggerWorkloads[3].label, kDebuggerWorkloads[4].label};

// In the order of the cases in BreakPointsAt.
const char* const kBreakPointPlaceNames[kBreakPointPlaceCount] = {
    "bp in a function not run", "bp past the end", "bp in another file"};

// Both ends of the returned range are inclusive: callers loop while line <= last. The benchmarks
// get the place by casting a case number less their first breakpoint case, so their cases must
// keep the order of the places.
BreakPointLines BreakPointsAt(BreakPointPlace place, const DebuggerWorkload& workload) {
    // Compares the text of the name, not the pointer. A workload with another name than the game's
    // is taken to be in the call-heavy file.
    const bool game = std::strcmp(workload.chunkName, kGameMixName) == 0;
    const unsigned int idle = game ? kGameMixIdle : kCallHeavyIdle;
    const unsigned int lines = game ? kGameMixLines : kCallHeavyLines;
    switch (place) {
        // Two lines inside the function that never runs: 27 and 28 in the call-heavy file, 26 and
        // 27 in the game.
        case BreakPointPlace::kIdleFunction: return {workload.chunkName, idle, idle + 1};
        // Ten lines that do not exist: 30 to 39 for the call-heavy file, 29 to 38 for the game.
        case BreakPointPlace::kPastTheEnd: return {workload.chunkName, lines + 1, lines + 10};
        case BreakPointPlace::kOtherFile: return {kOtherName, 2, 3};
    }
    // Reached only by a value outside the named places, which a cast from int can produce; it gets
    // the same lines as the other file.
    return {kOtherName, 2, 3};
}

// Call once per VM state, before a workload runs. It stops at the first failure and leaves the
// globals defined so far in place. The tick comes last because its registration looks up TickBody,
// a global that running the call-heavy file creates.
bool LoadDebuggerWorkloads(lua_State* L) {
    if (!Load(L, kGameMix, kGameMixName) || !Load(L, kOther, kOtherName) ||
        !Load(L, kCallHeavy, kCallHeavyName))
        return false;
    // The file's main chunk, kept to be called with a count.
    if (luaL_loadbuffer(L, kCallHeavy, std::strlen(kCallHeavy), kCallHeavyName) != 0) return false;
    lua_setglobal(L, "CallHeavyChunk");
    lua_register(L, "InTick", InTick);
    // Gives TickBody a number to loop to if a tick fires before InTick has set one: with 0 the
    // loop body is skipped, while nil as the limit would raise an error.
    lua_pushinteger(L, 0);
    lua_setglobal(L, "TickUnits");
    // The = makes Lua use the rest as a plain chunk name and not as a file, so this line belongs
    // to none of the workload files.
    return Load(L, "RegisterLuaTick(TickBody, 0)", "=bench");
}

}  // namespace OrvaneBench
