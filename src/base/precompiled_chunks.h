// Whether a chunk that a script hands over as a string may be precompiled.
// Lua 5.1 runs precompiled code without checking it, so a damaged or crafted
// one can make the VM read and write memory it must not. Files are the
// game's own code and load either way; strings may carry anything (a save,
// a message from a server, a mod's text), so they load as source only,
// unless the host allows more. Knows nothing of the subsystems.
#pragma once

#include <cstddef>

extern "C" {
#include <lua.h>
}

namespace Qel {

// Process-wide; off until a host allows them, kept across hosts.
void AllowPrecompiledStrings(bool allowed);
bool ArePrecompiledStringsAllowed();

// Whether text starts as every precompiled chunk does (LUA_SIGNATURE's
// first byte, which no source text starts with).
inline bool LooksPrecompiled(const char* text, std::size_t size) {
    return size > 0 && text[0] == LUA_SIGNATURE[0];
}

// The message of a refused chunk, as loadstring and load return it.
extern const char* const kPrecompiledStringRefused;

}  // namespace Qel
