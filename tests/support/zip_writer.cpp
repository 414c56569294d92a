// Test archives: minizip's writer for ordinary ones; zip64 ones are written
// byte by byte, because minizip's writer puts zip64 fields in local headers
// only.
#include "support/zip_writer.h"

#include <zip.h>
#include <zlib.h>

#include <cstdint>
#include <fstream>

namespace OrvaneTest {

bool WriteZip(const std::string& path, const std::vector<ZipEntry>& entries) {
    zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (zip == nullptr) return false;
    bool written = true;
    for (const ZipEntry& entry : entries) {
        zip_fileinfo info{};
        const int method = entry.stored ? 0 : Z_DEFLATED;
        const int level = entry.stored ? 0 : Z_DEFAULT_COMPRESSION;
        // After the first failure, the short-circuit skips the remaining steps for this and all
        // later entries.
        written = written &&
                  zipOpenNewFileInZip64(zip, entry.name.c_str(), &info, nullptr, 0, nullptr, 0,
                                        nullptr, method, level, 0) == ZIP_OK;
        written = written &&
                  zipWriteInFileInZip(zip, entry.bytes.data(), static_cast<unsigned>(entry.bytes.size())) == ZIP_OK;
        written = written && zipCloseFileInZip(zip) == ZIP_OK;
    }
    // zipClose stands on the left so that it runs, and releases the writer, even when an entry has
    // failed.
    return zipClose(zip, nullptr) == ZIP_OK && written;
}

namespace {

// Appends the low bytes of value, lowest first, as zip requires: 0x04034b50 in 4 bytes becomes 50
// 4B 03 04, which begins with "PK".
void Put(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

// Negative window bits select bare deflate data without zlib's header and checksum, the form a zip
// entry holds. The buffer has deflateBound's size, so a single Z_FINISH call can complete the
// stream; it is then cut to the bytes produced.
std::string RawDeflate(const std::string& bytes) {
    z_stream stream{};
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// In a 32-bit size field this value sends the reader to the zip64 extra field for the real size.
constexpr std::uint32_t kPlaceholder = 0xFFFFFFFFu;

// The fixed part of a local (PK 3 4, from "version needed") or directory
// (PK 1 2, from "version made by") header up to the name length.
void PutCommonHeader(std::string& out, const ZipEntry& entry, std::uint32_t crc) {
    Put(out, 45, 2);                        // version needed: zip64
    Put(out, 0, 2);                         // flags
    Put(out, entry.stored ? 0 : 8, 2);      // method
    Put(out, 0, 4);                         // time and date
    Put(out, crc, 4);
    Put(out, kPlaceholder, 4);              // compressed size
    Put(out, kPlaceholder, 4);              // uncompressed size
    // The common part comes to 24 bytes. With the signature and the extra length, a local header
    // has 30 bytes before the name; the directory's additional fields bring its header to 46.
    Put(out, entry.name.size(), 2);
}

// A 2-byte tag, the length of what follows (two 8-byte sizes make 16), then the sizes: 20 bytes in
// all. The uncompressed size comes first here, the reverse of their order in the header.
std::string Zip64Extra(std::uint64_t uncompressed, std::uint64_t compressed) {
    std::string extra;
    Put(extra, 0x0001, 2);
    Put(extra, 16, 2);
    Put(extra, uncompressed, 8);
    Put(extra, compressed, 8);
    return extra;
}

}  // namespace

bool WriteZip64(const std::string& path, const std::vector<ZipEntry>& entries) {
    std::string archive, directory;
    for (const ZipEntry& entry : entries) {
        const std::string data = entry.stored ? entry.bytes : RawDeflate(entry.bytes);
        // The checksum covers the original bytes, for deflated entries too, so a reader checks it
        // after inflating.
        const auto crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(entry.bytes.data()), static_cast<uInt>(entry.bytes.size())));
        const std::string extra = Zip64Extra(entry.bytes.size(), data.size());
        // Taken before the local header is appended, since the directory entry must point at its
        // signature. The offset is written as a real value, so the extra field needs only the two
        // sizes.
        const std::uint64_t localAt = archive.size();
        Put(archive, 0x04034b50, 4);
        PutCommonHeader(archive, entry, crc);
        Put(archive, extra.size(), 2);
        archive += entry.name + extra + data;

        Put(directory, 0x02014b50, 4);
        Put(directory, 0x031e, 2);           // made by: Unix
        PutCommonHeader(directory, entry, crc);
        Put(directory, extra.size(), 2);
        Put(directory, 0, 2);                // comment length
        Put(directory, 0, 2);                // disk
        Put(directory, 0, 2);                // internal attributes
        Put(directory, 0, 4);                // external attributes
        Put(directory, localAt, 4);
        directory += entry.name + extra;
    }
    // Both offsets are read just before the part they locate is appended; the end records below
    // depend on them.
    const std::uint64_t directoryAt = archive.size();
    archive += directory;
    const std::uint64_t zip64EndAt = archive.size();
    Put(archive, 0x06064b50, 4);             // zip64 end record
    // The record's size without its signature and this field: 2 + 2 + 4 + 4 and four 8-byte values
    // make 44.
    Put(archive, 44, 8);
    Put(archive, 0x031e, 2);
    Put(archive, 45, 2);
    Put(archive, 0, 4);
    Put(archive, 0, 4);
    // The entry count appears twice, for this disk and for the whole archive, which are equal in a
    // single-file archive.
    Put(archive, entries.size(), 8);
    Put(archive, entries.size(), 8);
    Put(archive, directory.size(), 8);
    Put(archive, directoryAt, 8);
    // The locator takes 20 bytes and must sit directly before the classic end record, where
    // readers look for it.
    Put(archive, 0x07064b50, 4);             // its locator
    Put(archive, 0, 4);
    Put(archive, zip64EndAt, 8);
    Put(archive, 1, 4);
    Put(archive, 0x06054b50, 4);             // the classic end record
    Put(archive, 0, 4);
    Put(archive, entries.size(), 2);
    Put(archive, entries.size(), 2);
    Put(archive, directory.size(), 4);
    Put(archive, directoryAt, 4);
    Put(archive, 0, 2);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(archive.data(), static_cast<std::streamsize>(archive.size()));
    // Also false when the file could not be opened, because writing to an unopened stream sets its
    // failure state.
    return static_cast<bool>(file);
}

}  // namespace OrvaneTest
