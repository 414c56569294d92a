// The two file access modes: plain files of the file system (names in UTF-8)
// and files packed in the archives mounted with the utility library. A switch
// installs the callback set that the Lua runtime extensions read every script
// file through, for the whole process.
#include "services/file_access.h"

#include <cassert>

#include "common/read_file.h"
#include "lua/lua_ex.h"
#include "os/os.h"

namespace Qel {

namespace {

CReadFile* AsReader(void* handle) { return static_cast<CReadFile*>(handle); }

}  // namespace

// Lua's loader calls these through C frames: nothing may be thrown.
void* PlainFileOpen(const char* name, const char* mode) {
    try {
        return Os::OpenFile(name, mode);
    } catch (...) {
        return nullptr;  // the name could not even be converted
    }
}

void* PackedFileOpen(const char* name, const char* /*mode*/) {
    return CReadFile::createReadFile(name, true);
}

int PackedFileSeek(void* handle, long offset, int whence) {
    assert(handle != nullptr);
    if (handle == nullptr) return 1;
    CReadFile* reader = AsReader(handle);
    bool moved;
    if (whence == 2) {
        const long length = reader->length();
        moved = offset >= 0 && offset <= length && reader->seek(length - offset, false);
    } else if (whence == 1) {
        moved = reader->seek(offset, true);
    } else {
        moved = reader->seek(offset, false);
    }
    return moved ? 0 : 1;
}

int PackedFileRead(void* buffer, std::size_t count, void* handle) {
    assert(handle != nullptr);
    if (handle == nullptr) return 0;
    return AsReader(handle)->read(buffer, count);
}

int PackedFileClose(void* handle) {
    assert(handle != nullptr);
    if (handle != nullptr) AsReader(handle)->close();
    return 0;
}

long PackedFileTell(void* handle) {
    assert(handle != nullptr);
    if (handle == nullptr) return -1;
    return AsReader(handle)->tell();
}

long PackedFileSize(void* handle) {
    assert(handle != nullptr);
    if (handle == nullptr) return -1;
    return AsReader(handle)->length();
}

void InstallPackedFileAccess() {
    luaex_setiofunc(PackedFileOpen, PackedFileSeek, PackedFileRead, PackedFileClose,
                    PackedFileTell, PackedFileSize);
}

bool PackedFilesInstalled() { return luaex_getiofunc().open == PackedFileOpen; }

void InstallPlainFileAccess() {
    // The runtime's stdio does the rest on the FILE* that open returns.
    luaex_setiofunc(PlainFileOpen, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace Qel
