/*
 * Checks how OrvaneLoadFile finds and compiles a script by way of package.path. An in-memory store
 * stands in for the file system and records the names it is asked for, so the tests can compare
 * the exact order of candidates as well as the outcome. The other tests cover what is returned,
 * which errors are raised instead of returned, and the stack that the C++ function underneath
 * leaves.
 */
#include "services/script_loader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
}

#include "lua/lua_ex.h"
#include "support/host_fixture.h"
#include "support/memory_files.h"
#include "texts/texts.h"

namespace {

std::string NotFound(const std::string& name) {
    // The expected text is built from the loader's own format, whose %s takes the two characters
    // replaced here.
    std::string message = Qel::Texts::kFileNotFoundFormat;
    message.replace(message.find("%s"), 2, name);
    return message;
}

class ScriptLoaderTest : public OrvaneTest::HostTest {
protected:
    // The loader's candidates are the names it asks this store for.
    OrvaneTest::MemoryFiles store;

    // What OrvaneLoadFile(argument) gives: "chunk SOURCE" or "nil MESSAGE".
    std::string LoadOutcome(const std::string& argument) {
        // A loaded chunk is reported by its source, which names the file that was chosen. A
        // failure gives nil and the second result, the message.
        return Eval("(function(f, m) if f then return 'chunk ' .. debug.getinfo(f, 'S').source end "
                    "return tostring(f) .. ' ' .. m end)(OrvaneLoadFile(" + argument + "))");
    }
};

TEST_F(ScriptLoaderTest, SearchesThePathTemplatesInOrder) {
    struct Case {
        const char* label;
        const char* path;      // a Lua expression for package.path
        const char* argument;  // a Lua expression for the name
        std::map<std::string, std::string> files;
        std::vector<std::string> tried;
        std::string outcome;
    };
    const std::string found = "return 1";
    // An empty path, or one that is neither string nor number, tries the bare name; the number 12
    // is used as the text "12". A final ; adds no candidate, but an empty element at the front or
    // in the middle is tried as an empty name, so ';' alone gives one. Backslashes become slashes
    // in the template and not in the name, and a ? inside the name is not replaced again. A file
    // that opens but does not compile ends the search.
    const Case cases[] = {
        {"candidates in order", "'scripts/?.lua;scripts/?/init.lua'", "'ui/main'",
         {{"scripts/ui/main/init.lua", found}},
         {"scripts/ui/main.lua", "scripts/ui/main/init.lua"}, "chunk @scripts/ui/main/init.lua"},
        {"the first that opens", "'scripts/?.lua;scripts/?/init.lua'", "'ui/main'",
         {{"scripts/ui/main.lua", found}, {"scripts/ui/main/init.lua", found}},
         {"scripts/ui/main.lua"}, "chunk @scripts/ui/main.lua"},
        {"backslash template", "[[a\\?.lua]]", "'x'", {{"a/x.lua", found}}, {"a/x.lua"}, "chunk @a/x.lua"},
        {"backslashes in the name stay", "'?.lua'", "[[b\\x]]", {}, {"b\\x.lua"}, "nil " + NotFound("b\\x")},
        {"the same file twice", "'?.lua;?.lua'", "'x'", {}, {"x.lua", "x.lua"}, "nil " + NotFound("x")},
        {"empty path", "''", "'x'", {{"x", found}}, {"x"}, "chunk @x"},
        {"empty path, not found", "''", "'x'", {}, {"x"}, "nil " + NotFound("x")},
        {"element without ?", "'init.lua'", "'anything'", {{"init.lua", found}}, {"init.lua"}, "chunk @init.lua"},
        {"trailing ;", "'?.lua;'", "'x'", {}, {"x.lua"}, "nil " + NotFound("x")},
        {"empty element", "'?.lua;;?.luac'", "'x'", {}, {"x.lua", "", "x.luac"}, "nil " + NotFound("x")},
        {"leading ;", "';?.lua'", "'x'", {}, {"", "x.lua"}, "nil " + NotFound("x")},
        {"only ;", "';'", "'x'", {}, {""}, "nil " + NotFound("x")},
        {"two ?", "'?/?.lua'", "'x'", {{"x/x.lua", found}}, {"x/x.lua"}, "chunk @x/x.lua"},
        {"a name holding ?", "'?.lua;lib/?.lua'", "'a?b'", {}, {"a?b.lua", "lib/a?b.lua"}, "nil " + NotFound("a?b")},
        {"a numeric name", "'?.lua'", "7", {{"7.lua", found}}, {"7.lua"}, "chunk @7.lua"},
        {"a syntax error decides", "'bad/?.lua;good/?.lua'", "'x'",
         {{"bad/x.lua", "x = = 1"}, {"good/x.lua", found}},
         {"bad/x.lua"}, "nil bad/x.lua:1: unexpected symbol near '='"},
        {"path a number", "12", "'x'", {}, {"12"}, "nil " + NotFound("x")},
        {"path a table", "{}", "'x'", {{"x", found}}, {"x"}, "chunk @x"},
        {"path nil", "nil", "'x'", {}, {"x"}, "nil " + NotFound("x")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        store.files = c.files;
        // The store keeps recording across cases, so the list is emptied before each one.
        store.opened.clear();
        ASSERT_EQ(RunLua(std::string("package.path = ") + c.path), "");
        EXPECT_EQ(LoadOutcome(c.argument), c.outcome);
        // The whole list is compared: a repeated candidate must show twice, and nothing may be
        // tried after the file that opened.
        EXPECT_EQ(store.opened, c.tried);
    }
}

TEST_F(ScriptLoaderTest, TheChunkIsCompiledButNotRun) {
    store.files["x.lua"] = "ran = true return 'value'";
    // The second argument has no effect, and after the load the global ran must still be unset.
    ASSERT_EQ(RunLua("package.path = '?.lua' f = OrvaneLoadFile('x', 'ignored')"), "");
    EXPECT_EQ(Eval("ran"), "nil");
    EXPECT_EQ(Eval("f()"), "value");
    EXPECT_EQ(Eval("ran"), "true");
    // Success gives the function alone; a failure gives nil and a message.
    EXPECT_EQ(Eval("select('#', OrvaneLoadFile('x'))"), "1");
    EXPECT_EQ(Eval("select('#', OrvaneLoadFile('absent'))"), "2");
    EXPECT_EQ(Eval("package.loaded.x"), "nil");  // recorded nowhere
}

TEST_F(ScriptLoaderTest, ANameThatIsNeitherStringNorNumberIsAnError) {
    for (const char* call : {"OrvaneLoadFile()", "OrvaneLoadFile(nil, 'x')", "OrvaneLoadFile({})",
                             "OrvaneLoadFile(true)"}) {
        SCOPED_TRACE(call);
        // The position is that of the calling chunk, which is named after its own text.
        EXPECT_EQ(RunLua(call), std::string("[string \"") + call + "\"]:1: " + Qel::Texts::kNoFileNameGiven);
    }
    // The argument is checked before the search, so no file was asked for.
    EXPECT_TRUE(store.opened.empty());
}

TEST_F(ScriptLoaderTest, ErrorsWhileReadingThePathAreRaisedAndLeakNothing) {
    // The name's copy must not outlive a Lua error raised in the search; the
    // leak checker of the sanitizer build watches this.
    const std::string longName(200, 'n');
    // The name has 200 characters so that a std::string copy of it needs heap memory, which a leak
    // checker can see. Level 0 in the error call keeps a position out of the message, so the
    // comparison below can be exact.
    ASSERT_EQ(RunLua("package = setmetatable({}, {__index = function() error('no path here', 0) end})"), "");
    EXPECT_EQ(RunLua("OrvaneLoadFile('" + longName + "')"), "no path here");
    // With no package table at all the error comes from the indexing itself and is Lua's own.
    ASSERT_EQ(RunLua("package = nil"), "");
    EXPECT_NE(RunLua("OrvaneLoadFile('" + longName + "')").find("attempt to index"), std::string::npos);
    EXPECT_TRUE(store.opened.empty());
}

TEST_F(ScriptLoaderTest, LoadScriptFileLeavesExactlyOneValue) {
    store.files["x.lua"] = "return 1";
    ASSERT_EQ(RunLua("package.path = 'none/?.lua;?.lua'"), "");
    // Two values lie on the stack beforehand: the load must add one on top, whether function or
    // message, and leave these as they were. The first template finds nothing, so a failed
    // candidate must not leave its message behind either.
    lua_pushinteger(L, 1);
    lua_pushinteger(L, 2);
    EXPECT_EQ(Qel::LoadScriptFile(L, "x"), 0);
    EXPECT_EQ(lua_gettop(L), 3);
    EXPECT_TRUE(lua_isfunction(L, 3));
    lua_pop(L, 1);
    EXPECT_EQ(Qel::LoadScriptFile(L, "absent"), LUA_ERRFILE);
    EXPECT_EQ(lua_gettop(L), 3);
    EXPECT_EQ(std::string(lua_tostring(L, 3)), NotFound("absent"));
    EXPECT_EQ(lua_tointeger(L, 2), 2);
    lua_settop(L, 0);

    // A null name raises a Lua error instead of returning a status. Outside a protected call that
    // would end in Lua's panic function, hence lua_cpcall.
    const int status = lua_cpcall(L, [](lua_State* state) { return Qel::LoadScriptFile(state, nullptr); }, nullptr);
    EXPECT_EQ(status, LUA_ERRRUN);
    EXPECT_EQ(std::string(lua_tostring(L, -1)), Qel::Texts::kNoFileNameGiven);
    lua_settop(L, 0);
}

}  // namespace
