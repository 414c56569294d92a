// The mounted zip archives, their directories and the lookup of names, through
// minizip. An archive is opened through std::filebuf so that UTF-8 names work
// on every platform; minizip never opens a file by itself. Every failure is a
// false result or a null reader: a damaged archive must not stop the process.
#include "orvane/common/packed_archives.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <system_error>
#include <vector>

#include <unzip.h>

#include "orvane/common/alloc_policy.h"
#include "common/packed_entry.h"
#include "common/read_file_internal.h"
#include "common/zip_end_record.h"

namespace Qel {

namespace {

// ---- archive files for minizip ----------------------------------------------

// The archive file utf8Name for reading; null when it cannot be opened.
// Throws std::bad_alloc, also when the runtime had no memory to open it.
std::unique_ptr<std::filebuf> OpenArchiveStream(const char* utf8Name) {
    const auto path = std::filesystem::u8path(utf8Name);
    // Some systems open a folder as a file; minizip must never see one.
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) return nullptr;
    std::unique_ptr<std::filebuf> file(new std::filebuf);
    errno = 0;
    if (file->open(path, std::ios::in | std::ios::binary) != nullptr) return file;
    if (errno == ENOMEM) throw std::bad_alloc();
    return nullptr;
}

// The file name handed to minizip's open is a UTF-8 char string. A non-null
// opened receives the stream, so that entries can be read from it directly,
// and is cleared when minizip closes it.
voidpf ZCALLBACK OpenArchiveFile(voidpf opened, const void* name, int mode) {
    if (name == nullptr || (mode & ZLIB_FILEFUNC_MODE_WRITE) != 0) return nullptr;
    try {
        std::unique_ptr<std::filebuf> file = OpenArchiveStream(static_cast<const char*>(name));
        if (file != nullptr && opened != nullptr) *static_cast<std::filebuf**>(opened) = file.get();
        return file.release();
    } catch (...) {
        return nullptr;
    }
}

std::filebuf* AsFile(voidpf stream) { return static_cast<std::filebuf*>(stream); }

uLong ZCALLBACK ReadArchiveFile(voidpf, voidpf stream, void* buffer, uLong size) {
    const std::streamsize count = AsFile(stream)->sgetn(static_cast<char*>(buffer), size);
    return count > 0 ? static_cast<uLong>(count) : 0;
}

uLong ZCALLBACK WriteArchiveFile(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T ZCALLBACK TellArchiveFile(voidpf, voidpf stream) {
    const std::streamoff position = AsFile(stream)->pubseekoff(0, std::ios::cur, std::ios::in);
    return position < 0 ? static_cast<ZPOS64_T>(-1) : static_cast<ZPOS64_T>(position);
}

long ZCALLBACK SeekArchiveFile(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    std::ios::seekdir direction = std::ios::beg;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR) direction = std::ios::cur;
    if (origin == ZLIB_FILEFUNC_SEEK_END) direction = std::ios::end;
    const std::streamoff position =
        AsFile(stream)->pubseekoff(static_cast<std::streamoff>(offset), direction, std::ios::in);
    return position < 0 ? -1 : 0;
}

int ZCALLBACK CloseArchiveFile(voidpf opened, voidpf stream) {
    std::filebuf** tracked = static_cast<std::filebuf**>(opened);
    if (tracked != nullptr && *tracked == stream) *tracked = nullptr;
    delete AsFile(stream);
    return 0;
}

int ZCALLBACK ArchiveFileError(voidpf, voidpf) { return 0; }  // failures show in the results

zlib_filefunc64_def ArchiveFileFunctions(std::filebuf** opened) {
    zlib_filefunc64_def functions;
    functions.zopen64_file = OpenArchiveFile;
    functions.zread_file = ReadArchiveFile;
    functions.zwrite_file = WriteArchiveFile;
    functions.ztell64_file = TellArchiveFile;
    functions.zseek64_file = SeekArchiveFile;
    functions.zclose_file = CloseArchiveFile;
    functions.zerror_file = ArchiveFileError;
    functions.opaque = opened;
    return functions;
}

// ---- names ------------------------------------------------------------------

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The form in which names are compared: "/" separators, no empty or "."
// segments, ASCII lower case. A leading separator stays (an absolute name
// asked for matches no entry), and so does a trailing one (a folder is not a
// file).
std::string MatchKey(const char* name) {
    std::string key;
    if (IsSeparator(*name)) key.push_back('/');
    const char* cursor = name;
    while (*cursor != '\0') {
        while (IsSeparator(*cursor)) ++cursor;
        const char* segment = cursor;
        while (*cursor != '\0' && !IsSeparator(*cursor)) ++cursor;
        const std::size_t length = static_cast<std::size_t>(cursor - segment);
        if (length == 0 || (length == 1 && *segment == '.')) continue;
        if (!key.empty() && key.back() != '/') key.push_back('/');
        for (const char* c = segment; c != cursor; ++c) key.push_back(LowerAscii(*c));
    }
    const std::size_t nameLength = std::strlen(name);
    if (nameLength > 0 && IsSeparator(name[nameLength - 1]) && !key.empty() && key.back() != '/')
        key.push_back('/');
    return key;
}

// ---- the mounts -------------------------------------------------------------

struct IndexedEntry {
    unz64_file_pos position;
    std::string storedName;  // as the archive spells it
};

using EntryIndex = std::map<std::string, IndexedEntry, std::less<std::string>,
                            STLAllocator<std::pair<const std::string, IndexedEntry>>>;

// An archive with no entries has neither zip nor file.
struct MountedArchive {
    std::string path;
    unzFile zip = nullptr;
    // The stream minizip reads zip from; zip owns it. Set while minizip has
    // it open, so that a stream that minizip failed to close after opening it
    // (it had no memory for its own state) is closed here.
    std::filebuf* file = nullptr;
    EntryIndex entries;

