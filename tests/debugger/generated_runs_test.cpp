// Generated console sessions compared with a reference written apart: small
// scripts with functions, tail calls, coroutines made by create and wrap,
// yields and nested resumes, breakpoints and a command sequence, run in the
// console, and the same run in a plain Lua state under an oracle that
// watches every line of every thread with debug.sethook. The stops must be
// the same, line for line.
//
// The oracle's rules: a breakpoint stops at its line in any thread; step in
// stops at the next line anywhere; step over and out stop at the first line
// whose depth is at or above the target, where a coroutine's frames count
// from the depth of the frame that resumed it (so a yield or return goes on
// in the resumer), a function entered by a tail call counting one deeper
// than the one it replaced; a tail return, seen at the depth of the
// replaced function, at or above the target ends a step over or out, unless
// the returning function is the one the step was armed in.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lualib.h>
}

#include "transcript.h"

namespace {

// Runs a script under the rules above. Arguments: the script, then the
// commands; returns the lines of the stops, in order.
const char* const kOracle = R"lua(
local script, commands = ...
local MAIN = {}
local base = {[MAIN] = 0}   -- depth of the frame that last resumed each thread
local breakpoints, stops = {}, {}
local mode, target, armed, stepped = "none", 0, nil, MAIN
local nextCommand = 1

local function current() return coroutine.running() or MAIN end

-- Levels from level down; "(tail call)" levels too, unless skipped: a
-- tail-called function runs deeper than the one it replaced until it
-- returns, and its tail return is seen at the depth of the replaced one.
local function depthFrom(level, skipTails)
  local depth = 0
  while true do
    local info = debug.getinfo(level + 1, "S")
    if not info then return depth end
    if not (skipTails and info.what == "tail") then depth = depth + 1 end
    level = level + 1
  end
end
local function logical(level, skipTails) return base[current()] + depthFrom(level + 1, skipTails) end

local function stop(level, line)
  stops[#stops + 1] = line
  while true do
    local command = commands[nextCommand]
    nextCommand = nextCommand + 1
    if command == nil or command == "c" then mode = "none" return end
    local bp = command:match("^break (%d+)$")
    if bp then
      breakpoints[tonumber(bp)] = true
    elseif command == "i" then
      mode = "in" return
    else
      mode, stepped = "step", current()
      target = logical(level + 1) + (command == "o" and -1 or 0)
      armed = debug.getinfo(level + 1, "f").func
      return
    end
  end
end

local hook
hook = function(event, line)
  local info = debug.getinfo(2, "Sf")
  if info.source ~= "@gen.lua" then return end
  if event == "line" then
    if breakpoints[line] then return stop(2, line) end
    if mode == "in" or (mode == "step" and logical(2) <= target) then return stop(2, line) end
  elseif event == "tail return" and mode == "step" and logical(2, true) <= target and info.func ~= armed then
    return stop(2, debug.getinfo(2, "l").currentline)
  end
end

function adb()
  mode, stepped = "step", current()
  target = logical(2)
  armed = adb
end

-- The frame at level of the caller resumes co. A step goes into co where
-- its target reaches co's frames; a step in co goes on at the resumer's
-- frame when co yields, returns or fails.
local create, resume = coroutine.create, coroutine.resume
local function resumeFrom(level, co, ...)
  local resumer = current()
  base[co] = logical(level + 1)
  if mode == "step" and stepped == resumer and target >= base[co] + 1 then stepped = co end
  local results = {resume(co, ...)}
  if mode == "step" and stepped == co then stepped, target = resumer, base[co] end
  return unpack(results)
end
coroutine.create = function(f)
  local co = create(f)
  debug.sethook(co, hook, "lr")
  return co
end
coroutine.resume = function(co, ...)
  local results = {resumeFrom(2, co, ...)}
  return unpack(results)
end
coroutine.wrap = function(f)
  local co = coroutine.create(f)
  return function(...)
    local results = {resumeFrom(2, co, ...)}
    if not results[1] then error(results[2], 2) end
    return unpack(results, 2)
  end
end

debug.sethook(hook, "lr")
assert(loadstring(script, "@gen.lua"))()
debug.sethook()
return stops
)lua";

// A small deterministic generator (the seed is the case's number).
class Random {
public:
    explicit Random(std::uint32_t seed) : state(seed * 2654435761u + 1) {}
    int Below(int n) {
        state = state * 1664525u + 1013904223u;
        return static_cast<int>((state >> 8) % static_cast<std::uint32_t>(n));
    }
    bool Chance(int percent) { return Below(100) < percent; }

private:
    std::uint32_t state;
};

// One generated session: the script, its lines that hold statements, and
// the console's commands.
struct Session {
    std::string script;
    std::vector<int> statementLines;
    std::vector<std::string> commands;
};

class ScriptWriter {
public:
    explicit ScriptWriter(Random& random) : random(random) {}

