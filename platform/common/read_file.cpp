// CReadFile: the in-memory reader and createReadFile. Files of the file system
// are read here; packed entries come from packed_archives.cpp. Nothing here
// throws: failures are null readers, with errno saying why.
#include "common/read_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <system_error>

#include "orvane/common/alloc_policy.h"
#include "orvane/common/packed_archives.h"
#include "common/read_file_internal.h"

namespace Qel {

CReadFile::~CReadFile() = default;

CMemoryReadFile* CMemoryReadFile::Create(const char* name, std::size_t nameLength, long size) {
    if (size < 0 || size > CPackedArchives::kMaxEntryBytes || nameLength > 0xFFFF) return nullptr;
    const std::size_t total = sizeof(CMemoryReadFile) + nameLength + 1 + static_cast<std::size_t>(size);
    char* block = static_cast<char*>(StdAllocPolicy::allocateBytes(static_cast<unsigned int>(total)));
    if (block == nullptr) return nullptr;
    char* nameCopy = block + sizeof(CMemoryReadFile);
    std::memcpy(nameCopy, name, nameLength);
    nameCopy[nameLength] = '\0';
    unsigned char* bytes = reinterpret_cast<unsigned char*>(nameCopy + nameLength + 1);
    return new (block) CMemoryReadFile(nameCopy, bytes, size);
}

CMemoryReadFile::CMemoryReadFile(char* name, unsigned char* bytes, long size)
    : name(name), bytes(bytes), size(size), position(0) {}

CMemoryReadFile::~CMemoryReadFile() = default;

void CMemoryReadFile::close() {
    this->~CMemoryReadFile();
    StdAllocPolicy::deallocateBytes(this);
}

int CMemoryReadFile::read(void* buffer, std::size_t count) {
    if (buffer == nullptr) return 0;
    const std::size_t available = static_cast<std::size_t>(size - position);
    const std::size_t copied = count < available ? count : available;
    if (copied == 0) return 0;
    std::memcpy(buffer, bytes + position, copied);
    position += static_cast<long>(copied);
    return static_cast<int>(copied);
}

bool CMemoryReadFile::seek(long offset, bool relative) {
    const long base = relative ? position : 0;
    if (offset < -base || offset > size - base) return false;  // compared so as not to overflow
    position = base + offset;
    return true;
}

namespace {

CReadFile* Failed(int& error, int cause) {
    error = cause;
    return nullptr;
}

// The whole file of the file system named utf8Name, or null with error set.
CReadFile* OpenPlainFile(const char* utf8Name, int& error) {
    const std::filesystem::path path = std::filesystem::u8path(utf8Name);
    std::error_code status;
    if (std::filesystem::is_directory(path, status)) return Failed(error, EISDIR);
    std::filebuf file;
    errno = 0;
    if (file.open(path, std::ios::in | std::ios::binary) == nullptr) return Failed(error, errno != 0 ? errno : ENOENT);
    const std::streamoff end = file.pubseekoff(0, std::ios::end, std::ios::in);
    if (end < 0 || file.pubseekpos(0, std::ios::in) != std::streampos(0)) return Failed(error, EIO);
    if (end > CPackedArchives::kMaxEntryBytes) return Failed(error, EFBIG);
    CMemoryReadFile* reader = CMemoryReadFile::Create(utf8Name, std::strlen(utf8Name), static_cast<long>(end));
    if (reader == nullptr) return Failed(error, ENOMEM);
    if (file.sgetn(reinterpret_cast<char*>(reader->data()), end) != end) {
        reader->close();
        return Failed(error, EIO);
    }
    return reader;
}

}  // namespace

CReadFile* CReadFile::createReadFile(const char* utf8Name, bool packed) {
    int error = EINVAL;
    CReadFile* reader = nullptr;
    try {
        if (utf8Name != nullptr) reader = packed ? OpenPackedEntry(utf8Name, error) : OpenPlainFile(utf8Name, error);
    } catch (const std::bad_alloc&) {
        error = ENOMEM;
    } catch (...) {
        error = EINVAL;  // a name the file system cannot take
    }
    // Set last: freeing memory on the way out may change errno.
    if (reader == nullptr) errno = error;
    return reader;
}

}  // namespace Qel
