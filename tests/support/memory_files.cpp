/*
 * Serves the runtime's file callbacks from a map in memory. The constructor saves the previous
 * callbacks and installs these; Open then reaches the live store through one file-level pointer.
 * Each handle is a heap object with its own content and position, which the other callbacks work
 * on until Close frees it.
 */
#include "support/memory_files.h"

#include <cassert>
#include <cstdio>
#include <cstring>

namespace OrvaneTest {

namespace {

MemoryFiles* installed = nullptr;  // the callbacks carry no user data

struct OpenFile {
    std::string bytes;
    long position;
};

OpenFile* AsFile(void* handle) { return static_cast<OpenFile*>(handle); }

void* Open(const char* name, const char*) {
    installed->opened.push_back(name);
    std::string key = name;
    for (char& c : key) {
        if (c == '\\') c = '/';
    }
    const auto found = installed->files.find(key);
    // The handle gets a copy of the content, so later changes to the map do not reach a file
    // already open.
    return found == installed->files.end() ? nullptr : new OpenFile{found->second, 0};
}

int Seek(void* handle, long offset, int whence) {
    OpenFile* file = AsFile(handle);
    const long size = static_cast<long>(file->bytes.size());
    const long base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? file->position : size;
    // The end itself is a valid position: in 5 bytes, offset 0 from SEEK_END gives 5, while 1
    // fails and leaves the position alone.
    if (base + offset < 0 || base + offset > size) return 1;
    file->position = base + offset;
    return 0;
}

int Read(void* buffer, size_t count, void* handle) {
    OpenFile* file = AsFile(handle);
    // Cannot wrap below zero, because Seek and Read keep the position within the size.
    const size_t left = file->bytes.size() - static_cast<size_t>(file->position);
    const size_t taken = count < left ? count : left;
    std::memcpy(buffer, file->bytes.data() + file->position, taken);
    file->position += static_cast<long>(taken);
    return static_cast<int>(taken);
}

int Close(void* handle) {
    delete AsFile(handle);
    return 0;
}

long Tell(void* handle) { return AsFile(handle)->position; }

long Size(void* handle) { return static_cast<long>(AsFile(handle)->bytes.size()); }

}  // namespace

MemoryFiles::MemoryFiles() : previous(luaex_getiofunc()) {
    assert(installed == nullptr);
    installed = this;
    luaex_setiofunc(Open, Seek, Read, Close, Tell, Size);
}

MemoryFiles::~MemoryFiles() {
    luaex_setiofunc(previous.open, previous.seek, previous.read, previous.close, previous.tell,
                    previous.size);
    installed = nullptr;
}

}  // namespace OrvaneTest
