// Fuzz target: report mode. Errors of every kind of value are raised from
// every place a game's scripts raise them (error() at some depth and level,
// a runtime error, a native function's argument error, a coroutine.wrap
// function, a tick, a script calling LuaErrorHandler itself) with debug mode
// off and an error observer that picks an action. No crash reporter lies
// beside this program, so the library writes the dump, fails to start the
// reporter and returns instead of ending the process. Checked: an error the
// observer leaves to the library writes exactly one dump, holding the message
// and then the traceback lines the observer was given; an error it skips
// writes none; the stack top is restored.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "fuzz_support.h"
#include "orvane/Orvane.h"
#include "orvane/OrvaneExtensions.h"
#include "orvane/common/tick_mgr.h"
#include "os/os.h"

namespace {

namespace fs = std::filesystem;

// raise(way, depth, value, level) raises value (way 0: error(value, level),
// 1: a runtime error, 2: a native function's argument error, 3: through a
// coroutine.wrap function, 4: LuaErrorHandler called by the script) at the
// bottom of depth Lua calls.
const char* const kSetUpChunk =
    "local function bottom(way, value, level)\n"
    "  if way == 0 then error(value, level)\n"
    "  elseif way == 1 then local t = nil; return t.field + value\n"
    "  elseif way == 2 then return EngineExport.utf8strlen(value)\n"
    "  elseif way == 3 then return coroutine.wrap(function() error(value, level) end)()\n"
    "  else return LuaErrorHandler(value) end\n"
    "end\n"
    "local function down(way, depth, value, level)\n"
    "  if depth <= 0 then return bottom(way, value, level) end\n"
    "  return (down(way, depth - 1, value, level))\n"
    "end\n"
    "FuzzRaise = down\n"
    "function FuzzTick() return down(unpack(FuzzTickArguments, 1, 4)) end\n"
    "local hostile = setmetatable({}, {__tostring = function() error('tostring') end})\n"
    "return {true, false, 0, 1.5, -1/0, 0/0, 2^63, '', 'plain message', 'line\\nbreak',\n"
    "  'with\\0zero', '%s%d%n', string.rep('long ', 800), '\\214\\208\\206\\196', {}, hostile,\n"
    "  newproxy(true), print, coroutine.create(function() end)}\n";

OrvaneFuzz::ValuePalette palette;

struct Observed {
    int calls = 0;
    int action = Qel::kScriptErrorDefault;
    bool raise = false;  // the observer throws instead of returning
    std::string message;
    std::string traceback;
};
Observed observed;

int Observe(const Qel::ScriptError* error, void*) {
    ++observed.calls;
    observed.message = error->message;
    observed.traceback = error->traceback;
    if (observed.raise) throw std::runtime_error("observer failed");
    return observed.action;
}

const fs::path& LogDirectory() {
    static const fs::path directory = OrvaneFuzz::ScratchDirectory();
    return directory;
}

void RemoveDumps() {
    for (const fs::directory_entry& entry : fs::directory_iterator(LogDirectory()))
        if (entry.path().filename().string().rfind("LuaDump", 0) == 0) fs::remove(entry.path());
}

// The dumps written since RemoveDumps, read whole.
std::vector<std::string> Dumps() {
    std::vector<std::string> dumps;
    for (const fs::directory_entry& entry : fs::directory_iterator(LogDirectory())) {
        if (entry.path().filename().string().rfind("LuaDump", 0) != 0) continue;
        std::ifstream file(entry.path(), std::ios::binary);
        dumps.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    return dumps;
}

lua_State* SetUp() {
    static lua_State* const L = [] {
        Qel::IOrvane* host = OrvaneFuzz::Host();
        // With a reporter beside this program the first error would end it.
        FUZZ_CHECK(!fs::exists(Qel::Os::CrashReporterPath()));
        host->SetDebugMode(false);
        FUZZ_CHECK(Qel::SetErrorObserver(host, Observe, nullptr));
        lua_State* state = host->GetLuaState();
        palette = OrvaneFuzz::LoadValuePalette(state, kSetUpChunk);
        return state;
    }();
    return L;
}

void PushValue(lua_State* L, FuzzedDataProvider& input) { OrvaneFuzz::PushPaletteValue(L, palette, input); }

// Pushes FuzzRaise and its four arguments.
void PushRaise(lua_State* L, FuzzedDataProvider& input) {
    lua_getglobal(L, "FuzzRaise");
    lua_pushinteger(L, input.ConsumeIntegralInRange(0, 4));
    lua_pushinteger(L, input.ConsumeIntegralInRange(0, 30));
    PushValue(L, input);
    lua_pushinteger(L, input.ConsumeIntegralInRange(0, 4));
}

// One error, raised through the library's protected call, or by a tick that
// raises at its first firing (FuzzTick reads the raise's arguments from the
// global FuzzTickArguments) and is taken down after it.
void RaiseOne(lua_State* L, FuzzedDataProvider& input) {
    if (input.ConsumeBool()) {
        PushRaise(L, input);
        Qel::ProtectedCall(OrvaneFuzz::Host(), L, 4, 0);
        lua_settop(L, 0);
        return;
    }
    lua_createtable(L, 4, 0);
    PushRaise(L, input);
    for (int i = 4; i >= 1; --i) lua_rawseti(L, 1, i);
    lua_pop(L, 1);  /* FuzzRaise */
    lua_setglobal(L, "FuzzTickArguments");
    lua_getglobal(L, "RegisterLuaTick");
    lua_getglobal(L, "FuzzTick");
    lua_pushinteger(L, 0);
    FUZZ_CHECK(lua_pcall(L, 2, 1, 0) == 0);
    const lua_Number id = lua_tonumber(L, -1);
    lua_settop(L, 0);
    GetTickMgr()->Update(1);
    FUZZ_CHECK(lua_gettop(L) == 0);
    lua_getglobal(L, "UnRegisterLuaTick");
    lua_pushnumber(L, id);
    FUZZ_CHECK(lua_pcall(L, 1, 0, 0) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    lua_State* L = SetUp();
    FuzzedDataProvider input(data, size);
    for (int errors = 0; input.remaining_bytes() > 0 && errors < 8; ++errors) {
        observed = Observed();
        const int choice = input.ConsumeIntegralInRange(0, 3);
        observed.raise = choice == 3;
        observed.action = choice < 3 ? choice : Qel::kScriptErrorDefault;
        RemoveDumps();
        RaiseOne(L, input);
        FUZZ_CHECK(lua_gettop(L) == 0);
        const std::vector<std::string> dumps = Dumps();
        if (observed.calls == 0) continue;  // a native argument error of a tick, say
        if (observed.action != Qel::kScriptErrorDefault) {
            FUZZ_CHECK(dumps.empty());
            continue;
        }
        FUZZ_CHECK(dumps.size() == 1);
        FUZZ_CHECK(dumps[0] == observed.message + "\n" + observed.traceback);
    }
    return 0;
}
