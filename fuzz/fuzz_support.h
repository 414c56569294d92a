// What the fuzz targets share: one quiet host for the whole fuzzing process,
// a scratch directory, and checks that end the run on a broken property.
// A finding must stop libFuzzer, so a failed check aborts: it never returns.
#pragma once

#include <cstddef>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

namespace Qel {
class IOrvane;
enum class ConsoleStream;
}

namespace OrvaneFuzz {

// Fails the run with what was expected when condition is false.
#define FUZZ_CHECK(condition) \
    ((condition) ? (void)0 : ::OrvaneFuzz::CheckFailed(#condition, __FILE__, __LINE__))
[[noreturn]] void CheckFailed(const char* condition, const char* file, int line);

// A directory of this process's own for scratch files (an archive under test,
// the log), removed when the process ends normally.
const std::string& ScratchDirectory();

// Writes bytes to ScratchDirectory()/name and returns the full path.
std::string WriteScratchFile(const std::string& name, const void* bytes, std::size_t size);

// The process's host, built on first use, in debug mode with a console that
// finds its input empty and writes nowhere: a script error or adb() returns
// at once instead of waiting for a person. Its log goes to the scratch
// directory.
Qel::IOrvane* Host();
lua_State* HostState();

// Puts the console's ends back to no input and no output.
void InstallSilentConsole();
// Reads text as a console write does, and drops it.
void DiscardConsoleText(Qel::ConsoleStream stream, const char* text, std::size_t length);

// Values of every kind for a target's calls: the table that a chunk of the
// target's returns, kept in the registry of the VM it was made in.
struct ValuePalette {
    int ref = LUA_NOREF;
    int size = 0;
};

// Runs chunk on L (with argument, when not null, as its one argument) and
// keeps the table it returns; a chunk that fails ends the run.
ValuePalette LoadValuePalette(lua_State* L, const char* chunk, lua_CFunction argument = nullptr);

// Pushes a palette value, nil, a string or a number, as the input picks.
void PushPaletteValue(lua_State* L, const ValuePalette& palette, FuzzedDataProvider& input);

}  // namespace OrvaneFuzz
