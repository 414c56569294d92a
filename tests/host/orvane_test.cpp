#include "host/orvane.h"

#include <gtest/gtest.h>

#include <cstdlib>

extern "C" {
#include <lauxlib.h>
}

#include "orvane/OrvaneExtensions.h"
#include "orvane/common/log_manager.h"
#include "orvane/common/log_name.h"
#include "orvane/common/packed_archives.h"
#include "orvane/common/tick_mgr.h"
#include "host/failing_new.h"
#include "host/memory_pool.h"
#include "support/host_fixture.h"
#include "support/temp_dir.h"
#include "support/zip_writer.h"

namespace {

using OrvaneTest::HostTest;

// What a game's static destructor does at process end: release the host,
// then log its own last line.
void ReleaseAtExit() {
    ReleaseOrvaneSingleton();
    Qel::CLogManager::GetSingleton().logMessage("released at exit");
}

// Registers ReleaseAtExit before the archive list and the log are first used,
// so that it runs after any destructor of theirs would have run, then leaves
// a finalizer that reads a packed file when the state closes.
[[noreturn]] void RunGameReleasedAtExit(const std::string& archive, const std::string& logDirectory) {
    std::atexit(ReleaseAtExit);
    Qel::CLogName::GetSingletonPtr()->SetLogName(logDirectory);
    Qel::CLogManager::GetSingleton().setEchoToStderr(true);
    std::string error;
    if (!Qel::CPackedArchives::Mount(archive.c_str(), error)) std::exit(2);
    Qel::IOrvane* host = GetOrvaneSingleton();
    host->UsePackedFiles();
    host->DoString(
        "local finalized = newproxy(true)\n"
        "getmetatable(finalized).__gc = function()\n"
        "  io.stderr:write('finalizer read: ', OrvaneLoadFile('late')(), '\\n')\n"
        "end\n"
        "kept = finalized\n");
    std::exit(0);
}

TEST(HostLifecycleTest, ReleaseCalledDirectlyClearsTheSingleton) {
    ReleaseOrvaneSingleton();
    Qel::IOrvane* first = GetOrvaneSingleton();
    ASSERT_NE(first, nullptr);
    first->DoString("old = true RegisterLuaTick(function() fired = true end, 0)");
    first->Release();
    // The next call builds a new host rather than handing out freed memory,
    // and the old VM's tick, firing into it, is dropped.
    Qel::IOrvane* second = GetOrvaneSingleton();
    ASSERT_NE(second, nullptr);
    lua_State* L = second->GetLuaState();
    ASSERT_NE(L, nullptr);
    GetTickMgr()->Update(0);
    EXPECT_EQ(GetTickMgr()->GetRegisteredTickCount(), 0u);
    lua_getglobal(L, "old");
    lua_getglobal(L, "fired");
    EXPECT_TRUE(lua_isnil(L, -1) && lua_isnil(L, -2));
    lua_pop(L, 2);
    ReleaseOrvaneSingleton();
}

// Construction takes chunks from the pool's source; with only the first
// chunkLimit granted, memory runs out at every step of building the VM in
// turn. Each attempt gives a usable host or none, never a panic.
std::size_t chunkLimit = 0;
std::size_t chunksGiven = 0;
void* LimitedChunkSource(std::size_t size) {
    return chunksGiven++ < chunkLimit ? std::malloc(size) : nullptr;
}

TEST(HostLifecycleTest, AVmThatCannotBeBuiltGivesNoHost) {
    ReleaseOrvaneSingleton();
    Qel::IOrvane* host = nullptr;
    for (chunkLimit = 0; host == nullptr && chunkLimit < 32; ++chunkLimit) {
        SCOPED_TRACE(chunkLimit);
        chunksGiven = 0;
        Qel::SetChunkSource(LimitedChunkSource);
        host = GetOrvaneSingleton();
        Qel::SetChunkSource(nullptr);
    }
    ASSERT_NE(host, nullptr);
    EXPECT_GT(chunkLimit, 1u);  // some attempts failed part way
    lua_getglobal(host->GetLuaState(), "EngineExport");
    EXPECT_TRUE(lua_istable(host->GetLuaState(), -1));  // the last step was made
    lua_pop(host->GetLuaState(), 1);
    ReleaseOrvaneSingleton();
}

// The host is built whole or not at all: the registration of EngineExport
// needs the C++ runtime's memory for its key, and when that runs out the
// construction fails as it does when the VM's own memory runs out.
TEST(HostLifecycleTest, AHostIsNeverBuiltWithoutItsNativeBindings) {
    if (!OrvaneTest::FailingNew::Works()) GTEST_SKIP() << "the C++ runtime's allocations cannot be failed here";
    auto bindingType = [](Qel::IOrvane* host) {
        lua_State* L = host->GetLuaState();
        luaL_dostring(L, "return type(EngineExport) == 'table' and type(EngineExport.utf8strlen)");
        const std::string type = lua_tostring(L, -1) != nullptr ? lua_tostring(L, -1) : "none";
        lua_settop(L, 0);
        return type;
    };
    ReleaseOrvaneSingleton();
    Qel::IOrvane* host = nullptr;
    {
        OrvaneTest::FailingNew failure;
        host = GetOrvaneSingleton();
    }
    if (host != nullptr) {
        EXPECT_EQ(bindingType(host), "function");  // whole, if built at all
    }
    ReleaseOrvaneSingleton();
    host = GetOrvaneSingleton();
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(bindingType(host), "function");
    ReleaseOrvaneSingleton();
}

TEST(HostLifecycleTest, OneObjectUntilReleasedAndReleaseIsIdempotent) {
    ReleaseOrvaneSingleton();  // no host: nothing happens
    Qel::IOrvane* first = GetOrvaneSingleton();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetOrvaneSingleton(), first);
    ReleaseOrvaneSingleton();
    ReleaseOrvaneSingleton();
}