    Session Write() {
        const int functions = 2 + random.Below(3);
        const int bodies = 1 + random.Below(3);
        std::string names;
        for (int b = 1; b <= bodies; ++b) {
            names += (b > 1 ? ", co" : "co") + std::to_string(b);
            if (random.Chance(50)) wrapped.push_back(b);
        }
        Line("local " + names);
        for (int f = 1; f <= functions; ++f) WriteFunction(f);
        for (int b = 1; b <= bodies; ++b) WriteBody(b, functions);
        for (int b = 1; b <= bodies; ++b) {
            const std::string made = IsWrapped(b) ? "coroutine.wrap" : "coroutine.create";
            Line("co" + std::to_string(b) + " = " + made + "(body" + std::to_string(b) + ")");
        }
        Line("adb()");
        Statement("local r = 0");
        const int statements = 4 + random.Below(6);
        for (int i = 0; i < statements; ++i) MainStatement(functions, bodies);
        Statement("r = r + 1");
        session.commands = Commands();
        return session;
    }

private:
    void Line(const std::string& text) {
        session.script += text + "\n";
        ++line;
    }
    void Statement(const std::string& text) {
        Line(text);
        session.statementLines.push_back(line);
    }
    std::string Call(int functions, int below) {
        const int f = 1 + random.Below(below > 0 ? below : functions);
        return "f" + std::to_string(f) + "(" + std::to_string(random.Below(9)) + ")";
    }
    bool IsWrapped(int b) const {
        for (int w : wrapped) if (w == b) return true;
        return false;
    }
    std::string Resume(int b) {
        const std::string co = "co" + std::to_string(b);
        return IsWrapped(b) ? co + "()" : "coroutine.resume(" + co + ")";
    }

    // f(n): statements, calls of lower functions, a tail call or a return.
    void WriteFunction(int f) {
        Line("local function f" + std::to_string(f) + "(x)");
        const int statements = 1 + random.Below(3);
        for (int i = 0; i < statements; ++i) {
            if (f > 1 && random.Chance(40)) {
                Statement("  x = x + " + Call(0, f - 1));
            } else {
                Statement("  local y" + std::to_string(i) + " = x * " + std::to_string(1 + random.Below(5)));
            }
        }
        if (f > 1 && random.Chance(40)) {
            Statement("  return " + Call(0, f - 1));  // a tail call
        } else {
            Statement("  return x");
        }
        Line("end");
    }

    // A coroutine body: yields at its own level, calls, resumes of bodies
    // made before it (never itself: no coroutine resumes a running one),
    // and a loop, so that a wrapped body can be called any number of times.
    void WriteBody(int b, int functions) {
        Line("local function body" + std::to_string(b) + "()");
        Statement("  while true do");
        const int statements = 2 + random.Below(4);
        for (int i = 0; i < statements; ++i) {
            const int kind = random.Below(4);
            if (kind == 0 || i == statements - 1) {
                Statement("    coroutine.yield(" + std::to_string(i) + ")");
            } else if (kind == 1 && b > 1) {
                Statement("    " + Resume(1 + random.Below(b - 1)));
            } else {
                Statement("    local v" + std::to_string(i) + " = " + Call(functions, 0));
            }
        }
        Line("  end");
        Line("end");
    }

    void MainStatement(int functions, int bodies) {
        switch (random.Below(5)) {
            case 0:
            case 1: Statement("r = r + " + Call(functions, 0)); break;
            case 2:
            case 3: Statement(Resume(1 + random.Below(bodies))); break;
            default:
                Statement("for i = 1, 2 do");
                Statement("  " + Resume(1 + random.Below(bodies)));
                Line("end");
                break;
        }
    }

