// The process-wide file callback set and the stdio-shaped functions over it.
// A null entry falls back to the C runtime on the FILE* that open returned.
#include <cstdio>

#include "lua/lua_ex.h"

namespace {
luaex_IoFuncs installed = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

std::FILE* AsFile(void* handle) { return static_cast<std::FILE*>(handle); }
}  // namespace

int luaex_setiofunc(luaex_OpenFunc open, luaex_SeekFunc seek, luaex_ReadFunc read,
                    luaex_CloseFunc close, luaex_TellFunc tell, luaex_SizeFunc size) {
    installed = {open, seek, read, close, tell, size};
    return 0;
}

luaex_IoFuncs luaex_getiofunc() { return installed; }

void* luaex_fopen(const char* name, const char* mode) {
    if (name == nullptr || mode == nullptr) return nullptr;
    if (installed.open != nullptr) return installed.open(name, mode);
    return std::fopen(name, mode);
}

size_t luaex_fread(void* buffer, size_t size, size_t count, void* handle) {
    if (size == 0 || count == 0) return 0;
    if (installed.read == nullptr) return std::fread(buffer, size, count, AsFile(handle));
    const int bytes = installed.read(buffer, size * count, handle);
    return bytes > 0 ? static_cast<size_t>(bytes) / size : 0;
}

int luaex_getc(void* handle) {
    if (installed.read == nullptr) return std::getc(AsFile(handle));
    unsigned char byte;
    return installed.read(&byte, 1, handle) == 1 ? byte : EOF;
}

int luaex_fseek(void* handle, long offset, int whence) {
    if (installed.seek == nullptr) return std::fseek(AsFile(handle), offset, whence);
    return installed.seek(handle, offset, whence);
}

long luaex_ftell(void* handle) {
    if (installed.tell == nullptr) return std::ftell(AsFile(handle));
    return installed.tell(handle);
}

long luaex_fsize(void* handle) {
    if (installed.size != nullptr) return installed.size(handle);
    std::FILE* file = AsFile(handle);
    const long position = std::ftell(file);
    if (position < 0 || std::fseek(file, 0, SEEK_END) != 0) return -1;
    const long size = std::ftell(file);
    std::fseek(file, position, SEEK_SET);
    return size;
}

int luaex_fclose(void* handle) {
    if (installed.close == nullptr) return std::fclose(AsFile(handle));
    return installed.close(handle);
}
