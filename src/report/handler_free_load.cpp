// load(func [, chunkname]) over lua_load with a reader that calls func under
// lua_pcall with no handler. A failed call cannot end the parse with its own
// error (lua_error would run the enclosing handler), so the reader ends the
// input instead, and whatever the parser made of the truncated text is
// dropped for the reader's error. A precompiled chunk is refused as
// loadstring refuses one (base/precompiled_chunks.h).
#include "report/handler_free_load.h"

#include "base/precompiled_chunks.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

namespace Qel {

namespace {

// Stack slots of load's frame.
constexpr int kReaderSlot = 1;
constexpr int kPieceSlot = 3;  // keeps the last piece alive while it is parsed
constexpr int kErrorSlot = 4;  // the reader's error, once there is one

enum class ReaderEnd { Input, Error, FullStack };

struct ReaderState {
    ReaderEnd end = ReaderEnd::Input;
    bool started = false;  // a piece with text was read
};

// A precompiled chunk is refused at its first piece, unless the host allows
// precompiled strings: the reader's error then ends the input.
const char* CheckFirstPiece(lua_State* L, ReaderState& state, size_t* size) {
    const char* piece = lua_tolstring(L, kPieceSlot, size);
    if (state.started || *size == 0) return piece;
    state.started = true;
    if (!LooksPrecompiled(piece, *size) || ArePrecompiledStringsAllowed()) return piece;
    lua_pushstring(L, kPrecompiledStringRefused);
    lua_replace(L, kErrorSlot);
    state.end = ReaderEnd::Error;
    return nullptr;
}

// As Lua 5.1's generic_reader, but a failing or wrong reader ends the input,
// leaving its error in kErrorSlot; so does a stack too full to call it. A
// memory error inside (Lua raises it past any handler) fails the load itself.
const char* ReadPiece(lua_State* L, void* data, size_t* size) {
    ReaderState& state = *static_cast<ReaderState*>(data);
    ReaderEnd& end = state.end;
    if (end != ReaderEnd::Input) return nullptr;
    if (!lua_checkstack(L, 2)) {
        end = ReaderEnd::FullStack;
        return nullptr;
    }
    lua_pushvalue(L, kReaderSlot);
    if (lua_pcall(L, 0, 1, 0) == 0) {
        if (lua_isnil(L, -1)) return nullptr;
        if (lua_isstring(L, -1)) {
            lua_replace(L, kPieceSlot);
            return CheckFirstPiece(L, state, size);
        }
        lua_pop(L, 1);
        luaL_where(L, 1);  /* where load was called, as luaL_error has it */
        lua_pushliteral(L, "reader function must return a string");
        lua_concat(L, 2);
    }
    lua_replace(L, kErrorSlot);
    end = ReaderEnd::Error;
    return nullptr;
}

int HandlerFreeLoad(lua_State* L) {
    const char* chunkName = luaL_optstring(L, 2, "=(load)");
    luaL_checktype(L, kReaderSlot, LUA_TFUNCTION);
    lua_settop(L, kErrorSlot);
    ReaderState state;
    const ReaderEnd& end = state.end;
    const int status = lua_load(L, ReadPiece, &state, chunkName);
    if (status == 0 && end == ReaderEnd::Input) return 1;  /* the chunk */
    lua_pushnil(L);
    if (end == ReaderEnd::Error) {
        lua_pushvalue(L, kErrorSlot);
    } else if (end == ReaderEnd::FullStack) {
        lua_pushliteral(L, "stack overflow (too many nested functions)");
    } else {
        lua_pushvalue(L, -2);  /* the load's own message */
    }
    return 2;
}

}  // namespace

void InstallHandlerFreeLoad(lua_State* L) {
    lua_pushcfunction(L, HandlerFreeLoad);
    lua_setfield(L, LUA_GLOBALSINDEX, "load");
}

}  // namespace Qel
