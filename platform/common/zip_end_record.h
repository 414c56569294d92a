// The end record of a zip archive, read without minizip, for what minizip
// cannot tell: an archive with no entries (22 bytes, as "zip -d" leaves after
// deleting the last entry), whose end record at offset 0 minizip takes for
// none, and whether an archive it failed to open had a readable end at all.
#pragma once

#include <cstdint>
#include <streambuf>

namespace Qel {

struct ZipEndRecord {
    // A consistent end record ends the file: its comment reaches the end, it
    // names disk 0, its two entry counts agree, and its directory lies
    // before it (or its fields carry zip64's placeholders).
    bool found = false;
    // The fields are zip64 placeholders: the counts are in a zip64 record.
    bool zip64 = false;
    std::uint32_t entryCount = 0;
    std::uint32_t directorySize = 0;

    // An archive that holds nothing: there is no directory to read.
    bool IsEmptyArchive() const { return found && !zip64 && entryCount == 0 && directorySize == 0; }
};

// Reads the end record of the archive in file (positioned anywhere). Throws
// std::bad_alloc when the search buffer cannot be had.
ZipEndRecord ReadZipEndRecord(std::streambuf& file);

}  // namespace Qel
