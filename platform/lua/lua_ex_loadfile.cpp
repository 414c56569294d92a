// luaex_loadfile: the contract of luaL_loadfile, reading through the
// installed file callback set instead of the C runtime. No C++ object with a
// destructor lives in these frames: lua_load may raise (out of memory).
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "lua/lua_ex.h"

extern "C" {
#include <lauxlib.h>
}

namespace {

struct ChunkSource {
    void* handle;            // a luaex handle, or standard input
    bool fromStdin;
    bool readFailed;
    bool feedNewline;        // a skipped '#' line still counts as line 1
    int pendingByte;         // the byte read ahead to detect '#' or ESC, or EOF
    char buffer[LUAL_BUFFERSIZE];
};

int ReadByte(ChunkSource& source) {
    if (source.fromStdin) return std::getc(stdin);
    return luaex_getc(source.handle);
}

size_t ReadBlock(ChunkSource& source) {
    if (source.fromStdin) {
        const size_t count = std::fread(source.buffer, 1, sizeof source.buffer, stdin);
        if (count == 0 && std::ferror(stdin)) source.readFailed = true;
        return count;
    }
    const size_t count = luaex_fread(source.buffer, 1, sizeof source.buffer, source.handle);
    if (count == 0 && luaex_ferror(source.handle)) source.readFailed = true;
    return count;
}

const char* ReadChunkPiece(lua_State*, void* data, size_t* size) {
    ChunkSource& source = *static_cast<ChunkSource*>(data);
    if (source.feedNewline) {
        source.feedNewline = false;
        *size = 1;
        return "\n";
    }
    if (source.pendingByte != EOF) {
        source.buffer[0] = static_cast<char>(source.pendingByte);
        source.pendingByte = EOF;
        *size = 1;
        return source.buffer;
    }
    *size = ReadBlock(source);
    return *size > 0 ? source.buffer : nullptr;
}

// Replaces the chunk name at nameIndex by "cannot WHAT NAME: REASON".
int FileError(lua_State* L, const char* what, int nameIndex, int savedErrno) {
    const char* fileName = lua_tostring(L, nameIndex) + 1;  // skip '@'
    lua_pushfstring(L, "cannot %s %s: %s", what, fileName, std::strerror(savedErrno));
    lua_remove(L, nameIndex);
    return LUA_ERRFILE;
}

void CloseSource(ChunkSource& source) {
    if (!source.fromStdin) luaex_fclose(source.handle);
}

}  // namespace

int luaex_tryloadfile(lua_State* L, const char* fileName, int* openError) {
    *openError = 0;
    ChunkSource source;
    source.fromStdin = fileName == nullptr;
    source.readFailed = false;
    source.feedNewline = false;
    source.handle = nullptr;
    const int nameIndex = lua_gettop(L) + 1;
    if (source.fromStdin) {
        lua_pushliteral(L, "=stdin");
    } else {
        lua_pushfstring(L, "@%s", fileName);
        errno = 0;
        // Always binary: the lexer takes "\r\n" as one line end, and
        // precompiled chunks need the raw bytes.
        source.handle = luaex_fopen(fileName, "rb");
        if (source.handle == nullptr) {
            *openError = errno != 0 ? errno : ENOENT;
            return FileError(L, "open", nameIndex, *openError);
        }
    }
    int first = ReadByte(source);
    if (first == '#') {  // an executable script's "#!" line
        source.feedNewline = true;
        do first = ReadByte(source);
        while (first != EOF && first != '\n');
        if (first == '\n') first = ReadByte(source);
    }
    if (first == LUA_SIGNATURE[0]) source.feedNewline = false;  // precompiled chunk
    source.pendingByte = first;
    const int status = lua_load(L, ReadChunkPiece, &source, lua_tostring(L, nameIndex));
    const bool readFailed = source.readFailed;
    const int savedErrno = errno;
    CloseSource(source);
    if (readFailed) {
        lua_settop(L, nameIndex);  // drop what lua_load left
        return FileError(L, "read", nameIndex, savedErrno);
    }
    lua_remove(L, nameIndex);
    return status;
}

int luaex_loadfile(lua_State* L, const char* fileName) {
    int openError;
    return luaex_tryloadfile(L, fileName, &openError);
}
