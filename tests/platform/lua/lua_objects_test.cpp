/*
 * Checks code that reads Lua objects straight from the VM's memory against what the Lua API
 * reports. Object sizes are compared with the growth of the VM's own byte count, and strings and
 * table fields found by raw reads with the pointers the API gives. The setup first asks whether
 * this VM's layout can be read at all.
 */
#include "lua/lua_objects.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

extern "C" {
#include <lauxlib.h>
#include <lualib.h>
}

namespace {

using namespace Qel::LuaObjects;

// The API gives whole kilobytes and the remaining bytes apart: 23 and 500 make 23 * 1024 + 500 =
// 24052.
std::size_t CountOf(lua_State* L) {
    return (static_cast<std::size_t>(lua_gc(L, LUA_GCCOUNT, 0)) << 10) +
           static_cast<std::size_t>(lua_gc(L, LUA_GCCOUNTB, 0));
}

class LuaObjectsTest : public ::testing::Test {
protected:
    void SetUp() override {
        L = luaL_newstate();
        luaL_openlibs(L);
        const char* reason = nullptr;
        // A fatal failure here makes GoogleTest skip the test body, so no object is read through a
        // layout that does not match.
        ASSERT_TRUE(LuaObjectsReadable(L, &reason)) << reason;
    }
    void TearDown() override { lua_close(L); }
    lua_State* L = nullptr;
};

// Objects of known shapes, made through the API with the collector stopped:
// the VM's count grows by exactly the size read from the object's record.
TEST_F(LuaObjectsTest, ObjectsOfKnownShapesHaveTheSizeTheVmAllocated) {
    struct Case {
        const char* shape;
        std::function<void(lua_State*)> make;
    } cases[] = {
        {"empty table", [](lua_State* S) { lua_createtable(S, 0, 0); }},
        {"array of 4", [](lua_State* S) { lua_createtable(S, 4, 0); }},
        {"hash of 3 (4 nodes)", [](lua_State* S) { lua_createtable(S, 0, 3); }},
        {"hash of 1", [](lua_State* S) { lua_createtable(S, 0, 1); }},
        {"array of 5 and hash of 2", [](lua_State* S) { lua_createtable(S, 5, 2); }},
        {"userdata of 100 bytes", [](lua_State* S) { lua_newuserdata(S, 100); }},
        {"C closure with 3 upvalues",
         [](lua_State* S) {
             for (int i = 0; i < 3; ++i) lua_pushnumber(S, i);
             lua_pushcclosure(S, [](lua_State*) { return 0; }, 3);
         }},
        {"C function", [](lua_State* S) { lua_pushcclosure(S, [](lua_State*) { return 0; }, 0); }},
        {"coroutine", [](lua_State* S) { lua_newthread(S); }},
    };
    // A collection between the two counts would free other objects and spoil the difference.
    // Popped objects therefore stay allocated until the state closes.
    lua_gc(L, LUA_GCSTOP, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shape);
        const std::size_t before = CountOf(L);
        c.make(L);
        const TValue* made = StateOf(L)->top - 1;
        // value.gc is a pointer only in a collectable value, so this has to hold before the size
        // is read.
        ASSERT_TRUE(IsCollectable(*made));
        EXPECT_EQ(ObjectSize(*GlobalOf(L), made->value.gc), CountOf(L) - before);
        lua_pop(L, 1);
    }
}

TEST_F(LuaObjectsTest, StringsAndFieldsAreFoundWithoutTheApi) {
    lua_pushstring(L, "a string to find");
    const TString* pushed = reinterpret_cast<const TString*>(StateOf(L)->top[-1].value.gc);
    // Lua keeps one copy of each such string, so the search must return the very object on the
    // stack, not an equal one.
    EXPECT_EQ(FindString(*GlobalOf(L), "a string to find", 16), pushed);
    // Searching must not create the string: an unknown one gives null.
    EXPECT_EQ(FindString(*GlobalOf(L), "a string not made", 17), nullptr);
    EXPECT_EQ(StringHash("a string to find", 16), pushed->tsv.hash);
    lua_pop(L, 1);
    const Table& globals = *reinterpret_cast<const Table*>(StateOf(L)->l_gt.value.gc);
    const TValue* print = RawGetString(globals, FindString(*GlobalOf(L), "print", 5));
    lua_getglobal(L, "print");
    ASSERT_NE(print, nullptr);
    // For a C function lua_topointer gives the address of its closure object, the same one the raw
    // slot holds.
    EXPECT_EQ(static_cast<const void*>(print->value.gc), lua_topointer(L, -1));
    lua_pop(L, 1);
    EXPECT_EQ(RawGetString(globals, FindString(*GlobalOf(L), "a string to find", 16)), nullptr);
}

}  // namespace