    // Breakpoints at the first stop (sometimes on a line with no code, or
    // past the end), then steps and continues; many continues at the end, so
    // that every stop is answered.
    std::vector<std::string> Commands() {
        std::vector<std::string> commands;
        const int breakPoints = random.Below(4);
        for (int i = 0; i < breakPoints; ++i) {
            int target = session.statementLines[random.Below(static_cast<int>(session.statementLines.size()))];
            if (random.Chance(10)) target = line + 5;
            commands.push_back("break " + std::to_string(target));
        }
        const char* const steps[] = {"n", "n", "n", "i", "i", "i", "o", "c"};
        const int count = 4 + random.Below(10);
        for (int i = 0; i < count; ++i) commands.push_back(steps[random.Below(8)]);
        for (int i = 0; i < 3000; ++i) commands.push_back("c");
        return commands;
    }

    Random& random;
    Session session;
    int line = 0;
    std::vector<int> wrapped;
};

// The oracle's stops for session, as "@gen.lua:LINE".
std::vector<std::string> OracleStops(const Session& session, std::string& error) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    std::vector<std::string> stops;
    if (luaL_loadstring(L, kOracle) != 0) {
        error = lua_tostring(L, -1);
        lua_close(L);
        return stops;
    }
    lua_pushstring(L, session.script.c_str());
    lua_createtable(L, static_cast<int>(session.commands.size()), 0);
    for (std::size_t i = 0; i < session.commands.size(); ++i) {
        lua_pushstring(L, session.commands[i].c_str());
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    if (lua_pcall(L, 2, 1, 0) != 0) {
        error = lua_tostring(L, -1);
    } else {
        for (int i = 1;; ++i) {
            lua_rawgeti(L, -1, i);
            if (lua_isnil(L, -1)) break;
            stops.push_back("@gen.lua:" + std::to_string(lua_tointeger(L, -1)));
            lua_pop(L, 1);
        }
    }
    lua_close(L);
    return stops;
}

// The console's stops in its output: the place of each "#0" line.
std::vector<std::string> ConsoleStops(const std::string& out) {
    std::vector<std::string> stops;
    std::size_t start = 0;
    while (start < out.size()) {
        std::size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(start, end - start);
        if (line.compare(0, 4, "#0  ") == 0) stops.push_back(line.substr(line.rfind(' ') + 1));
        start = end + 1;
    }
    return stops;
}

using GeneratedRunsTest = DebuggerTest::TranscriptTest;

TEST_F(GeneratedRunsTest, TheConsoleStopsWhereTheOracleDoes) {
    for (std::uint32_t seed = 1; seed <= 800; ++seed) {
        Random random(seed);
        const Session session = ScriptWriter(random).Write();
        SCOPED_TRACE("seed " + std::to_string(seed) + "\n" + session.script);
        std::string error;
        const std::vector<std::string> expected = OracleStops(session, error);
        ASSERT_EQ(error, "");
        RebuildHost();  // no step or breakpoint of the last session is left
        out.clear();
        const std::string chunk = "assert(loadstring([==[" + session.script + "]==], '@gen.lua'))()";
        ASSERT_EQ(RunWithInput(chunk, session.commands), "");
        const std::vector<std::string> stops = ConsoleStops(out);
        if (stops != expected) {
            std::size_t first = 0;
            while (first < stops.size() && first < expected.size() && stops[first] == expected[first]) ++first;
            std::string commands, console, oracle;
            for (std::size_t i = 0; i < session.commands.size() && i <= first + 10; ++i)
                commands += session.commands[i] + " ";
            for (std::size_t i = first; i < stops.size() && i < first + 3; ++i) console += stops[i] + " ";
            for (std::size_t i = first; i < expected.size() && i < first + 3; ++i) oracle += expected[i] + " ";
            ADD_FAILURE() << "stop " << first + 1 << " differs; commands: " << commands
                          << "\nconsole from there: " << console << "\noracle from there:  " << oracle;
            return;  // the first difference is enough to look at
        }
    }
}

}  // namespace
