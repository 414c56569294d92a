/*
 * Tests file loading through replaceable file functions, and a pointer slot kept per VM. Each test
 * gets a fresh Lua state whose loadfile, dofile and require are routed through those functions; it
 * then loads chunks from a temporary directory or an in-memory store and checks status, message
 * and result. The file functions belong to the process, not to the state, so they are reset after
 * each test. The helpers empty the Lua stack before they return, and teardown checks that it is
 * empty.
 */
#include "lua/lua_ex.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lualib.h>
}

#include "support/memory_files.h"
#include "support/temp_dir.h"

namespace {

class LuaExTest : public ::testing::Test {
protected:
    void SetUp() override {
        L = luaL_newstate();
        luaL_openlibs(L);
        // Must follow luaL_openlibs, which would put the stock loadfile, dofile and require back.
        luaex_routefileloading(L);
    }
    void TearDown() override {
        // A non-fatal check, so an unbalanced stack is reported and the state is still closed.
        EXPECT_EQ(lua_gettop(L), 0);
        lua_close(L);
        // The setter takes no state: without this reset, functions installed by one test would
        // serve the next. Null entries mean stdio.
        luaex_setiofunc(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    // Loads fileName with luaex_loadfile; returns status and the message or
    // the chunk's first result as text.
    std::pair<int, std::string> Load(const char* fileName) {
        const int status = luaex_loadfile(L, fileName);
        std::string text;
        if (status == 0) {
            // With ">" lua_getinfo pops the function it describes, so it gets a copy and the
            // original stays for the call.
            lua_pushvalue(L, -1);
            lua_getinfo(L, ">S", &record);
            lua_pcall(L, 0, 1, 0);
            // A chunk that returns nothing still leaves one nil, because one result was asked for;
            // lua_tostring then gives null and the text is "nil".
            const char* value = lua_tostring(L, -1);
            text = value != nullptr ? value : "nil";
        } else {
            text = lua_tostring(L, -1);
        }
        // The text is copied by now; pointers from lua_tostring are only good while the value is
        // on the stack.
        lua_settop(L, 0);
        return {status, text};
    }
    std::string Run(const std::string& chunk) {
        std::string error;
        if (luaL_dostring(L, chunk.c_str()) != 0) error = lua_tostring(L, -1);
        lua_settop(L, 0);
        return error;
    }

    lua_State* L = nullptr;
    lua_Debug record{};
};

TEST_F(LuaExTest, UserSlotIsSharedByEveryThreadOfTheVm) {
    int marker = 0;
    EXPECT_EQ(luaex_getuserslot(L), nullptr);
    luaex_setuserslot(L, &marker);
    lua_State* thread = lua_newthread(L);
    EXPECT_EQ(luaex_getuserslot(thread), &marker);
    EXPECT_EQ(lua_gettop(thread), 0);
    lua_pop(L, 1);
    // A script that put a full userdata in its place gets no pointer read
    // out of it.
    EXPECT_EQ(Run("for key in pairs(debug.getregistry()) do\n"
                  "  if type(key) == 'userdata' then debug.getregistry()[key] = io.stdout end\n"
                  "end"),
              "");
    // The loop put io.stdout, a full userdata, under each registry key of type userdata. The slot
    // must then read as null, not as the address of the file's block.
    EXPECT_EQ(luaex_getuserslot(L), nullptr);
}

TEST_F(LuaExTest, LoadFileKeepsTheContractOfTheStockLoader) {
    OrvaneTest::TempDir directory;
    const std::string plain = directory.WriteFile("plain.lua", "return 'plain'\r\n");
    const std::string shebang = directory.WriteFile("tool.lua", "#!/usr/bin/lua\nreturn debug.getinfo(1,'l').currentline");
    const std::string broken = directory.WriteFile("broken.lua", "return +");
    const std::string missing = directory.path() + "/missing.lua";

    EXPECT_EQ(Load(plain.c_str()), std::make_pair(0, std::string("plain")));
    EXPECT_EQ(std::string(record.source), "@" + plain);
    // The skipped first line still counts: the return is on line 2.
    EXPECT_EQ(Load(shebang.c_str()), std::make_pair(0, std::string("2")));

    const auto syntax = Load(broken.c_str());
    EXPECT_EQ(syntax.first, LUA_ERRSYNTAX);
    // Lua shortens source names that do not fit LUA_IDSIZE, so finding the whole path needs a
    // short temporary directory.
    EXPECT_NE(syntax.second.find(broken + ":1:"), std::string::npos) << syntax.second;

    EXPECT_EQ(Load(missing.c_str()),
              std::make_pair(int{LUA_ERRFILE}, "cannot open " + missing + ": " + std::strerror(ENOENT)));
    EXPECT_EQ(Load(directory.path().c_str()).first, LUA_ERRFILE);  // a directory cannot be read
}

TEST_F(LuaExTest, LoadFileReadsPrecompiledChunks) {
    ASSERT_EQ(luaL_loadstring(L, "return 40 + 2"), 0);
    std::string bytecode;
    // The writer is called once per piece and returns 0 to go on. Bytecode may contain zero bytes,
    // hence the append with a size.
    lua_dump(L, [](lua_State*, const void* p, size_t size, void* out) {
        static_cast<std::string*>(out)->append(static_cast<const char*>(p), size);
        return 0;
    }, &bytecode);
    lua_settop(L, 0);
    OrvaneTest::MemoryFiles store;
    // After the skipped line the chunk must start right at the bytecode signature; a newline left
    // in front would make Lua parse it as text.
    store.files["compiled.luac"] = "#!shebang\n" + bytecode;
    EXPECT_EQ(Load("compiled.luac"), std::make_pair(0, std::string("42")));
}

TEST_F(LuaExTest, FileFunctionsFallBackToStdioForNullEntries) {
    OrvaneTest::TempDir directory;
    const std::string path = directory.WriteFile("data.txt", "hello");
    // Only open is supplied. It returns a FILE*, which the stdio defaults behind the five null
    // entries need as their handle.
    luaex_setiofunc([](const char* name, const char* mode) -> void* { return std::fopen(name, mode); },
                    nullptr, nullptr, nullptr, nullptr, nullptr);
    void* handle = luaex_fopen(path.c_str(), "rb");
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(luaex_getc(handle), 'h');
    EXPECT_EQ(luaex_fseek(handle, 0, SEEK_END), 0);
    EXPECT_EQ(luaex_ftell(handle), 5);
    EXPECT_EQ(luaex_fsize(handle), 5);
    // An absolute seek, so the read does not depend on where the size query left the position.
    luaex_fseek(handle, 1, SEEK_SET);
    char buffer[8] = {};
    // Eight bytes are asked for, but from offset 1 of 5 only 4 are left; the zeroed buffer ends
    // the string.
    EXPECT_EQ(luaex_fread(buffer, 1, 8, handle), 4u);
    EXPECT_STREQ(buffer, "ello");
    EXPECT_EQ(luaex_fclose(handle), 0);
    EXPECT_EQ(luaex_fopen((directory.path() + "/none").c_str(), "rb"), nullptr);
}

TEST_F(LuaExTest, LoadfileDofileAndRequireReadThroughTheInstalledSet) {
    OrvaneTest::MemoryFiles store;
    store.files["mod/thing.lua"] = "return { answer = 42 }";
    store.files["run.lua"] = "ran = (ran or 0) + 1; return 'r'";
    EXPECT_EQ(Run("package.path = '?.lua'\n"
                  "assert(require('mod.thing').answer == 42)\n"
                  "assert(loadfile('run.lua')() == 'r')\n"
                  "assert(dofile('run.lua') == 'r' and ran == 2)\n"
                  "local f, message = loadfile('absent.lua')\n"
                  "assert(f == nil and message:find('cannot open absent.lua', 1, true))\n"
                  "local ok, err = pcall(require, 'absent')\n"
                  "assert(not ok and err:find(\"no file 'absent.lua'\", 1, true), err)\n"),
              "");
    // The store also records failed opens: mod/thing.lua, run.lua twice and absent.lua twice can
    // make five, and four is the least accepted.
    EXPECT_GE(store.opened.size(), 4u);
    EXPECT_NE(Run("dofile('absent.lua')").find("cannot open absent.lua"), std::string::npos);
}

TEST_F(LuaExTest, RequireOpensEachCandidateOnce) {
    OrvaneTest::MemoryFiles store;
    store.files["lib/thing.lua"] = "return 'thing'";
    store.files["broken.lua"] = "return +";
    EXPECT_EQ(Run("package.path = '?.lua;lib/?.lua'\n"
                  "assert(require('thing') == 'thing')\n"
                  "assert(require('thing') == 'thing')\n"),  // kept in package.loaded
              "");
    // The missing first candidate is tried once and the found one is opened once, not once to
    // probe and again to load. The second require adds nothing.
    EXPECT_EQ(store.opened, (std::vector<std::string>{"thing.lua", "lib/thing.lua"}));
    store.opened.clear();
    const std::string error = Run("require('broken')");
    EXPECT_EQ(error.find("error loading module 'broken' from file 'broken.lua':\n\tbroken.lua:1:"), 0u) << error;
    EXPECT_EQ(store.opened, std::vector<std::string>{"broken.lua"});
}

}  // namespace