TEST_F(HostTest, ConstructionSetsUpTheHostAndItsGlobals) {
    EXPECT_TRUE(host->GetDebugMode());
    EXPECT_EQ(Qel::GetHostFromState(L), static_cast<Qel::COrvane*>(host));
    for (const char* global : {"DebugPrint", "LuaErrorHandler"}) {
        SCOPED_TRACE(global);
        EXPECT_EQ(Eval("type(" + std::string(global) + ")"), "function");
    }
    EXPECT_EQ(Eval("type(debug) .. type(io) .. type(package)"), "tabletabletable");
    host->SetDebugMode(false);
    EXPECT_FALSE(host->GetDebugMode());
}

TEST_F(HostTest, EveryThreadOfTheVmFindsTheHost) {
    lua_State* thread = lua_newthread(L);
    EXPECT_EQ(Qel::GetHostFromState(thread), static_cast<Qel::COrvane*>(host));
    lua_pop(L, 1);
}

TEST_F(HostTest, ANewHostAfterReleaseHasAFreshStateAndDebugMode) {
    ASSERT_EQ(RunLua("leftover = 1"), "");
    host->SetDebugMode(false);
    RebuildHost();
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(Eval("leftover"), "nil");
    EXPECT_TRUE(host->GetDebugMode());
    EXPECT_EQ(Eval("type(DebugPrint)"), "function");
}

TEST_F(HostTest, DebugPrintWalksThePathAndPrintsTables) {
    ASSERT_EQ(RunLua("t = { a = { b = 'deep', c = { x = 1 } } }"), "");
    testing::internal::CaptureStdout();
    ASSERT_EQ(RunLua("DebugPrint(t, 'a', 'b')"), "");
    ASSERT_EQ(RunLua("DebugPrint(t, 'a', 'c')"), "");
    ASSERT_EQ(RunLua("DebugPrint(42)"), "");
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string table = Eval("t.a.c");
    EXPECT_EQ(out, "deep\n" + table + "\t\n{\n\tx\t=\t1\n}\n42\n");
    EXPECT_NE(RunLua("DebugPrint(t, 'missing', 'b')").find("attempt to index"), std::string::npos);
}

int QuietObserver(const Qel::ScriptError*, void*) { return Qel::kScriptErrorQuiet; }

