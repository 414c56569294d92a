// require's searchers of native modules (package.loaders[3] and [4], the ones
// that read package.cpath), gated by the file access mode: a packed game's
// scripts come from its archives, and a module missing there must not load
// a library planted in the working directory or beside the game.
#pragma once

struct lua_State;

namespace Qel {

// Wraps L's native searchers so that they search only while native modules
// are allowed (see below); a searcher that does not search finds nothing and
// says so in require's message. Call after luaL_openlibs, in a protected
// call (it allocates); leaves the stack as it found it.
void GateNativeModuleSearchers(lua_State* L);

// Native modules are searched with plain files, and with packed files only
// once the host application allows them here (for games that ship native
// modules). Process-wide, like the file access mode; off at first.
void AllowNativeModulesWithPackedFiles(bool allowed);
bool NativeModulesAllowed();

}  // namespace Qel
