// The utility library's file reader: a whole file held in memory, taken from
// the mounted archives (see packed_archives.h) or from the file system.
// Readers are used on one thread at a time; they share nothing once opened.
#pragma once

#include <cstddef>

#include "orvane/common/common_export.h"

namespace Qel {

class QEL_COMMON_API CReadFile {
public:
    // Opens utf8Name and reads all of it into memory, so that every later
    // operation is exact and touches no file.
    //   packed true:  the entry of that name in the mounted archives; the
    //                 archive mounted last wins among those holding it. Names
    //                 match as CPackedArchives describes ("/" and "\" alike,
    //                 ASCII case ignored).
    //   packed false: the file of the file system with that UTF-8 name.
    // Null when the file cannot be opened, with errno saying why (Lua's
    // "cannot open NAME: REASON" shows its text):
    //   ENOENT  no such file or entry
    //   EFBIG   larger than CPackedArchives::kMaxEntryBytes
    //   EACCES  an encrypted entry
    //   ENOSYS  an entry compressed with a method other than stored and
    //           deflated (bzip2, lzma, ...)
    //   EIO     damaged or cut short: its headers, its decompression, its
    //           size or its CRC check failed
    //   ENOMEM  out of memory
    //   EISDIR, EINVAL and the file system's own errno values for files of
    //           the file system and names they cannot take.
    // The caller ends the reader with close().
    static CReadFile* createReadFile(const char* utf8Name, bool packed);

    // The order of the virtual operations below is part of the binary
    // interface: do not reorder.

protected:
    // 1. Readers are ended with close(), never deleted by their users.
    virtual ~CReadFile();

public:
    // 2. The file's name: the entry's name as the archive spells it, or the
    //    name given for a file of the file system.
    virtual const char* getName() const = 0;
    // 3. Ends the reader and frees its memory; the pointer is dead afterwards.
    virtual void close() = 0;
    // 4. Copies up to count bytes from the current position into buffer and
    //    moves past them. Returns the number copied: less than count only at
    //    the end of the file, 0 there.
    virtual int read(void* buffer, std::size_t count) = 0;
    // 5. Moves to offset (relative false) or by offset from the current
    //    position (relative true). A target before 0 or past length() fails
    //    and leaves the position unchanged; length() itself is allowed.
    virtual bool seek(long offset, bool relative) = 0;
    // 6. The file's length in bytes.
    virtual long length() const = 0;
    // 7. The current position, from 0 to length().
    virtual long tell() const = 0;

protected:
    CReadFile() = default;
    CReadFile(const CReadFile&) = delete;
    CReadFile& operator=(const CReadFile&) = delete;
};

}  // namespace Qel
