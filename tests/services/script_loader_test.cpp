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
#include "texts/texts.h"

namespace {

// A file store in memory behind the runtime's callback set, recording every
// name that open is asked for: the loader's candidates, in order.
std::map<std::string, std::string> store;
std::vector<std::string> opened;

struct MemoryFile {
    std::string bytes;
    long position;
};
MemoryFile* AsFile(void* handle) { return static_cast<MemoryFile*>(handle); }

void* RecordingOpen(const char* name, const char*) {
    opened.push_back(name);
    const auto found = store.find(name);
    return found == store.end() ? nullptr : new MemoryFile{found->second, 0};
}
int MemorySeek(void* handle, long offset, int whence) {
    MemoryFile* file = AsFile(handle);
    const long base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? file->position : static_cast<long>(file->bytes.size());
    if (base + offset < 0 || base + offset > static_cast<long>(file->bytes.size())) return 1;
    file->position = base + offset;
    return 0;
}
int MemoryRead(void* buffer, size_t count, void* handle) {
    MemoryFile* file = AsFile(handle);
    const size_t left = file->bytes.size() - static_cast<size_t>(file->position);
    const size_t n = count < left ? count : left;
    std::memcpy(buffer, file->bytes.data() + file->position, n);
    file->position += static_cast<long>(n);
    return static_cast<int>(n);
}
int MemoryClose(void* handle) {
    delete AsFile(handle);
    return 0;
}
long MemoryTell(void* handle) { return AsFile(handle)->position; }
long MemorySize(void* handle) { return static_cast<long>(AsFile(handle)->bytes.size()); }

std::string NotFound(const std::string& name) {
    std::string message = Qel::Texts::kFileNotFoundFormat;
    message.replace(message.find("%s"), 2, name);
    return message;
}

class ScriptLoaderTest : public OrvaneTest::HostTest {
protected:
    void SetUp() override {
        OrvaneTest::HostTest::SetUp();
        store.clear();
        opened.clear();
        luaex_setiofunc(RecordingOpen, MemorySeek, MemoryRead, MemoryClose, MemoryTell, MemorySize);
    }
    void TearDown() override {
        OrvaneTest::HostTest::TearDown();
        luaex_setiofunc(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    }

    // What OrvaneLoadFile(argument) gives: "chunk SOURCE" or "nil MESSAGE".
    std::string LoadOutcome(const std::string& argument) {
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
        store = c.files;
        opened.clear();
        ASSERT_EQ(RunLua(std::string("package.path = ") + c.path), "");
        EXPECT_EQ(LoadOutcome(c.argument), c.outcome);
        EXPECT_EQ(opened, c.tried);
    }
}

TEST_F(ScriptLoaderTest, TheChunkIsCompiledButNotRun) {
    store["x.lua"] = "ran = true return 'value'";
    ASSERT_EQ(RunLua("package.path = '?.lua' f = OrvaneLoadFile('x', 'ignored')"), "");
    EXPECT_EQ(Eval("ran"), "nil");
    EXPECT_EQ(Eval("f()"), "value");
    EXPECT_EQ(Eval("ran"), "true");
    EXPECT_EQ(Eval("select('#', OrvaneLoadFile('x'))"), "1");
    EXPECT_EQ(Eval("select('#', OrvaneLoadFile('absent'))"), "2");
    EXPECT_EQ(Eval("package.loaded.x"), "nil");  // recorded nowhere
}

TEST_F(ScriptLoaderTest, ANameThatIsNeitherStringNorNumberIsAnError) {
    for (const char* call : {"OrvaneLoadFile()", "OrvaneLoadFile(nil, 'x')", "OrvaneLoadFile({})",
                             "OrvaneLoadFile(true)"}) {
        SCOPED_TRACE(call);
        EXPECT_EQ(RunLua(call), std::string("[string \"") + call + "\"]:1: " + Qel::Texts::kNoFileNameGiven);
    }
    EXPECT_TRUE(opened.empty());
}

TEST_F(ScriptLoaderTest, ErrorsWhileReadingThePathAreRaisedAndLeakNothing) {
    // The name's copy must not outlive a Lua error raised in the search; the
    // leak checker of the sanitizer build watches this.
    const std::string longName(200, 'n');
    ASSERT_EQ(RunLua("package = setmetatable({}, {__index = function() error('no path here', 0) end})"), "");
    EXPECT_EQ(RunLua("OrvaneLoadFile('" + longName + "')"), "no path here");
    ASSERT_EQ(RunLua("package = nil"), "");
    EXPECT_NE(RunLua("OrvaneLoadFile('" + longName + "')").find("attempt to index"), std::string::npos);
    EXPECT_TRUE(opened.empty());
}

TEST_F(ScriptLoaderTest, LoadScriptFileLeavesExactlyOneValue) {
    store["x.lua"] = "return 1";
    ASSERT_EQ(RunLua("package.path = 'none/?.lua;?.lua'"), "");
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

    const int status = lua_cpcall(L, [](lua_State* state) { return Qel::LoadScriptFile(state, nullptr); }, nullptr);
    EXPECT_EQ(status, LUA_ERRRUN);
    EXPECT_EQ(std::string(lua_tostring(L, -1)), Qel::Texts::kNoFileNameGiven);
    lua_settop(L, 0);
}

}  // namespace
