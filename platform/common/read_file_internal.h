// Inside the utility library: the in-memory reader that every CReadFile is,
// and the packed-entry lookup that createReadFile(name, true) calls. Not for
// users of the library.
#pragma once

#include <cstddef>

#include "common/read_file.h"

namespace Qel {

// One allocation holds the reader, its name and its data, so opening costs a
// single block and close frees it.
class CMemoryReadFile final : public CReadFile {
public:
    // A reader of size bytes (0 to CPackedArchives::kMaxEntryBytes) named by
    // the nameLength bytes at name. Its data is uninitialised: the creator
    // fills data() before handing the reader out, or closes it. Null when out
    // of memory.
    static CMemoryReadFile* Create(const char* name, std::size_t nameLength, long size);

    unsigned char* data() { return bytes; }

    const char* getName() const override { return name; }
    void close() override;
    int read(void* buffer, std::size_t count) override;
    bool seek(long offset, bool relative) override;
    long length() const override { return size; }
    long tell() const override { return position; }

private:
    CMemoryReadFile(char* name, unsigned char* bytes, long size);
    ~CMemoryReadFile() override;

    char* name;
    unsigned char* bytes;
    long size;
    long position;
};

// The entry of the mounted archives that utf8Name matches, read and checked
// in full; null when there is none (error ENOENT) or it cannot be read
// (error as CReadFile::createReadFile describes).
CReadFile* OpenPackedEntry(const char* utf8Name, int& error);

}  // namespace Qel
