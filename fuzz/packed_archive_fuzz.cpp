// Fuzz target: the input is a zip archive. It is mounted, and every entry its
// directory names is opened through the packed reader and read in full, with
// the reader's seek, tell and length checked against what was read. A damaged
// archive may fail to mount and an entry may fail to open; nothing may crash.
#include <cstdint>
#include <string>
#include <vector>

#include <unzip.h>

#include "fuzz_support.h"
#include "orvane/common/packed_archives.h"
#include "common/read_file.h"

namespace {

using Qel::CReadFile;

// The names in the archive's directory, as minizip reads them, up to the
// first one it cannot read.
std::vector<std::string> EntryNames(const std::string& path) {
    std::vector<std::string> names;
    unzFile zip = unzOpen64(path.c_str());
    if (zip == nullptr) return names;
    for (int status = unzGoToFirstFile(zip); status == UNZ_OK && names.size() < 256;
         status = unzGoToNextFile(zip)) {
        char name[512];
        unz_file_info64 info;
        if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK)
            break;
        names.emplace_back(name);  // up to a NUL, as a C string asks for it
    }
    unzClose(zip);
    return names;
}

std::string ReadRest(CReadFile& reader) {
    std::string bytes;
    char buffer[4096];
    for (int count; (count = reader.read(buffer, sizeof buffer)) > 0;) bytes.append(buffer, count);
    FUZZ_CHECK(reader.read(buffer, sizeof buffer) == 0);
    return bytes;
}

// The reader's operations agree with each other and with its data.
void CheckReader(CReadFile& reader) {
    const long length = reader.length();
    FUZZ_CHECK(length >= 0 && length <= Qel::CPackedArchives::kMaxEntryBytes);
    FUZZ_CHECK(reader.tell() == 0);
    const std::string whole = ReadRest(reader);
    FUZZ_CHECK(static_cast<long>(whole.size()) == length);
    FUZZ_CHECK(reader.tell() == length);
    FUZZ_CHECK(!reader.seek(length + 1, false) && reader.tell() == length);
    FUZZ_CHECK(!reader.seek(-length - 1, true) && reader.tell() == length);
    FUZZ_CHECK(reader.seek(length / 2, false) && reader.tell() == length / 2);
    FUZZ_CHECK(ReadRest(reader) == whole.substr(static_cast<std::size_t>(length / 2)));
    FUZZ_CHECK(reader.seek(-length, true) && reader.tell() == 0);
    FUZZ_CHECK(reader.getName() != nullptr);
}

void ReadEntry(const std::string& name) {
    CReadFile* reader = CReadFile::createReadFile(name.c_str(), true);
    if (reader == nullptr) return;
    CheckReader(*reader);
    reader->close();
}

// Spellings that the name matching folds together, and names no archive
// should hold.
std::vector<std::string> Variants(const std::string& name) {
    std::string folded = name;
    for (char& c : folded) {
        if (c == '/') c = '\\';
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return {folded, "./" + name, "/" + name, name + "/"};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = OrvaneFuzz::WriteScratchFile("archive.zip", data, size);
    std::string error;
    if (!Qel::CPackedArchives::Mount(path.c_str(), error)) {
        FUZZ_CHECK(!error.empty());
        FUZZ_CHECK(Qel::CPackedArchives::MountedCount() == 0);
        return 0;
    }
    FUZZ_CHECK(error.empty());
    const std::vector<std::string> names = EntryNames(path);
    for (const std::string& name : names) ReadEntry(name);
    if (!names.empty()) {
        for (const std::string& variant : Variants(names.front())) ReadEntry(variant);
    }
    for (const char* odd : {"", "/", ".", "..", "\\", "//"}) ReadEntry(odd);
    FUZZ_CHECK(Qel::CPackedArchives::Unmount(path.c_str()));
    FUZZ_CHECK(Qel::CPackedArchives::MountedCount() == 0);
    return 0;
}