// Scripts can write every registry entry (debug.getregistry). Every entry
// the library may read (under light userdata and integer keys, and its
// named fields) is overwritten with each kind of wrong value, after every
// function stored there was called with wrong arguments; the host's
// operations then run on, never taking a script's value for a pointer.
TEST_F(HostTest, RegistryEntriesThatAScriptOverwroteLeaveTheHostRunning) {
    const std::string file = logDirectory.WriteFile("run.lua", "fileRan = true");
    const char* const wrongValues[] = {"io.stdout", "lightKey", "print", "42", "{}", "nil"};
    for (const char* wrong : wrongValues) {
        SCOPED_TRACE(wrong);
        ASSERT_EQ(RunLua("cfg = { speed = 2 } id = RegisterLuaTick(function() end, 0)"), "");
        EXPECT_EQ(host->GetNumber("cfg", "speed"), 2);  // the lookup's function is stored now
        log.lines.clear();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();  // the consoles' prompts
        ASSERT_EQ(RunLua(std::string("local registry = debug.getregistry()\n"
                                     "local keys = {}\n"
                                     "for key, value in pairs(registry) do\n"
                                     "  keys[#keys + 1] = key\n"
                                     "  if type(key) == 'userdata' then lightKey = key end\n"
                                     "  if type(value) == 'function' then pcall(value, io.stdout, registry) end\n"
                                     "end\n"
                                     "local wrong = ") +
                         wrong +
                         "\n"
                         "for _, key in ipairs(keys) do\n"
                         "  if type(key) ~= 'string' or key:find('^Orvane') then registry[key] = wrong end\n"
                         "end\n"),
                  "");
        host->DoString("stringRan = true");
        host->DoString("error('raised with the registry overwritten')");
        host->DoString("adb()");
        EXPECT_EQ(host->DoFile(file.c_str()), 0);
        EXPECT_EQ(host->GetNumber("cfg", "speed"), 2);
        std::string text;
        host->GetString("cfg", "speed", text);
        EXPECT_EQ(text, "2");
        host->GetBool("cfg", "speed");
        host->AddSearchPath("more/?.lua");
        GetTickMgr()->Update(0);
        std::stringstream stack;
        host->DumpStack(&stack);
        Qel::SetErrorObserver(host, QuietObserver, nullptr);
        luaL_loadstring(L, "error('raised in the game's own call')");
        EXPECT_EQ(Qel::ProtectedCall(host, L, 0, 0), LUA_ERRRUN);
        lua_settop(L, 0);
        Qel::SetErrorObserver(host, nullptr, nullptr);
        lua_gc(L, LUA_GCCOLLECT, 0);
        testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(lua_gettop(L), 0);
        EXPECT_EQ(Eval("stringRan and fileRan"), "true");
        // The tick is still this VM's, whatever a script did to the registry.
        for (const std::string& line : log.lines) EXPECT_EQ(line.find("dropped"), std::string::npos) << line;
        ASSERT_EQ(RunLua("UnRegisterLuaTick(id)"), "");
        RebuildHost();
        ASSERT_NE(host, nullptr);
    }
}

TEST_F(HostTest, DumpStackWorksWithoutADebugger) {
    std::stringstream stream;
    lua_pushboolean(L, 1);
    host->DumpStack(&stream);
    lua_pop(L, 1);
    EXPECT_EQ(stream.str(), "true ; \n");
}

TEST(HostLifecycleDeathTest, ReleasedFromAStaticDestructorItStillReadsPackedFilesAndLogs) {
    OrvaneTest::TempDir directory;
    const std::string archive = directory.path() + "/late.zip";
    ASSERT_TRUE(OrvaneTest::WriteZip(archive, {{"late.lua", "return 'late'"}}));
    EXPECT_EXIT(RunGameReleasedAtExit(archive, directory.path()), testing::ExitedWithCode(0),
                "finalizer read: late\nreleased at exit");
}

using HostDeathTest = HostTest;

TEST_F(HostDeathTest, AnUnprotectedErrorEndsTheProcessThroughThePanicFunction) {
    EXPECT_EXIT(
        {
            lua_pushstring(L, "boom");
            lua_error(L);
        },
        testing::ExitedWithCode(EXIT_FAILURE), "PANIC: unprotected error in call to Lua API \\(boom\\)");
}

}  // namespace
