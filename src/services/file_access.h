// The two file access modes: the functions that install each for the whole
// process (the host's UsePackedFiles and UsePlainFiles), and their callbacks
// in the shape that luaex_setiofunc takes, declared here for the tests.
#pragma once

#include <cstddef>

namespace Qel {

// Every script file is read from then on through the packed-file reader of
// the mounted archives / from the file system.
void InstallPackedFileAccess();
void InstallPlainFileAccess();
// Whether the packed mode is the one installed now.
bool PackedFilesInstalled();

// Plain mode: a FILE* of the file system; the name is UTF-8. The runtime's
// stdio does the other five steps on it.
void* PlainFileOpen(const char* name, const char* mode);

// Packed mode: a CReadFile* of the mounted archives. The mode is ignored (a
// packed file is always bytes). Every callback but open takes a non-null
// handle from open; a null one is a failed assertion (and, with assertions
// off, a failure result).
void* PackedFileOpen(const char* name, const char* mode);
// whence 0: to offset; 1: by offset from the current position; 2: to
// length - offset (counted back from the end). 0 on success, else 1.
int PackedFileSeek(void* handle, long offset, int whence);
int PackedFileRead(void* buffer, std::size_t count, void* handle);  // bytes read
int PackedFileClose(void* handle);                                   // 0; the handle is dead
long PackedFileTell(void* handle);
long PackedFileSize(void* handle);

}  // namespace Qel
