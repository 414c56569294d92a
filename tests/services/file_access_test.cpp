/*
 * Checks how scripts are opened and read in the two file modes, plain files on disk and packed
 * files from mounted zip archives. A switch installs a set of callbacks in lua_ex, and from then
 * on the host's DoFile, Lua's own loaders and direct luaex calls go through them. Tests often put
 * a file of the same name on disk and in an archive, with the temporary folder as current
 * directory, so that what is read tells which mode served it. Callbacks and mounts outlive a host,
 * so the fixture resets both after a test.
 */
#include "services/file_access.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

extern "C" {
#include <lauxlib.h>
}

#include "orvane/common/packed_archives.h"
#include "lua/lua_ex.h"
#include "support/host_fixture.h"
#include "support/zip_writer.h"
#include "texts/texts.h"

namespace {

using Qel::CPackedArchives;

// A host per test, with the file callbacks and the mounts put back after it:
// both are process-wide.
class FileAccessTest : public OrvaneTest::HostTest {
protected:
    void TearDown() override {
        // The base goes first, so whatever it still runs finds the callbacks and the mounted
        // archives in place.
        OrvaneTest::HostTest::TearDown();
        luaex_setiofunc(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        CPackedArchives::UnmountAll();
    }
    void MountEntries(const std::vector<OrvaneTest::ZipEntry>& entries) {
        // The count is raised before it is used, so a test's first archive is scripts1.zip; the
        // damaged-entry test relies on that name. A new number for each call keeps a later archive
        // from overwriting one that is mounted.
        const std::string path = files.path() + "/scripts" + std::to_string(++archiveCount) + ".zip";
        ASSERT_TRUE(OrvaneTest::WriteZip(path, entries));
        std::string error;
        ASSERT_TRUE(CPackedArchives::Mount(path.c_str(), error)) << error;
    }

    OrvaneTest::TempDir files;
    int archiveCount = 0;
};

// Makes a folder the current directory while it lives: relative script names
// then mean the same file in both modes.
class CurrentDirectory {
public:
    // The old directory is taken in the initializer, before the body changes it. The path is
    // UTF-8, hence u8path.
    explicit CurrentDirectory(const std::string& path) : previous(std::filesystem::current_path()) {
        std::filesystem::current_path(std::filesystem::u8path(path));
    }
    ~CurrentDirectory() { std::filesystem::current_path(previous); }

private:
    std::filesystem::path previous;
};

TEST_F(FileAccessTest, EachSwitchInstallsItsWholeCallbackSet) {
    // Packed mode brings all six callbacks, plain mode just its opener and five nulls. Plain
    // handles are still sized, read and closed through the luaex functions, as the tests further
    // down do.
    const luaex_IoFuncs packed = {Qel::PackedFileOpen, Qel::PackedFileSeek, Qel::PackedFileRead,
                                  Qel::PackedFileClose, Qel::PackedFileTell, Qel::PackedFileSize};
    const luaex_IoFuncs plain = {Qel::PlainFileOpen, nullptr, nullptr, nullptr, nullptr, nullptr};
    // All six pointers are compared, so a packed callback left behind by a switch to plain files
    // would show.
    auto same = [](const luaex_IoFuncs& a, const luaex_IoFuncs& b) {
        return a.open == b.open && a.seek == b.seek && a.read == b.read && a.close == b.close &&
               a.tell == b.tell && a.size == b.size;
    };
    host->UsePlainFiles();
    EXPECT_TRUE(same(luaex_getiofunc(), plain));
    host->UsePackedFiles();
    EXPECT_TRUE(same(luaex_getiofunc(), packed));
    // Choosing the mode that is already active must change nothing.
    host->UsePackedFiles();
    EXPECT_TRUE(same(luaex_getiofunc(), packed));
    host->UsePlainFiles();
    EXPECT_TRUE(same(luaex_getiofunc(), plain));
}

TEST_F(FileAccessTest, PackedFilesSeekTellAndReadAsTheListingNeeds) {
    const std::string text = "-- a script\nlocal x = 1\nreturn x\n";
    const long length = static_cast<long>(text.size());
    MountEntries({{"list.lua", text, false}});
    host->UsePackedFiles();
    // Both modes must give the same bytes and positions: packed text is not translated under "r".
    for (const char* mode : {"r", "rb"}) {
        SCOPED_TRACE(mode);
        void* handle = luaex_fopen("list.lua", mode);
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(luaex_fseek(handle, 0, SEEK_END), 0);
        EXPECT_EQ(luaex_ftell(handle), length);
        EXPECT_EQ(luaex_fsize(handle), length);
        EXPECT_EQ(luaex_fseek(handle, 0, SEEK_SET), 0);
        std::string bytes(text.size(), '\0');
        EXPECT_EQ(luaex_fread(&bytes[0], 1, bytes.size(), handle), text.size());
        EXPECT_EQ(bytes, text);
        // The read above took the whole text, so the next character is the end of the file.
        EXPECT_EQ(luaex_getc(handle), EOF);

        EXPECT_EQ(luaex_fseek(handle, 10, SEEK_END), 0);  // counts back from the end
        EXPECT_EQ(luaex_ftell(handle), length - 10);
        EXPECT_EQ(luaex_getc(handle), static_cast<unsigned char>(text[text.size() - 10]));
        // The text has 33 bytes. Ten back from the end is 23, reading one character moves to 24,
        // and three back from there is 21, which is length - 12.
        EXPECT_EQ(luaex_fseek(handle, -3, SEEK_CUR), 0);
        EXPECT_EQ(luaex_ftell(handle), length - 12);
        EXPECT_EQ(luaex_fseek(handle, 5, SEEK_SET), 0);
        EXPECT_EQ(luaex_ftell(handle), 5);

        // Failed seeks report 1 and leave the position.
        EXPECT_EQ(luaex_fseek(handle, -10, SEEK_END), 1);  // would be past the end
        // From position 5 in 33 bytes: 34 back from the end and 6 back from here would both be -1,
        // and 34 from the start is one past the end. The end itself, 33, is allowed, as the first
        // seek of this test shows.
        EXPECT_EQ(luaex_fseek(handle, length + 1, SEEK_END), 1);
        EXPECT_EQ(luaex_fseek(handle, -6, SEEK_CUR), 1);
        EXPECT_EQ(luaex_fseek(handle, length + 1, SEEK_SET), 1);
        EXPECT_EQ(luaex_ftell(handle), 5);
        EXPECT_EQ(luaex_fclose(handle), 0);
    }
    EXPECT_EQ(luaex_fopen("absent.lua", "rb"), nullptr);
}

// A null handle is a failed assertion: the process ends where asserts are on.
using FileAccessDeathTest = FileAccessTest;

// GoogleTest runs suites whose name ends in DeathTest before the others, because these tests start
// child processes.
TEST_F(FileAccessDeathTest, PackedCallbacksGoNoFurtherOnANullHandle) {
    char buffer[4];
#if defined(NDEBUG)
    // With asserts compiled out, each callback returns a fixed result instead of using the handle:
    // 1 from a seek, no bytes from a read, 0 from a close, and -1 as position or size.
    EXPECT_EQ(Qel::PackedFileSeek(nullptr, 0, SEEK_SET), 1);
    EXPECT_EQ(Qel::PackedFileRead(buffer, sizeof buffer, nullptr), 0);
    EXPECT_EQ(Qel::PackedFileClose(nullptr), 0);
    EXPECT_EQ(Qel::PackedFileTell(nullptr), -1);
    EXPECT_EQ(Qel::PackedFileSize(nullptr), -1);
#else
    // Each call runs in a child process that must die, and its error output must contain the text
    // of the asserted expression.
    EXPECT_DEATH(Qel::PackedFileSeek(nullptr, 0, SEEK_SET), "handle != nullptr");
    EXPECT_DEATH(Qel::PackedFileRead(buffer, sizeof buffer, nullptr), "handle != nullptr");
    EXPECT_DEATH(Qel::PackedFileClose(nullptr), "handle != nullptr");
    EXPECT_DEATH(Qel::PackedFileTell(nullptr), "handle != nullptr");
    EXPECT_DEATH(Qel::PackedFileSize(nullptr), "handle != nullptr");
#endif
}

TEST_F(FileAccessTest, PlainFilesWithANonAsciiFolderName) {
    const std::string script = files.WriteFile("\xe8\x84\x9a\xe6\x9c\xac/\xe4\xb8\xbb.lua",  // 脚本/主.lua
                                               "opened = 'plain'");
    host->UsePlainFiles();
    EXPECT_EQ(host->DoFile(script.c_str()), 0);
    EXPECT_EQ(Eval("opened"), "plain");
    void* handle = luaex_fopen(script.c_str(), "rb");
    ASSERT_NE(handle, nullptr);
    // The size is in bytes: opened = 'plain' has 16 characters, all of them ASCII.
    EXPECT_EQ(luaex_fsize(handle), 16);
    luaex_fclose(handle);
    // The folder exists and the file does not, so the error comes from the missing file and not
    // from the folder's name.
    EXPECT_EQ(host->DoFile((files.path() + "/\xe8\x84\x9a\xe6\x9c\xac/absent.lua").c_str()), LUA_ERRFILE);
}

// The modes a test switches between, by name.
void UseMode(Qel::IOrvane* host, const std::string& mode) {
    // Any name other than "plain" selects packed files.
    if (mode == "plain") {
        host->UsePlainFiles();
    } else {
        host->UsePackedFiles();
    }
}

// A file keeps the mode that opened it when the mode is switched while it is
// open: the other mode's callbacks would take its handle for one of theirs.
TEST_F(FileAccessTest, AnOpenFileStaysWithTheModeThatOpenedIt) {
    const std::string text = "return 'a script of some length'\n";
    const long length = static_cast<long>(text.size());
    // Disk and archive hold the same text, so the checks below are the same whichever mode opened
    // the file.
    files.WriteFile("kept.lua", text);
    MountEntries({{"kept.lua", text, false}});
    CurrentDirectory inFiles(files.path());
    for (const auto& [opening, switched] : {std::pair{"plain", "packed"}, std::pair{"packed", "plain"}}) {
        SCOPED_TRACE(std::string(opening) + ", then " + switched);
        UseMode(host, opening);
        void* handle = luaex_fopen("kept.lua", "rb");
        ASSERT_NE(handle, nullptr);
        UseMode(host, switched);
        EXPECT_EQ(luaex_fsize(handle), length);
        EXPECT_EQ(luaex_getc(handle), 'r');
        EXPECT_EQ(luaex_fseek(handle, 0, SEEK_END), 0);
        EXPECT_EQ(luaex_ftell(handle), length);
        // Seven bytes skip "return ", and the remaining read has to give the text from the quote
        // on. The seek also has to work after the position was at the end.
        EXPECT_EQ(luaex_fseek(handle, 7, SEEK_SET), 0);
        std::string rest(text.size() - 7, '\0');
        EXPECT_EQ(luaex_fread(&rest[0], 1, rest.size(), handle), rest.size());
        EXPECT_EQ(rest, text.substr(7));
        EXPECT_EQ(luaex_ferror(handle), 0);
        EXPECT_EQ(luaex_fclose(handle), 0);
    }
}

// SwitchMode('plain' or 'packed'): what a game's native binding that
// switches the mode does.
int SwitchMode(lua_State* L) {
    // A missing or unsuitable argument raises a Lua error here, before any switch.
    UseMode(GetOrvaneSingleton(), luaL_checkstring(L, 1));
    return 0;
}

// The same inside a load, where a finalizer can switch. Collections are made
// to run whole at every check (pause 0, no step limit); the first finalizer
// runs at the check before the file opens and leaves a second one for the
// check that starts the compiler, when the file is open and read from.
TEST_F(FileAccessTest, AFinalizerThatSwitchesTheModeInsideALoadLeavesTheFileToItsMode) {
    // The two contents differ, so the value the chunk returns names the mode its text came from.
    files.WriteFile("kept.lua", "return 'plain'");
    MountEntries({{"kept.lua", "return 'packed'", false}});
    CurrentDirectory inFiles(files.path());
    lua_register(L, "SwitchMode", SwitchMode);
    for (const auto& [opening, switched] : {std::pair{"plain", "packed"}, std::pair{"packed", "plain"}}) {
        SCOPED_TRACE(std::string(opening) + ", then " + switched);
        UseMode(host, opening);
        // newproxy(true) makes a userdata with a metatable of its own, which is how Lua code gets
        // a __gc finalizer. The proxy made by arm is garbage at once; its finalizer, first, leaves
        // another proxy whose finalizer, second, records the traceback and switches the mode. The
        // collector settings go back to 200 after the load, so that the rest runs at a normal
        // pace.
        ASSERT_EQ(RunLua(std::string("switchTo = '") + switched + "'\n" +
                         "switchedIn = nil\n"
                         "local function second()\n"
                         "  switchedIn = debug.traceback()\n"
                         "  SwitchMode(switchTo)\n"
                         "end\n"
                         "local function first() getmetatable(newproxy(true)).__gc = second end\n"
                         "local function arm() getmetatable(newproxy(true)).__gc = first end\n"
                         "collectgarbage('setpause', 0)\n"
                         "collectgarbage('setstepmul', 0)\n"
                         "collectgarbage('collect')\n"
                         "arm()\n"
                         "local chunk, message = loadfile('kept.lua')\n"
                         "collectgarbage('setpause', 200)\n"
                         "collectgarbage('setstepmul', 200)\n"
                         "read = chunk and chunk() or message\n"),
                  "");
        EXPECT_NE(Eval("switchedIn"), "nil");
        // The recorded traceback must name loadfile. Without this check the test could pass with a
        // switch that happened before or after the load.
        EXPECT_EQ(Eval("(switchedIn or ''):find(\"in function 'loadfile'\", 1, true) ~= nil"), "true")
            << Eval("switchedIn");
        EXPECT_EQ(Eval("read"), opening);
        // The switch itself took effect: the new mode's opener is installed for the next file,
        // though the open one was read to its end in the old mode.
        EXPECT_EQ(luaex_getiofunc().open, std::string(switched) == "plain" ? &Qel::PlainFileOpen : &Qel::PackedFileOpen);
    }
}

TEST_F(FileAccessTest, ScriptsFollowTheModeSwitchesBackAndForth) {
    files.WriteFile("which.lua", "which = 'plain'");
    MountEntries({{"which.lua", "which = 'packed'", false}});
    CurrentDirectory inFiles(files.path());
    // Through this template the loader asks for ./which.lua, while the archive's entry is
    // which.lua. Both names must reach the same entry.
    ASSERT_EQ(RunLua("package.path = './?.lua'"), "");
    const char* const sequence[] = {"plain", "packed", "plain", "packed"};
    for (const char* mode : sequence) {
        SCOPED_TRACE(mode);
        if (std::string(mode) == "plain") {
            host->UsePlainFiles();
        } else {
            host->UsePackedFiles();
        }
        EXPECT_EQ(host->DoFile("which.lua"), 0);
        EXPECT_EQ(Eval("which"), mode);
        // The global is cleared first, so a value left by the previous load cannot pass for a new
        // one.
        ASSERT_EQ(RunLua("which = nil; dofile('which.lua')"), "");
        EXPECT_EQ(Eval("which"), mode);
        ASSERT_EQ(RunLua("which = nil; OrvaneLoadFile('which')()"), "");
        EXPECT_EQ(Eval("which"), mode);
    }
}

TEST_F(FileAccessTest, RequireDofileLoadfileAndDoFileReadFromTheArchives) {
    // The result is 40 from the required module plus 2 from lib/run.lua. That file is asked for
    // with a backslash, which has to find the entry stored with a slash.
    MountEntries({{"main.lua",
                   "local thing = require('mod.thing')\n"
                   "result = thing.answer + dofile('lib\\\\run.lua')\n"
                   "source = debug.getinfo(loadfile('mod/thing.lua'), 'S').source\n"},
                  {"mod/thing.lua", "return { answer = 40 }", false},
                  {"lib/run.lua", "return 2", true}});
    host->UsePackedFiles();
    ASSERT_EQ(RunLua("package.path = './?.lua'"), "");
    EXPECT_EQ(host->DoFile("main.lua"), 0);
    EXPECT_EQ(Eval("result"), "42");
    // The chunk is named after the path given to loadfile, not after the archive it came from.
    EXPECT_EQ(Eval("source"), "@mod/thing.lua");
    EXPECT_EQ(Eval("package.loaded['mod.thing'].answer"), "40");
    EXPECT_TRUE(log.lines.empty());
    // A failed require lists the candidate as the template spells it, with its leading "./".
    EXPECT_EQ(Eval("select(2, pcall(require, 'absent')):find(\"no file './absent.lua'\", 1, true) ~= nil"), "true");
}

TEST_F(FileAccessTest, ADamagedEntryCannotBeOpenedAndTheSearchGoesOn) {
    MountEntries({{"a/x.lua", "found = 'a'", true}, {"b/x.lua", "found = 'b'", false}});
    // The same archive again, with a/x.lua's data damaged, mounted on top.
    const std::string path = files.path() + "/scripts1.zip";
    std::string bytes = OrvaneTest::ReadFileBytes(path);
    // Offset 9 is the letter between the quotes. The changed text has the same length and is still
    // valid Lua, so it is a check of the entry's data that refuses it, not the compiler.
    bytes[bytes.find("found = 'a'") + 9] = 'z';
    const std::string damaged = files.WriteFile("damaged.zip", bytes);
    std::string error;
    ASSERT_TRUE(CPackedArchives::Mount(damaged.c_str(), error)) << error;
    host->UsePackedFiles();

    // The first archive, mounted below, still holds an intact a/x.lua, yet the open fails: a
    // damaged entry on top is not replaced by an older one.
    EXPECT_EQ(host->DoFile("a/x.lua"), LUA_ERRFILE);
    ASSERT_EQ(log.lines.size(), 2u);  // the fixed failure line, then Lua's message
    EXPECT_EQ(log.lines[0], Qel::Texts::kDoFileNotFound);
    EXPECT_EQ(log.lines[1].rfind("cannot open a/x.lua", 0), 0u) << log.lines[1];
    EXPECT_EQ(Eval("select(2, loadfile('a/x.lua')):find('cannot open a/x.lua', 1, true) ~= nil"), "true");
    // A damaged file counts as one that does not open, so the search moves on to b/x.lua. A syntax
    // error would have ended it.
    ASSERT_EQ(RunLua("package.path = 'a/?.lua;b/?.lua'; OrvaneLoadFile('x')()"), "");
    EXPECT_EQ(Eval("found"), "b");
}

}  // namespace
