// A frame's names as the console's print and the debug server see them:
// all locals or the visible ones, upvalues, the environment, the raw name
// lookup and the scope table of expressions. The frame is inspected from a
// native function the script calls, at level 1.
#include "debugger/frame_variables.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lualib.h>
}

namespace {

using namespace Qel;

// At the call of inspect(): a for loop's temporaries, a local shadowed by a
// later one of its name, upvalues, and an environment of its own.
const char* const kScript =
    "local up = 'up'\n"
    "local other = 1\n"
    "function run(inspect)\n"
    "  local a = 1\n"
    "  local _ = other\n"
    "  for i = 1, 1 do\n"
    "    local a = 2\n"
    "    inspect(up)\n"
    "  end\n"
    "end\n"
    "setfenv(run, setmetatable({g = 'env g'}, {__index = function() error('no metamethods') end}))\n";

struct Inspection {
    std::vector<std::string> all, visible, upvalues;
    int firstA, visibleA, upvalueOther;
    std::string named[4];
    std::string scoped;
};

Inspection* current = nullptr;

bool Collect(lua_State*, const char* name, int, void* context) {
    static_cast<std::vector<std::string>*>(context)->push_back(name);
    return true;
}

std::string Named(lua_State* L, lua_Debug* ar, const char* name) {
    static const char* const kSources[] = {"none", "local", "upvalue", "environment"};
    const NameSource source = PushNamedValue(L, ar, name, LocalSelection::kVisible);
    if (source == NameSource::kNone) return "none";
    std::string text = std::string(kSources[static_cast<int>(source)]) + " " + luaL_checkstring(L, -1);
    lua_pop(L, 1);
    return text;
}

int Inspect(lua_State* L) {
    const int top = lua_gettop(L);
    lua_Debug ar;
    lua_getstack(L, 1, &ar);
    Inspection& seen = *current;
    ForEachLocal(L, &ar, LocalSelection::kAll, Collect, &seen.all);
    ForEachLocal(L, &ar, LocalSelection::kVisible, Collect, &seen.visible);
    PushFrameFunction(L, &ar);
    ForEachUpvalue(L, lua_gettop(L), LocalSelection::kVisible, Collect, &seen.upvalues);
    seen.upvalueOther = FindUpvalue(L, -1, "other");
    lua_pop(L, 1);
    seen.firstA = FindLocal(L, &ar, "a", LocalSelection::kAll);
    seen.visibleA = FindLocal(L, &ar, "a", LocalSelection::kVisible);
    seen.named[0] = Named(L, &ar, "a");
    seen.named[1] = Named(L, &ar, "up");
    seen.named[2] = Named(L, &ar, "g");
    seen.named[3] = Named(L, &ar, "absent");
    // An expression in the scope table sees the visible names.
    luaL_loadstring(L, "return a .. up .. g");
    PushFrameScope(L, &ar);
    lua_setfenv(L, -2);
    lua_call(L, 0, 1);
    seen.scoped = lua_tostring(L, -1);
    lua_settop(L, top);
    return 0;
}

TEST(FrameVariablesTest, LocalsUpvaluesEnvironmentAndScope) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    ASSERT_EQ(luaL_dostring(L, kScript), 0) << lua_tostring(L, -1);
    Inspection seen;
    current = &seen;
    lua_getglobal(L, "run");
    lua_pushcfunction(L, Inspect);
    ASSERT_EQ(lua_pcall(L, 1, 0, 0), 0) << lua_tostring(L, -1);
    EXPECT_EQ(seen.all, (std::vector<std::string>{"inspect", "a", "_", "(for index)", "(for limit)", "(for step)",
                                                  "i", "a"}));
    EXPECT_EQ(seen.visible, (std::vector<std::string>{"inspect", "_", "i", "a"}));
    EXPECT_EQ(seen.upvalues, (std::vector<std::string>{"other", "up"}));
    EXPECT_EQ(seen.upvalueOther, 1);
    EXPECT_EQ(seen.firstA, 2);
    EXPECT_EQ(seen.visibleA, 8);
    EXPECT_EQ(seen.named[0], "local 2");
    EXPECT_EQ(seen.named[1], "upvalue up");
    EXPECT_EQ(seen.named[2], "environment env g");
    EXPECT_EQ(seen.named[3], "none");
    EXPECT_EQ(seen.scoped, "2upenv g");
    EXPECT_EQ(lua_gettop(L), 0);
    lua_close(L);
}

}  // namespace
