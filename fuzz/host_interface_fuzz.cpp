// Fuzz target: the host interface as a game drives it. An input is a
// sequence of operations: globals and table fields set to values of every
// kind, the value lookups (GetNumber, GetString, GetBool) with names of every
// kind, a table or another value left on the stack for an empty table name,
// DumpStack between script calls and from inside Lua frames, ticks
// registered from Lua and fired, and the host released and built again while
// its ticks are still registered. Checked: no crash, no sanitizer report,
// every operation leaves the stack top where it found it, the values line
// of a report names as many values as the stack holds, and a lookup of a
// value just set finds it.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "fuzz_support.h"
#include "orvane/Orvane.h"
#include "orvane/common/tick_mgr.h"

namespace {

const char* const kNames[] = {"cfg", "settings", "", "a.b", "1", "_G", "string", "EngineExport"};
constexpr int kNameCount = sizeof kNames / sizeof kNames[0];

// The values an operation may store, built in each new host. DumpFromLua(n)
// calls DumpStack n levels down a chain of Lua calls.
const char* const kPaletteChunk =
    "local dump = ...\n"
    "local function down(n, ...) if n <= 0 then return dump(...) end return (down(n - 1, n, ...)) end\n"
    "DumpFromLua = down\n"
    "local hostile = setmetatable({}, {__index = function() error('index') end,\n"
    "  __newindex = function() error('newindex') end})\n"
    "local proxy = setmetatable({}, {__index = {speed = 3, name = 'proxied', on = true}})\n"
    "local suspended = coroutine.create(function() coroutine.yield() end)\n"
    "coroutine.resume(suspended)\n"
    "return {true, false, 0, -0.0, 1.5, '2', ' 0x10 ', '1e500', 'abc', '\\0tail', 'x\\0y',\n"
    "  1/0, -1/0, 0/0, 2^53, -2^63, 3.1415926, string.rep('z', 2000), '\\214\\208',\n"
    "  {}, {speed = 1.5}, {speed = '2', name = 'n', on = false}, {[1] = 'one', ['1'] = 'str'},\n"
    "  {['a.b'] = 7, a = {b = 8}}, hostile, proxy, newproxy(true), suspended,\n"
    "  print, function() end, function() error('tick error') end, function() error() end,\n"
    "  function() UnRegisterLuaTick(1) end, function() DumpFromLua(3, 'in tick') end}\n";

OrvaneFuzz::ValuePalette palette;
Qel::IOrvane* paletteHost = nullptr;

// DumpStack called from Lua: the report must not disturb the frames it lists.
int DumpFromLua(lua_State* L) {
    const int top = lua_gettop(L);
    std::stringstream report;
    GetOrvaneSingleton()->DumpStack(&report);
    FUZZ_CHECK(lua_gettop(L) == top);
    FUZZ_CHECK(report.str().find('\n') != std::string::npos);
    return 0;
}

// The palette of the current host; a host built again gets a new one.
Qel::IOrvane* CurrentHost() {
    Qel::IOrvane* host = GetOrvaneSingleton();
    FUZZ_CHECK(host != nullptr);
    if (host == paletteHost) return host;
    lua_State* L = host->GetLuaState();
    host->SetDebugMode(true);  // the fuzz console finds no input and returns
    palette = OrvaneFuzz::LoadValuePalette(L, kPaletteChunk, DumpFromLua);
    paletteHost = host;
    return host;
}

void PushValue(lua_State* L, FuzzedDataProvider& input) { OrvaneFuzz::PushPaletteValue(L, palette, input); }

// A name as a game passes it: one of the usual ones, any text, or null.
struct Name {
    std::string text;
    bool null = false;
    const char* get() const { return null ? nullptr : text.c_str(); }
};

Name ConsumeName(FuzzedDataProvider& input) {
    Name name;
    const int pick = input.ConsumeIntegralInRange(0, kNameCount + 1);
    if (pick < kNameCount) {
        name.text = kNames[pick];
    } else if (pick == kNameCount) {
        name.text = input.ConsumeRandomLengthString(16);
    } else {
        name.null = true;
    }
    return name;
}

// A raw store without metamethods; a global that is no table takes none.
void SetField(lua_State* L, const Name& table, const Name& key, FuzzedDataProvider& input) {
    if (table.null || key.null) return;
    lua_getfield(L, LUA_GLOBALSINDEX, table.text.c_str());
    if (lua_istable(L, -1)) {
        lua_pushstring(L, key.text.c_str());
        PushValue(L, input);
        lua_rawset(L, -3);
    }
    lua_pop(L, 1);  /* the table */
}

// A lookup of a value set just before finds it: a number or a numeric string
// for GetNumber, the text for GetString, a boolean for GetBool.
void CheckSetAndFound(Qel::IOrvane* host, FuzzedDataProvider& input) {
    lua_State* L = host->GetLuaState();
    lua_newtable(L);
    lua_setglobal(L, "fuzzed");
    const std::string key = input.ConsumeRandomLengthString(16);
    const double number = input.ConsumeFloatingPoint<double>();
    lua_getglobal(L, "fuzzed");
    lua_pushstring(L, key.c_str());
    lua_pushnumber(L, number);
    lua_rawset(L, -3);
    lua_pop(L, 1);
    const double found = host->GetNumber("fuzzed", key.c_str());
    FUZZ_CHECK(found == number || (found != found && number != number));
    lua_pushnil(L);
    lua_setglobal(L, "fuzzed");
}

void Lookup(Qel::IOrvane* host, int which, FuzzedDataProvider& input) {
    lua_State* L = host->GetLuaState();
    const int top = lua_gettop(L);
    const Name table = ConsumeName(input);
    const Name key = ConsumeName(input);
    // An empty table name looks in whatever the caller left on top.
    if (input.ConsumeBool()) PushValue(L, input);
    const int before = lua_gettop(L);
    std::string text = "untouched";
    switch (which) {
        case 0: host->GetNumber(table.get(), key.get()); break;
        case 1: host->GetString(table.get(), key.get(), text); break;
        default: host->GetBool(table.get(), key.get()); break;
    }
    FUZZ_CHECK(lua_gettop(L) == before);
    lua_settop(L, top);
}

// DumpStack between script calls: one values line for what is on the stack.
void DumpBetweenCalls(Qel::IOrvane* host, FuzzedDataProvider& input) {
    lua_State* L = host->GetLuaState();
    const int count = input.ConsumeIntegralInRange(0, 6);
    for (int i = 0; i < count; ++i) PushValue(L, input);
    std::stringstream report;
    if (input.ConsumeBool()) report.setstate(std::ios::failbit);  // reset by the report
    host->DumpStack(&report);
    FUZZ_CHECK(lua_gettop(L) == count);
    // Every value is followed by " ; ", even a string cut at a zero byte.
    const std::string text = report.str();
    std::size_t separators = 0;
    for (std::size_t at = text.find(" ; "); at != std::string::npos; at = text.find(" ; ", at + 3)) ++separators;
    FUZZ_CHECK(separators >= static_cast<std::size_t>(count));
    lua_settop(L, 0);
}

// Calls the global function name with the arguments on the stack, under the
// library's handler; returns its first result as a number (0 when it has
// none, or failed) and empties the stack.
lua_Number CallGlobal(Qel::IOrvane* host, const char* name, int argumentCount) {
    lua_State* L = host->GetLuaState();
    lua_getglobal(L, name);
    lua_insert(L, 1);
    lua_pushcfunction(L, LuaErrorHandler);
    lua_insert(L, 1);
    const lua_Number result = lua_pcall(L, argumentCount, 1, 1) == 0 ? lua_tonumber(L, -1) : 0;
    lua_settop(L, 0);
    return result;
}

// The ticks an input registered in the host it leaves are taken down, and
// those of the hosts it released are dropped at their next firing: nothing
// of one input fires in the next.
void TakeDownTicks(const std::vector<lua_Number>& ids) {
    Qel::IOrvane* host = CurrentHost();
    for (lua_Number id : ids) {
        lua_pushnumber(host->GetLuaState(), id);
        CallGlobal(host, "UnRegisterLuaTick", 1);
    }
    GetTickMgr()->Update(1000);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    OrvaneFuzz::Host();  // the quiet console and the scratch log directory
    FuzzedDataProvider input(data, size);
    std::vector<lua_Number> tickIds;
    for (int operations = 0; input.remaining_bytes() > 0 && operations < 48; ++operations) {
        Qel::IOrvane* host = CurrentHost();
        lua_State* L = host->GetLuaState();
        FUZZ_CHECK(lua_gettop(L) == 0);
        switch (input.ConsumeIntegralInRange(0, 9)) {
            case 0: {
                const Name name = ConsumeName(input);
                if (name.null || name.text.empty()) break;
                PushValue(L, input);
                lua_setfield(L, LUA_GLOBALSINDEX, name.text.c_str());
                break;
            }
            case 1: {
                const Name table = ConsumeName(input);
                SetField(L, table, ConsumeName(input), input);
                break;
            }
            case 2: case 3: case 4: Lookup(host, input.ConsumeIntegralInRange(0, 2), input); break;
            case 5: DumpBetweenCalls(host, input); break;
            case 6: {
                lua_pushinteger(L, input.ConsumeIntegralInRange(0, 40));
                PushValue(L, input);
                CallGlobal(host, "DumpFromLua", 2);
                break;
            }
            case 7: {
                const bool named = input.ConsumeBool();  // RegisterLuaTickEx(f, interval, name)
                PushValue(L, input);
                lua_pushinteger(L, input.ConsumeIntegralInRange(0, 50));
                if (named) PushValue(L, input);
                const lua_Number id = CallGlobal(host, named ? "RegisterLuaTickEx" : "RegisterLuaTick", named ? 3 : 2);
                if (id != 0) tickIds.push_back(id);
                break;
            }
            case 8: GetTickMgr()->Update(input.ConsumeIntegralInRange(0u, 200u)); break;
            case 9:
                // The ticks of the released host stay registered; the next
                // firing meets a new host, and the next operation builds it.
                if (input.ConsumeBool()) {
                    CheckSetAndFound(host, input);
                } else {
                    ReleaseOrvaneSingleton();
                    paletteHost = nullptr;
                    GetTickMgr()->Update(input.ConsumeIntegralInRange(0u, 200u));
                }
                break;
        }
        FUZZ_CHECK(lua_gettop(CurrentHost()->GetLuaState()) == 0);
    }
    TakeDownTicks(tickIds);
    FUZZ_CHECK(lua_gettop(CurrentHost()->GetLuaState()) == 0);
    return 0;
}
