// The allocation-failure sweep: a small script file and a chunk that touch
// most of what the library offers scripts are run again and again with the n-th allocation
// failing, for every n until a run completes with no failure left to
// happen. Each run must either complete or report "not enough memory"; none
// may crash, abort or let an exception out. Leaks show in the sanitizer
// build. Two allocators fail in turn: the VM's (the Lua allocator function,
// wrapped) and the process's (failing_allocations.h).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>

extern "C" {
#include <lua.h>
}

#include "failing_allocations.h"
#include "failing_lua_allocator.h"
#include "orvane/Orvane.h"
#include "orvane/common/log_manager.h"
#include "orvane/common/log_name.h"
#include "orvane/common/packed_archives.h"
#include "orvane/common/tick_mgr.h"
#include "lua/lua_ex.h"
#include "support/temp_dir.h"
#include "support/zip_writer.h"

namespace {

const char* const kMemoryMessage = "not enough memory";

// Run with DoFile from the scripts folder; sets filed.
const char* const kMainFile =
    "local util = require('util')\n"
    "filed = util.twice(assert(OrvaneLoadFile('util'))().twice(1)) == 4\n";
const char* const kModuleFile =
    "local M = {}\n"
    "function M.twice(x) return x * 2 end\n"
    "return M\n";

// Sets completed and, from its tick, ticked; tracks allocations and takes a
// heap snapshot on the way.
const char* const kScript =
    "local heap = require('orvane.heap')\n"
    "heap.track(true)\n"
    "local parts = {}\n"
    "for i = 1, 12 do parts[#parts + 1] = string.format('%d:%s', i, string.rep('x', i)) end\n"
    "local text = table.concat(parts, ',')\n"
    "local caught = pcall(error, {text})\n"
    "local co = coroutine.wrap(function(a) local b = coroutine.yield(a .. '!') return b * 2 end)\n"
    "co('in') co(21)\n"
    "assert(EngineExport.utf8strlen('\\228\\184\\173\\230\\150\\135') == 2)\n"
    "assert(loadstring('return ...'))(text)\n"
    "local chunk, message = OrvaneLoadFile('absent')\n"
    "local holder = newproxy(true)\n"
    "getmetatable(holder).__gc = function() end\n"
    "local id\n"
    "id = RegisterLuaTickEx(function() ticked = true UnRegisterLuaTick(id) end, 0, 'sweep')\n"
    "if heap.snapshot() then assert(heap.summary()) end\n"
    "heap.track(false)\n"
    "completed = true\n";

// Notes whether a log line carried the memory message, allocating nothing:
// it runs while the process's allocations fail.
class MemoryMessageListener : public Qel::CLogListener {
public:
    MemoryMessageListener() { Qel::CLogManager::GetSingleton().addListener(this); }
    ~MemoryMessageListener() override { Qel::CLogManager::GetSingleton().removeListener(this); }
    void messageLogged(const std::string& message, Qel::ELogMessageLevel, bool,
                       const std::string&) override {
        if (std::strstr(message.c_str(), kMemoryMessage) != nullptr) seen = true;
    }
    bool seen = false;
};

bool GlobalIsTrue(lua_State* L, const char* name) {
    lua_getglobal(L, name);
    const bool value = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    return value;
}

// Where the scripts are, made before any allocation fails: a folder of the
// file system, or a mounted archive.
struct ScriptPaths {
    bool packed;
    std::string searchPath;  // folder/?.lua, or ?.lua in the archive
    std::string mainFile;    // folder/main.lua, or main.lua
};

// Runs the file (its module found along the search path) and the script,
// and fires the script's tick.
void RunScript(Qel::IOrvane* host, const ScriptPaths& paths) {
    if (paths.packed) {
        host->UsePackedFiles();
    } else {
        host->UsePlainFiles();
    }
    host->AddSearchPath(paths.searchPath.c_str());
    host->DoFile(paths.mainFile.c_str());
    host->DoString(kScript);
    GetTickMgr()->Update(0);
}

// The files the process has open where the system lists them (Linux), else -1.
int OpenFileCount() {
#if defined(__linux__)
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count;
#else
    return -1;
#endif
}

bool RunCompleted(lua_State* L) {
    return GlobalIsTrue(L, "filed") && GlobalIsTrue(L, "completed") && GlobalIsTrue(L, "ticked");
}

// RunCompleted for lua_cpcall, into the bool its light userdata points at.
int ReadCompleted(lua_State* L) {
    *static_cast<bool*>(lua_touserdata(L, 1)) = RunCompleted(L);
    return 0;
}

// A script error would open the console: give it no input. The log goes to
// a directory of the test's own.
class AllocFailureSweepTest : public ::testing::Test {
protected:
    void SetUp() override {
#if defined(_WIN32)
        ASSERT_NE(std::freopen("NUL", "r", stdin), nullptr);
#else
        ASSERT_NE(std::freopen("/dev/null", "r", stdin), nullptr);
#endif
        previousLogName = Qel::CLogName::GetSingletonPtr()->GetLogName();
        Qel::CLogName::GetSingletonPtr()->SetLogName(logDirectory.path());
        plain.packed = false;
        plain.mainFile = scripts.WriteFile("main.lua", kMainFile);
        scripts.WriteFile("util.lua", kModuleFile);
        plain.searchPath = scripts.path() + "/?.lua";
        const std::string archive = scripts.path() + "/scripts.zip";
        ASSERT_TRUE(OrvaneTest::WriteZip(archive, {{"main.lua", kMainFile}, {"util.lua", kModuleFile}}));
        std::string error;
        ASSERT_TRUE(Qel::CPackedArchives::Mount(archive.c_str(), error)) << error;
        packed = {true, "?.lua", "main.lua"};
    }
    void TearDown() override {
        ReleaseOrvaneSingleton();
        Qel::CPackedArchives::UnmountAll();
        luaex_setiofunc(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        Qel::CLogName::GetSingletonPtr()->SetLogName(previousLogName);
    }

    OrvaneTest::TempDir logDirectory;
    OrvaneTest::TempDir scripts;
    ScriptPaths plain;
    ScriptPaths packed;
    std::string previousLogName;
};

using OrvaneTest::FailingLuaAllocator;

// The scripts from the file system or from an archive; the n-th allocation
// failing, or every one from the n-th on.
struct SweepCase {
    bool packed;
    bool persistent;
};
const SweepCase kSweepCases[] = {{false, false}, {false, true}, {true, false}, {true, true}};

std::string CaseName(const SweepCase& sweep) {
    return std::string(sweep.packed ? "packed files, " : "plain files, ") +
           (sweep.persistent ? "every allocation from the n-th on fails" : "the n-th allocation fails");
}

TEST_F(AllocFailureSweepTest, EachRunWithLuaAllocationsFailingCompletesOrReportsIt) {
    for (const SweepCase& sweep : kSweepCases) {
        SCOPED_TRACE(CaseName(sweep));
        const ScriptPaths& paths = sweep.packed ? packed : plain;
        long n = 1;
        for (;; ++n) {
            SCOPED_TRACE("n = " + std::to_string(n));
            Qel::IOrvane* host = GetOrvaneSingleton();
            ASSERT_NE(host, nullptr);
            lua_State* L = host->GetLuaState();
            MemoryMessageListener log;
            testing::internal::CaptureStdout();
            FailingLuaAllocator allocator(L, n, sweep.persistent);
            RunScript(host, paths);
            allocator.Restore();
            const std::string output = testing::internal::GetCapturedStdout();
            const bool completed = RunCompleted(L);
            EXPECT_EQ(lua_gettop(L), 0);
            ReleaseOrvaneSingleton();
            if (!allocator.failed) {
                EXPECT_TRUE(completed) << output;
                break;
            }
            // Reported: a chunk that could not be compiled is logged; a
            // memory error that ended the run is printed and logged; one that
            // reached the message handler as an ordinary error (rethrown by
            // coroutine.wrap, say) is printed with the console.
            const bool reported = log.seen || output.find(kMemoryMessage) != std::string::npos;
            EXPECT_TRUE(completed || reported) << output;
            if (HasFailure()) return;
        }
        RecordProperty(CaseName(sweep), static_cast<int>(n));
        EXPECT_GT(n, 50);  // the script did allocate along the way
    }
}

// How many process allocations a run makes at the least. Windows counts
// operator new alone, and the library allocates with malloc.
#if defined(_WIN32)
constexpr long kFewestProcessAllocations = 2;
#else
constexpr long kFewestProcessAllocations = 20;
#endif

// The sweep is worth only what it fails: operator new (the C++ runtime's and
// the library's containers), and on Linux malloc (the allocation policy,
// minizip, the C runtime), in the sanitizer build too, whose runtime brings
// an operator new of its own.
TEST_F(AllocFailureSweepTest, AnArmedFailureReachesOperatorNewAndMalloc) {
    struct Case { const char* label; bool (*allocate)(); };
    const Case cases[] = {
        {"operator new", [] {
             try {
                 delete new std::string(100, 'x');
                 return true;
             } catch (const std::bad_alloc&) {
                 return false;
             }
         }},
        {"nothrow new", [] {
             char* block = new (std::nothrow) char[64];
             delete[] block;
             return block != nullptr;
         }},
#if !defined(_WIN32)
        {"malloc", [] {
             void* block = std::malloc(64);
             std::free(block);
             return block != nullptr;
         }},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        OrvaneTest::FailNthProcessAllocation(1, false);
        const bool allocated = c.allocate();
        EXPECT_TRUE(OrvaneTest::StopFailingProcessAllocations());
        EXPECT_FALSE(allocated);
    }
}

// The process's allocations fail from before the host is built: building it
// may fail (no host), a log line may be skipped, a script may fail with the
// memory error; nothing may end the process or throw, and once allocations
// succeed again a host is built and runs the script to its end.
TEST_F(AllocFailureSweepTest, EachRunWithProcessAllocationsFailingEndsCleanly) {
    for (const SweepCase& sweep : kSweepCases) {
        SCOPED_TRACE(CaseName(sweep));
        const ScriptPaths& paths = sweep.packed ? packed : plain;
        long n = 1;
        for (;; ++n) {
            SCOPED_TRACE("n = " + std::to_string(n));
            bool threw = false;
            bool completed = false;
            testing::internal::CaptureStdout();
            OrvaneTest::FailNthProcessAllocation(n, sweep.persistent);
            try {
                Qel::IOrvane* host = GetOrvaneSingleton();
                if (host != nullptr) {
                    RunScript(host, paths);
                    // Reading a global makes its name, which may fail here:
                    // read them protected.
                    lua_cpcall(host->GetLuaState(), ReadCompleted, &completed);
                }
                ReleaseOrvaneSingleton();
            } catch (...) {
                threw = true;
            }
            const bool failed = OrvaneTest::StopFailingProcessAllocations();
            const std::string output = testing::internal::GetCapturedStdout();
            EXPECT_FALSE(threw);
            if (!failed) {
                EXPECT_TRUE(completed) << output;
                break;
            }
            if (HasFailure()) return;
        }
        RecordProperty(CaseName(sweep), static_cast<int>(n));
        EXPECT_GE(n, kFewestProcessAllocations);
    }
}

// Mounting with the process's allocations failing mounts the archive or says
// that memory ran out (or says nothing, when not even the message could be
// made), and leaves no archive file open either way.
TEST_F(AllocFailureSweepTest, EachMountWithProcessAllocationsFailingMountsOrRunsOutOfMemory) {
#if defined(_WIN32)
    GTEST_SKIP() << "the utility library's DLL has its own operator new, which this program cannot fail";
#endif
    const std::string archive = scripts.path() + "/more.zip";
    ASSERT_TRUE(OrvaneTest::WriteZip(archive, {{"more.lua", kModuleFile}, {"util.lua", kModuleFile}}));
    const std::string outOfMemory = ": out of memory";
    for (const bool persistent : {false, true}) {
        SCOPED_TRACE(persistent ? "every allocation from the n-th on fails" : "the n-th allocation fails");
        long n = 1;
        for (;; ++n) {
            SCOPED_TRACE("n = " + std::to_string(n));
            const int openBefore = OpenFileCount();
            std::string error;
            OrvaneTest::FailNthProcessAllocation(n, persistent);
            const bool mounted = Qel::CPackedArchives::Mount(archive.c_str(), error);
            const bool failed = OrvaneTest::StopFailingProcessAllocations();
            if (mounted) Qel::CPackedArchives::Unmount(archive.c_str());
            EXPECT_EQ(OpenFileCount(), openBefore);
            if (!failed) {
                EXPECT_TRUE(mounted) << error;
                break;
            }
            if (!mounted) {
                EXPECT_TRUE(error.empty() || (error.size() > outOfMemory.size() &&
                                              error.compare(error.size() - outOfMemory.size(),
                                                            outOfMemory.size(), outOfMemory) == 0))
                    << error;
            }
            if (HasFailure()) return;
        }
        EXPECT_GE(n, kFewestProcessAllocations);
    }
}

}  // namespace
