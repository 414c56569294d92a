// The fuzz targets' shared host and scratch directory. The host is built once
// per process and kept: building one per input would cost more than the
// input itself.
#include "fuzz_support.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <stdlib.h>  // mkdtemp: the fuzz targets are built for Linux only

#include "orvane/Orvane.h"
#include "debugger/console_io.h"
#include "orvane/common/log_name.h"

namespace OrvaneFuzz {

namespace {

// Held as a function-local static in ScratchDirectory, so the directory is made on first use and
// removed when static objects are destroyed at a normal exit.
class Scratch {
public:
    Scratch() {
        std::error_code error;
        std::string pattern =
            (std::filesystem::temp_directory_path(error) / "orvane-fuzz-XXXXXX").string();
        // mkdtemp replaces the six X's in place, so it needs the string's own writable buffer;
        // afterwards pattern holds the real path.
        FUZZ_CHECK(::mkdtemp(&pattern[0]) != nullptr);
        directory = pattern;
    }
    ~Scratch() {
        // With an error_code, remove_all reports a failed removal there instead of throwing out of
        // the destructor.
        std::error_code error;
        std::filesystem::remove_all(directory, error);
    }
    std::string directory;
};

bool ReadNoLine(void*, char*, int) { return false; }

// Reads what it is given, so that a write past the text shows.
void DiscardText(void*, Qel::ConsoleStream, const char* text, std::size_t length) {
    // volatile obliges the compiler to keep the reads, although the sum is never used.
    volatile unsigned char sum = 0;
    for (std::size_t i = 0; i < length; ++i) sum = static_cast<unsigned char>(sum + text[i]);
}

}  // namespace

void InstallSilentConsole() {
    static const Qel::ConsoleIo silent = {ReadNoLine, DiscardText, nullptr};
    Qel::SetConsoleIo(&silent);
}

void DiscardConsoleText(Qel::ConsoleStream stream, const char* text, std::size_t length) {
    DiscardText(nullptr, stream, text, length);
}

void CheckFailed(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", file, line, condition);
    // abort skips static destructors, so the scratch directory of a failed run stays on disk.
    std::abort();
}

const std::string& ScratchDirectory() {
    static const Scratch scratch;
    return scratch.directory;
}

// An existing file of that name is truncated. The stream closes on return, so the bytes are
// flushed before the caller opens the path.
std::string WriteScratchFile(const std::string& name, const void* bytes, std::size_t size) {
    const std::string path = ScratchDirectory() + "/" + name;
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    FUZZ_CHECK(file.good());
    return path;
}

Qel::IOrvane* Host() {
    // The initializer runs once, and the console and log name are set before GetOrvaneSingleton is
    // called. The pointer is never refreshed: a target that releases the singleton must ask
    // GetOrvaneSingleton for the new host.
    static Qel::IOrvane* const host = [] {
        // Lua's own debug console (ldb) and io.read read standard input.
        FUZZ_CHECK(std::freopen("/dev/null", "r", stdin) != nullptr);
        InstallSilentConsole();
        Qel::CLogName::GetSingletonPtr()->SetLogName(ScratchDirectory());
        Qel::IOrvane* built = GetOrvaneSingleton();
        FUZZ_CHECK(built != nullptr);
        built->SetDebugMode(true);
        return built;
    }();
    return host;
}

lua_State* HostState() { return Host()->GetLuaState(); }

ValuePalette LoadValuePalette(lua_State* L, const char* chunk, lua_CFunction argument) {
    const int top = lua_gettop(L);
    const bool loaded = luaL_loadstring(L, chunk) == 0;
    if (loaded && argument != nullptr) lua_pushcfunction(L, argument);
    // If loading failed, the short circuit skips the call and leaves the error message on top for
    // the report below.
    if (!loaded || lua_pcall(L, argument != nullptr ? 1 : 0, 1, 0) != 0 || !lua_istable(L, -1)) {
        std::fprintf(stderr, "palette chunk: %s\n", lua_tostring(L, -1));
        FUZZ_CHECK(false);
    }
    ValuePalette palette;
    // The size must be read first, because luaL_ref pops the table.
    palette.size = static_cast<int>(lua_objlen(L, -1));
    palette.ref = luaL_ref(L, LUA_REGISTRYINDEX);
    FUZZ_CHECK(lua_gettop(L) == top);
    return palette;
}

void PushPaletteValue(lua_State* L, const ValuePalette& palette, FuzzedDataProvider& input) {
    // With size 3 the pick runs from 0 to 5: 0 to 2 take table entries 1 to 3, 3 gives nil, 4 a
    // string and 5 a number.
    const int pick = input.ConsumeIntegralInRange(0, palette.size + 2);
    if (pick < palette.size) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, palette.ref);
        lua_rawgeti(L, -1, pick + 1);
        // Drops the table from under the value, so this branch also pushes exactly one value.
        lua_remove(L, -2);
    } else if (pick == palette.size) {
        lua_pushnil(L);
    } else if (pick == palette.size + 1) {
        const std::string text = input.ConsumeRandomLengthString(64);
        lua_pushlstring(L, text.data(), text.size());
    } else {
        lua_pushnumber(L, input.ConsumeFloatingPoint<double>());
    }
}

}  // namespace OrvaneFuzz