    MountedArchive() = default;
    MountedArchive(const MountedArchive&) = delete;
    MountedArchive& operator=(const MountedArchive&) = delete;
    ~MountedArchive() {
        if (zip != nullptr) {
            unzClose(zip);
        } else {
            delete file;
        }
    }
};

using MountList = std::vector<std::unique_ptr<MountedArchive>,
                              STLAllocator<std::unique_ptr<MountedArchive>>>;

// In mount order: the last one is searched first. Built in static storage on
// first use and never destroyed: a host released from a static destructor of
// the game may still open packed files (finalizers run then).
MountList& Mounts() {
    alignas(MountList) static unsigned char storage[sizeof(MountList)];
    static MountList* const mounts = new (storage) MountList();
    return *mounts;
}

// Reads the archive's directory into its index. False when the directory
// cannot be walked to its end.
bool IndexEntries(MountedArchive& archive) {
    int status = unzGoToFirstFile(archive.zip);
    while (status == UNZ_OK) {
        unz_file_info64 info;
        if (unzGetCurrentFileInfo64(archive.zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
            return false;
        std::string name(info.size_filename, '\0');
        unz64_file_pos position;
        if (unzGetCurrentFileInfo64(archive.zip, &info, &name[0], info.size_filename, nullptr, 0,
                                    nullptr, 0) != UNZ_OK ||
            unzGetFilePos64(archive.zip, &position) != UNZ_OK)
            return false;
        // Folders, and names that no C string can ask for, are never opened.
        const bool usable = !name.empty() && !IsSeparator(name.back()) &&
                            name.find('\0') == std::string::npos;
        // A stored name that starts with a separator is taken as relative, as
        // unzip does: indexed as "x.lua", it is found by "x.lua" and, like
        // every entry, never by the absolute "/x.lua".
        const std::size_t relative = usable ? name.find_first_not_of("/\\") : std::string::npos;
        std::string key = relative != std::string::npos ? MatchKey(name.c_str() + relative) : std::string();
        if (!key.empty()) archive.entries.emplace(std::move(key), IndexedEntry{position, name});
        status = unzGoToNextFile(archive.zip);
    }
    return status == UNZ_END_OF_LIST_OF_FILE;
}

CReadFile* ReadEntry(MountedArchive& archive, const IndexedEntry& entry, int& error) {
    unz64_file_pos position = entry.position;
    if (archive.file == nullptr || unzGoToFilePos64(archive.zip, &position) != UNZ_OK) {
        error = EIO;  // the archive changed or was cut short since it was mounted
        return nullptr;
    }
    return ReadCurrentEntry(archive.zip, *archive.file, entry.storedName, error);
}

// Reads the end record of the archive file; false when it cannot be opened.
// Throws std::bad_alloc.
bool ReadArchiveEnd(const char* utf8Path, ZipEndRecord& end) {
    std::unique_ptr<std::filebuf> file = OpenArchiveStream(utf8Path);
    if (file == nullptr) return false;
    end = ReadZipEndRecord(*file);
    return true;
}

// Sets error to "cannot mount archive PATH: CAUSE" and returns false. Never
// throws: it runs in the handlers of Mount.
bool MountFailure(std::string& error, const char* path, const char* cause) {
    try {
        error = std::string("cannot mount archive ") + path + ": " + cause;
    } catch (...) {
        error.clear();
    }
    return false;
}

}  // namespace

CReadFile* OpenPackedEntry(const char* utf8Name, int& error) {
    error = ENOENT;
    const std::string key = MatchKey(utf8Name);
    MountList& mounts = Mounts();
    for (auto archive = mounts.rbegin(); archive != mounts.rend(); ++archive) {
        const auto found = (*archive)->entries.find(key);
        // The last archive holding the name decides, even when its entry is
        // damaged: an older copy is not what the archives say.
        if (found != (*archive)->entries.end()) return ReadEntry(**archive, found->second, error);
    }
    return nullptr;
}

bool CPackedArchives::Mount(const char* utf8Path, std::string& error) {
    if (utf8Path == nullptr || *utf8Path == '\0') return MountFailure(error, "(no name)", "no file name given");
    try {
        ZipEndRecord end;
        if (!ReadArchiveEnd(utf8Path, end)) return MountFailure(error, utf8Path, "the file cannot be opened");
        std::unique_ptr<MountedArchive> archive(new MountedArchive);
        archive->path = utf8Path;
        // An archive with no entries has nothing for minizip to read (and
        // minizip would take its end record, at offset 0, for none).
        if (!end.IsEmptyArchive()) {
            zlib_filefunc64_def functions = ArchiveFileFunctions(&archive->file);
            archive->zip = unzOpen2_64(utf8Path, &functions);
            // minizip does not say why it failed. With a readable end record,
            // the file was a zip archive: minizip had no memory for its own
            // state or its search buffer.
            if (archive->zip == nullptr) {
                const char* cause = end.found ? "out of memory" : "not a zip archive, or truncated or damaged";
                return MountFailure(error, utf8Path, cause);
            }
            if (!IndexEntries(*archive)) return MountFailure(error, utf8Path, "its directory is damaged");
        }
        Mounts().push_back(std::move(archive));
    } catch (const std::bad_alloc&) {
        return MountFailure(error, utf8Path, "out of memory");
    } catch (...) {
        return MountFailure(error, utf8Path, "the file cannot be read");
    }
    error.clear();
    return true;
}

bool CPackedArchives::Unmount(const char* utf8Path) {
    if (utf8Path == nullptr) return false;
    MountList& mounts = Mounts();
    const auto before = mounts.size();
    for (auto archive = mounts.begin(); archive != mounts.end();) {
        if ((*archive)->path == utf8Path) {
            archive = mounts.erase(archive);
        } else {
            ++archive;
        }
    }
    return mounts.size() != before;
}

void CPackedArchives::UnmountAll() { Mounts().clear(); }

int CPackedArchives::MountedCount() { return static_cast<int>(Mounts().size()); }

}  // namespace Qel
