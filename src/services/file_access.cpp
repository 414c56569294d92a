// The two file access modes: plain files of the file system (names in UTF-8)
// and files packed in archives. A switch installs the callback set that the
// Lua runtime extensions read every script file through.
#include <cstdio>

#include "host/orvane.h"
#include "lua/lua_ex.h"
#include "os/os.h"

namespace Qel {

namespace {

void* PlainFileOpen(const char* name, const char* mode) { return Os::OpenFile(name, mode); }

}  // namespace

void COrvane::UsePlainFiles() {
    // The runtime's stdio does the rest on the FILE* that open returns.
    luaex_setiofunc(PlainFileOpen, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void COrvane::UsePackedFiles() {
    // Packed archives are not available in this build yet.
    LogLine("UsePackedFiles: packed files are not supported yet");
}

}  // namespace Qel
