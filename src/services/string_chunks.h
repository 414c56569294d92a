// loadstring as scripts see it: the base library's, with precompiled chunks
// refused unless the host allows them (base/precompiled_chunks.h).
#pragma once

struct lua_State;

namespace Qel {

// Replaces the global loadstring; call after the standard libraries are
// opened. May raise a Lua memory error (call it protected).
void InstallStringChunkLoader(lua_State* L);

}  // namespace Qel
