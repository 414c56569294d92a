// Finding and checking a zip archive's end record: the last "PK\5\6" whose
// record and comment end exactly at the end of the file.
#include "common/zip_end_record.h"

#include <algorithm>
#include <cstring>
#include <ios>
#include <string>

namespace Qel {

namespace {

constexpr std::streamoff kRecordSize = 22;       // without the comment
constexpr std::streamoff kLongestComment = 0xFFFF;

std::uint32_t Field(const char* at, int size) {
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(at[i]);
    return value;
}

// The record at record (kRecordSize bytes, then commentRoom bytes to the end
// of the file), which starts at offset in the file.
ZipEndRecord CheckRecord(const char* record, std::streamoff offset, std::streamoff commentRoom) {
    ZipEndRecord end;
    const std::uint32_t disk = Field(record + 4, 2);
    const std::uint32_t directoryDisk = Field(record + 6, 2);
    const std::uint32_t entriesHere = Field(record + 8, 2);
    const std::uint32_t entries = Field(record + 10, 2);
    const std::uint32_t directorySize = Field(record + 12, 4);
    const std::uint32_t directoryOffset = Field(record + 16, 4);
    const std::uint32_t commentLength = Field(record + 20, 2);
    end.zip64 = entries == 0xFFFF || directorySize == 0xFFFFFFFFu || directoryOffset == 0xFFFFFFFFu;
    const bool diskZero = (disk == 0 || disk == 0xFFFF) && (directoryDisk == 0 || directoryDisk == 0xFFFF);
    const bool directoryBefore =
        end.zip64 || static_cast<std::streamoff>(directoryOffset) + directorySize <= offset;
    end.found = commentLength == commentRoom && diskZero && entriesHere == entries && directoryBefore;
    end.entryCount = entries;
    end.directorySize = directorySize;
    return end;
}

}  // namespace

ZipEndRecord ReadZipEndRecord(std::streambuf& file) {
    const std::streamoff size = file.pubseekoff(0, std::ios::end, std::ios::in);
    if (size < kRecordSize) return {};
    const std::streamoff tailSize = std::min(size, kRecordSize + kLongestComment);
    const std::streamoff tailStart = size - tailSize;
    std::string tail(static_cast<std::size_t>(tailSize), '\0');
    if (file.pubseekoff(tailStart, std::ios::beg, std::ios::in) != tailStart ||
        file.sgetn(&tail[0], tailSize) != tailSize)
        return {};
    // The last signature first: a comment may hold the bytes of another.
    for (std::streamoff at = tailSize - kRecordSize; at >= 0; --at) {
        if (std::memcmp(tail.data() + at, "PK\x05\x06", 4) != 0) continue;
        const ZipEndRecord end = CheckRecord(tail.data() + at, tailStart + at, tailSize - at - kRecordSize);
        if (end.found) return end;
    }
    return {};
}

}  // namespace Qel
