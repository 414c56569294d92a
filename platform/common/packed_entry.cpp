// One entry's data, read from the archive file without minizip's reading
// loop (which copies stored data byte by byte): stored data lands in the
// reader in one read, deflated data is inflated straight into it, and the
// CRC is computed once over the result. Failures are errno values.
#include "common/packed_entry.h"

#include <cerrno>
#include <cstdint>
#include <ios>

#include <zlib.h>

#include "orvane/common/packed_archives.h"
#include "common/read_file_internal.h"

namespace Qel {

namespace {

constexpr ZPOS64_T kSizePlaceholder = 0xFFFFFFFFu;  // "see the zip64 extra field"
constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr uLong kEncryptedFlag = 1;
constexpr uLong kStored = 0;

struct EntrySizes {
    ZPOS64_T compressed;
    ZPOS64_T uncompressed;
};

std::uint64_t LittleEndian(const std::string& bytes, std::size_t at, int count) {
    std::uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// Some builds of minizip (Debian's, on 64-bit targets) compare the 32-bit
// size fields with the wrong constant and so leave the placeholder where the
// zip64 extra field holds the real size. The field lists a 64-bit value for
// each placeholder, uncompressed size first.
EntrySizes TrueSizes(const unz_file_info64& info, const std::string& extra) {
    EntrySizes sizes{info.compressed_size, info.uncompressed_size};
    if (sizes.compressed != kSizePlaceholder && sizes.uncompressed != kSizePlaceholder) return sizes;
    for (std::size_t at = 0; at + 4 <= extra.size();) {
        const auto id = LittleEndian(extra, at, 2);
        const std::size_t data = at + 4, end = data + LittleEndian(extra, at + 2, 2);
        if (end > extra.size()) break;
        if (id == kZip64ExtraId) {
            std::size_t field = data;
            for (ZPOS64_T* size : {&sizes.uncompressed, &sizes.compressed}) {
                if (*size != kSizePlaceholder || field + 8 > end) continue;
                *size = LittleEndian(extra, field, 8);
                field += 8;
            }
            break;
        }
        at = end;
    }
    return sizes;
}

// The current entry's directory record with its extra field.
bool CurrentEntryInfo(unzFile zip, unz_file_info64& info, std::string& extra) {
    if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return false;
    extra.assign(info.size_file_extra, '\0');
    return extra.empty() ||
           unzGetCurrentFileInfo64(zip, &info, nullptr, 0, &extra[0], info.size_file_extra, nullptr, 0) == UNZ_OK;
}

// Why an entry is not read at all, or 0.
int Refusal(const unz_file_info64& info, const EntrySizes& sizes) {
    if ((info.flag & kEncryptedFlag) != 0) return EACCES;
    if (info.compression_method != kStored && info.compression_method != Z_DEFLATED) return ENOSYS;
    if (sizes.uncompressed > static_cast<ZPOS64_T>(CPackedArchives::kMaxEntryBytes)) return EFBIG;
    if (info.compression_method == kStored && sizes.compressed != sizes.uncompressed) return EIO;
    return 0;
}

// Checks the local header through minizip and moves archiveFile to the
// entry's first data byte.
bool SeekToData(unzFile zip, std::streambuf& archiveFile) {
    if (unzOpenCurrentFile2(zip, nullptr, nullptr, 1) != UNZ_OK) return false;  // raw: no inflater
    const ZPOS64_T dataAt = unzGetCurrentFileZStreamPos64(zip);
    unzCloseCurrentFile(zip);
    const auto target = static_cast<std::streamoff>(dataAt);
    return archiveFile.pubseekoff(target, std::ios::beg, std::ios::in) == target;
}

int ReadStored(std::streambuf& archiveFile, unsigned char* data, long size) {
    const std::streamsize count = archiveFile.sgetn(reinterpret_cast<char*>(data), size);
    return count == size ? 0 : EIO;
}

// Inflates compressedSize bytes of raw deflate data into exactly size bytes:
// a stream that ends early, runs longer or is malformed is damaged.
int Inflate(std::streambuf& archiveFile, ZPOS64_T compressedSize, unsigned char* data, long size) {
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return ENOMEM;
    unsigned char input[16384];
    stream.next_out = data;
    stream.avail_out = static_cast<uInt>(size);
    ZPOS64_T left = compressedSize;
    int status = Z_OK;
    while (status == Z_OK) {
        if (stream.avail_in == 0) {
            const std::streamsize wanted = left < sizeof input ? static_cast<std::streamsize>(left) : sizeof input;
            const std::streamsize count = wanted > 0 ? archiveFile.sgetn(reinterpret_cast<char*>(input), wanted) : 0;
            if (count <= 0) break;  // the data ends before the stream does
            left -= static_cast<ZPOS64_T>(count);
            stream.next_in = input;
            stream.avail_in = static_cast<uInt>(count);
        }
        status = inflate(&stream, Z_NO_FLUSH);
    }
    const bool complete = status == Z_STREAM_END && stream.avail_out == 0;
    inflateEnd(&stream);
    if (status == Z_MEM_ERROR) return ENOMEM;
    return complete ? 0 : EIO;
}

int FillData(std::streambuf& archiveFile, const unz_file_info64& info, const EntrySizes& sizes,
             CMemoryReadFile& reader) {
    const int error = info.compression_method == kStored
                          ? ReadStored(archiveFile, reader.data(), reader.length())
                          : Inflate(archiveFile, sizes.compressed, reader.data(), reader.length());
    if (error != 0) return error;
    const uLong crc = crc32(crc32(0, Z_NULL, 0), reader.data(), static_cast<uInt>(reader.length()));
    return crc == info.crc ? 0 : EIO;
}

}  // namespace

CReadFile* ReadCurrentEntry(unzFile zip, std::streambuf& archiveFile, const std::string& storedName,
                            int& error) {
    unz_file_info64 info;
    std::string extra;
    if (!CurrentEntryInfo(zip, info, extra)) {
        error = EIO;
        return nullptr;
    }
    const EntrySizes sizes = TrueSizes(info, extra);
    error = Refusal(info, sizes);
    if (error == 0 && !SeekToData(zip, archiveFile)) error = EIO;
    if (error != 0) return nullptr;
    CMemoryReadFile* reader = CMemoryReadFile::Create(storedName.data(), storedName.size(),
                                                      static_cast<long>(sizes.uncompressed));
    if (reader == nullptr) {
        error = ENOMEM;
        return nullptr;
    }
    error = FillData(archiveFile, info, sizes, *reader);
    if (error == 0) return reader;
    reader->close();
    return nullptr;
}

}  // namespace Qel
