// The process-wide file callback set and the stdio-shaped functions over it.
// A handle of these functions carries the set that opened it: the set may be
// switched while a file is open (a finalizer that runs inside a load can
// switch it), and only the callbacks that opened a file may read, move or
// close it. A null entry falls back to the C runtime on the FILE* that open
// returned.
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "lua/lua_ex.h"

namespace {

luaex_IoFuncs installed = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// What luaex_fopen hands out.
struct OpenedFile {
    luaex_IoFuncs funcs;  // the set installed when the file was opened
    void* handle;         // what its open returned
};

OpenedFile* AsOpened(void* handle) { return static_cast<OpenedFile*>(handle); }
std::FILE* AsFile(const OpenedFile* file) { return static_cast<std::FILE*>(file->handle); }

}  // namespace

int luaex_setiofunc(luaex_OpenFunc open, luaex_SeekFunc seek, luaex_ReadFunc read,
                    luaex_CloseFunc close, luaex_TellFunc tell, luaex_SizeFunc size) {
    installed = {open, seek, read, close, tell, size};
    return 0;
}

luaex_IoFuncs luaex_getiofunc() { return installed; }

void* luaex_fopen(const char* name, const char* mode) {
    if (name == nullptr || mode == nullptr) return nullptr;
    OpenedFile* file = static_cast<OpenedFile*>(std::malloc(sizeof(OpenedFile)));
    if (file == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    file->funcs = installed;
    file->handle = installed.open != nullptr ? installed.open(name, mode) : std::fopen(name, mode);
    if (file->handle == nullptr) {
        const int openError = errno;  // why it did not open, for the caller's message
        std::free(file);
        errno = openError;
        return nullptr;
    }
    return file;
}

size_t luaex_fread(void* buffer, size_t size, size_t count, void* handle) {
    OpenedFile* file = AsOpened(handle);
    if (file == nullptr || size == 0 || count == 0) return 0;
    if (file->funcs.read == nullptr) return std::fread(buffer, size, count, AsFile(file));
    const int bytes = file->funcs.read(buffer, size * count, file->handle);
    return bytes > 0 ? static_cast<size_t>(bytes) / size : 0;
}

int luaex_getc(void* handle) {
    OpenedFile* file = AsOpened(handle);
    if (file == nullptr) return EOF;
    if (file->funcs.read == nullptr) return std::getc(AsFile(file));
    unsigned char byte;
    return file->funcs.read(&byte, 1, file->handle) == 1 ? byte : EOF;
}

int luaex_fseek(void* handle, long offset, int whence) {
    OpenedFile* file = AsOpened(handle);
    if (file == nullptr) return -1;
    if (file->funcs.seek == nullptr) return std::fseek(AsFile(file), offset, whence);
    return file->funcs.seek(file->handle, offset, whence);
}

long luaex_ftell(void* handle) {
    OpenedFile* file = AsOpened(handle);
    if (file == nullptr) return -1;
    if (file->funcs.tell == nullptr) return std::ftell(AsFile(file));
    return file->funcs.tell(file->handle);
}

long luaex_fsize(void* handle) {
    OpenedFile* file = AsOpened(handle);
    if (file == nullptr) return -1;
    if (file->funcs.size != nullptr) return file->funcs.size(file->handle);
    std::FILE* stream = AsFile(file);
    const long position = std::ftell(stream);
    if (position < 0 || std::fseek(stream, 0, SEEK_END) != 0) return -1;
    const long size = std::ftell(stream);
    std::fseek(stream, position, SEEK_SET);
    return size;
}

int luaex_ferror(void* handle) {
    OpenedFile* file = AsOpened(handle);
    return file != nullptr && file->funcs.read == nullptr && std::ferror(AsFile(file)) != 0;
}

int luaex_fclose(void* handle) {
    OpenedFile* file = AsOpened(handle);
    if (file == nullptr) return EOF;
    const int status = file->funcs.close != nullptr ? file->funcs.close(file->handle)
                                                    : std::fclose(AsFile(file));
    std::free(file);
    return status;
}
