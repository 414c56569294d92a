// Fuzz target: console command lines typed at a stopped script. The input is
// the console's input, line by line, through its read/write seam; the script
// (one chunk from a string, one module from a mounted archive) stops at
// adb() and is run again while lines are left. What the console writes is
// read and dropped. Checked: no crash, no sanitizer report, and the stack
// top after each run.
//
// The console is a developer's tool that runs the Lua they type, so two kinds
// of line are set aside, being a script's doing rather than the console's:
// quit (it ends the process) and Lua that loops or builds functions. The
// state also loses the functions that reach the file system, other programs
// or unbounded memory.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "debugger/console_io.h"
#include "fuzz_support.h"
#include "orvane/Orvane.h"
#include "orvane/common/packed_archives.h"
#include "support/zip_writer.h"

namespace {

using OrvaneFuzz::HostState;

const char* const kModule =
    "local Actor = {}\n"
    "Actor.__index = Actor\n"
    "function Actor.new(name, hp)\n"
    "  return setmetatable({name = name, hp = hp, tags = {'a', 'b'}}, Actor)\n"
    "end\n"
    "function Actor:hit(damage)\n"
    "  local before = self.hp\n"
    "  self.hp = self.hp - damage\n"
    "  return before - self.hp\n"
    "end\n"
    "return Actor\n";

const char* const kScript =
    "local Actor = OrvaneLoadFile('game/actor.lua')()\n"
    "local hero = Actor.new('hero', 10)\n"
    "local function step(n)\n"
    "  local total = 0\n"
    "  for i = 1, n do total = total + hero:hit(i) end\n"
    "  return total\n"
    "end\n"
    "local co = coroutine.create(function(x) local y = coroutine.yield(x + 1) return y end)\n"
    "coroutine.resume(co, 1)\n"
    "adb()\n"
    "local result = step(3)\n"
    "local text = tostring(result) .. hero.name\n"
    "coroutine.resume(co, text)\n"
    "step(2)\n";

constexpr int kMostRuns = 4;

// The functions a typed expression could use to leave the process's own
// memory: files, programs, libraries, code from strings, huge strings.
const char* const kSandboxChunk =
    "os = nil io = nil loadstring = nil load = nil dofile = nil loadfile = nil\n"
    "require = nil string.rep = nil package.loadlib = nil package.cpath = ''\n"
    "package.path = '?'\n";

void SetUp() {
    static const bool done = [] {
        lua_State* L = HostState();
        const std::string archive = OrvaneFuzz::ScratchDirectory() + "/game.zip";
        FUZZ_CHECK(OrvaneTest::WriteZip(archive, {{"game/actor.lua", kModule}}));
        std::string error;
        FUZZ_CHECK(Qel::CPackedArchives::Mount(archive.c_str(), error));
        OrvaneFuzz::Host()->UsePackedFiles();
        FUZZ_CHECK(luaL_loadstring(L, kSandboxChunk) == 0 && lua_pcall(L, 0, 0, 0) == 0);
        return true;
    }();
    (void)done;
}

// The input's lines, as fgets would read them from a file holding it.
class ScriptedInput {
public:
    ScriptedInput(const std::uint8_t* data, std::size_t size)
        : text(reinterpret_cast<const char*>(data), size) {}
    bool empty() const { return cursor >= text.size(); }

    static bool ReadLine(void* context, char* buffer, int size) {
        return static_cast<ScriptedInput*>(context)->Read(buffer, size);
    }

private:
    bool Read(char* buffer, int size) {
        if (size < 2 || empty()) return false;
        std::size_t end = text.find('\n', cursor);
        end = end == std::string::npos ? text.size() : end + 1;
        const std::size_t length = std::min(end - cursor, static_cast<std::size_t>(size - 1));
        std::string line = text.substr(cursor, length);
        cursor += length;
        if (SetAside(line.c_str())) line = "\n";  // the console reads up to a NUL
        std::memcpy(buffer, line.c_str(), line.size() + 1);  // may hold a NUL: as fgets
        return true;
    }

    static bool SetAside(const std::string& line) {
        const std::size_t start = line.find_first_not_of(" \t");
        if (start != std::string::npos) {
            const std::string word = line.substr(start, line.find_first_of(" \t\n", start) - start);
            if (word == "q" || word == "quit" || word == "exit") return true;
        }
        for (const char* keyword : {"while", "repeat", "for", "function"})
            if (line.find(keyword) != std::string::npos) return true;
        return false;
    }

    std::string text;
    std::size_t cursor = 0;
};

void Write(void*, Qel::ConsoleStream stream, const char* text, std::size_t length) {
    OrvaneFuzz::DiscardConsoleText(stream, text, length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    SetUp();
    lua_State* L = HostState();
    ScriptedInput input(data, size);
    const Qel::ConsoleIo io = {ScriptedInput::ReadLine, Write, &input};
    Qel::SetConsoleIo(&io);
    for (int run = 0; run < kMostRuns && (run == 0 || !input.empty()); ++run) {
        OrvaneFuzz::Host()->DoString(kScript);
        FUZZ_CHECK(lua_gettop(L) == 0);
    }
    OrvaneFuzz::InstallSilentConsole();
    lua_sethook(L, nullptr, 0, 0);  // no step armed for the next input
    return 0;
}
