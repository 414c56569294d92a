// Fuzz target: chunks as the host accepts them. The input's first byte picks
// a way in, the rest is the chunk: loadstring, load with a reader that hands
// the chunk over in pieces, a plain file through the loader, or an entry of
// a mounted archive. Strings are source only (a precompiled one must be
// refused with the host's message); files may be precompiled, but a
// precompiled file is the game's own code, which Lua 5.1 does not check, so
// such inputs are set aside here. Nothing compiled is run. Every function
// that compiles is dumped, loaded back from the dump (precompiled code the
// VM made itself) and dumped again, which must give the same bytes.
// Checked besides crashes: the results' contract and the stack top.
#include <cstdint>
#include <cstring>
#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "base/precompiled_chunks.h"
#include "fuzz_support.h"
#include "lua/lua_ex.h"
#include "orvane/Orvane.h"
#include "orvane/common/packed_archives.h"
#include "support/zip_writer.h"

namespace {

using OrvaneFuzz::HostState;

enum Way { kLoadstring, kLoad, kFile, kArchive, kWayCount };

// A file the loader would read as precompiled: its first byte, or the first
// byte after a first line that starts with '#', opens the signature.
bool FileLooksPrecompiled(const std::string& chunk) {
    std::size_t start = 0;
    if (!chunk.empty() && chunk[0] == '#') {
        start = chunk.find('\n');
        if (start == std::string::npos) return false;
        ++start;
    }
    return start < chunk.size() && chunk[start] == LUA_SIGNATURE[0];
}

// The reader of load: the chunk in pieces of a size the input chose.
struct Pieces {
    const std::string* chunk;
    std::size_t next = 0;
    std::size_t pieceSize;
};

int NextPiece(lua_State* L) {
    Pieces* pieces = static_cast<Pieces*>(lua_touserdata(L, lua_upvalueindex(1)));
    if (pieces->next >= pieces->chunk->size()) return 0;  /* nil: the end */
    const std::size_t size = std::min(pieces->pieceSize, pieces->chunk->size() - pieces->next);
    lua_pushlstring(L, pieces->chunk->data() + pieces->next, size);
    pieces->next += size;
    return 1;
}

// Pushes what the way made of chunk: a function, or nil and a message.
void Compile(lua_State* L, Way way, const std::string& chunk, std::size_t pieceSize) {
    switch (way) {
        case kLoadstring:
            lua_getglobal(L, "loadstring");
            lua_pushlstring(L, chunk.data(), chunk.size());
            FUZZ_CHECK(lua_pcall(L, 1, 2, 0) == 0);
            break;
        case kLoad: {
            Pieces pieces{&chunk, 0, pieceSize};
            lua_getglobal(L, "load");
            lua_pushlightuserdata(L, &pieces);
            lua_pushcclosure(L, NextPiece, 1);
            FUZZ_CHECK(lua_pcall(L, 1, 2, 0) == 0);
            break;
        }
        case kFile: {
            const std::string path = OrvaneFuzz::WriteScratchFile("chunk.lua", chunk.data(), chunk.size());
            if (luaex_loadfile(L, path.c_str()) != 0) lua_pushnil(L), lua_insert(L, -2);
            else lua_pushnil(L);
            break;
        }
        default: {
            const std::string path = OrvaneFuzz::ScratchDirectory() + "/chunk.zip";
            FUZZ_CHECK(OrvaneTest::WriteZip(path, {{"chunk.lua", chunk}}));
            std::string error;
            FUZZ_CHECK(Qel::CPackedArchives::Mount(path.c_str(), error));
            OrvaneFuzz::Host()->UsePackedFiles();
            if (luaex_loadfile(L, "chunk.lua") != 0) lua_pushnil(L), lua_insert(L, -2);
            else lua_pushnil(L);
            OrvaneFuzz::Host()->UsePlainFiles();
            FUZZ_CHECK(Qel::CPackedArchives::Unmount(path.c_str()));
        }
    }
}

// The dump of the function at the top, which stays; nil's dump is empty.
std::string Dump(lua_State* L) {
    lua_getglobal(L, "string");
    lua_getfield(L, -1, "dump");
    lua_pushvalue(L, -3);
    FUZZ_CHECK(lua_pcall(L, 1, 1, 0) == 0);
    std::size_t size = 0;
    const char* bytes = lua_tolstring(L, -1, &size);
    FUZZ_CHECK(bytes != nullptr);
    std::string dump(bytes, size);
    lua_pop(L, 2);  /* the dump, string */
    return dump;
}

// A function that compiled survives a dump and a load of the dump.
void CheckRoundTrip(lua_State* L) {
    const std::string dump = Dump(L);
    Qel::AllowPrecompiledStrings(true);
    const bool loaded = luaL_loadbuffer(L, dump.data(), dump.size(), "=dump") == 0;
    Qel::AllowPrecompiledStrings(false);
    FUZZ_CHECK(loaded);
    FUZZ_CHECK(Dump(L) == dump);
    lua_pop(L, 1);  /* the reloaded function */
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    lua_State* L = HostState();
    const Way way = static_cast<Way>(data[0] % kWayCount);
    const std::size_t pieceSize = data[0] / kWayCount + 1;
    const std::string chunk(reinterpret_cast<const char*>(data) + 1, size - 1);
    if ((way == kFile || way == kArchive) && FileLooksPrecompiled(chunk)) return 0;
    Compile(L, way, chunk, pieceSize);
    FUZZ_CHECK(lua_gettop(L) == 2);
    if (lua_isfunction(L, 1)) {
        FUZZ_CHECK(lua_isnil(L, 2));
        lua_pop(L, 1);
        CheckRoundTrip(L);
    } else {
        FUZZ_CHECK(lua_isnil(L, 1) && lua_isstring(L, 2));
        const bool refused = std::strcmp(lua_tostring(L, 2), Qel::kPrecompiledStringRefused) == 0;
        // A string that starts as precompiled chunks do is refused, whole.
        if ((way == kLoadstring || way == kLoad) && Qel::LooksPrecompiled(chunk.data(), chunk.size()))
            FUZZ_CHECK(refused);
        else
            FUZZ_CHECK(!refused);
    }
    lua_settop(L, 0);
    return 0;
}
