// Reading one entry of a mounted zip archive: minizip finds the entry and
// checks its local header; the data is read here straight from the archive
// file, in one block when stored, and its CRC checked once.
#pragma once

#include <streambuf>
#include <string>

#include <unzip.h>

#include "common/read_file.h"

namespace Qel {

// A reader holding the data of zip's current entry, or null with error set
// to the errno value that says why: EACCES encrypted, ENOSYS a compression
// method other than stored and deflated, EFBIG larger than
// CPackedArchives::kMaxEntryBytes, EIO damaged or cut short (headers,
// decompression, size or CRC), ENOMEM out of memory. archiveFile is the
// stream minizip reads zip from; the reader is named storedName.
CReadFile* ReadCurrentEntry(unzFile zip, std::streambuf& archiveFile, const std::string& storedName,
                            int& error);

}  // namespace Qel
