/*
 * Builds small zip archives in a temporary directory, mounts them with CPackedArchives and opens
 * their entries through CReadFile, checking the bytes on success and errno on failure. Damaged
 * archives are made by patching header fields or data in the bytes of a valid one and writing the
 * result to disk, so the test knows exactly what is wrong with them. The mount list is shared by
 * the whole process, so the fixture empties it after each test; loops that mount the same file
 * name again unmount it first.
 */
#include "orvane/common/packed_archives.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lualib.h>
}

#include "common/read_file.h"
#include "lua/lua_ex.h"
#include "services/file_access.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/zip_writer.h"

namespace {

using OrvaneTest::ZipEntry;
using Qel::CPackedArchives;
using Qel::CReadFile;

// The entry's whole data, or "(null)" when it does not open.
std::string Open(const std::string& name) {
    // The second argument, true, looks the name up in the mounted archives instead of the file
    // system.
    CReadFile* reader = CReadFile::createReadFile(name.c_str(), true);
    if (reader == nullptr) return "(null)";
    std::string bytes(static_cast<std::size_t>(reader->length()), '\0');
    // Cutting the string to the count that was read makes a short read show up as missing bytes,
    // not as trailing zeros that could pass for data.
    bytes.resize(static_cast<std::size_t>(reader->read(&bytes[0], bytes.size())));
    reader->close();
    return bytes;
}

// The errno value that a failed open of name leaves, or 0 when it opens.
int OpenError(const std::string& name) {
    // A successful call need not reset errno, so a value left by an earlier failure is cleared
    // first. The result is read straight after the open, before another call can change it.
    errno = 0;
    CReadFile* reader = CReadFile::createReadFile(name.c_str(), true);
    if (reader == nullptr) return errno;
    reader->close();
    return 0;
}

// ---- the headers of an archive, for damaging it on purpose -------------------
// Local header: signature PK\3\4, flag at 6, method 8, CRC 14, sizes 18 and
// 22, name length 26, extra length 28, name at 30. Central header: PK\1\2,
// flag at 8, method 10, CRC 16, sizes 20 and 24, local header offset 42, name
// at 46. End record: PK\5\6, entry counts at 8 and 10, directory offset 16.
constexpr std::size_t kLocalNameAt = 30;
constexpr std::size_t kCentralNameAt = 46;

// Walks through the places where the signature occurs and takes the first one whose name field
// begins with name. Only name.size() bytes are compared, so "a.lua" would also match an entry
// "a.lua2"; names within one test archive must not begin with one another. When nothing matches,
// the test is marked as failed but goes on with offset 0.
std::size_t FindHeader(const std::string& bytes, const char* signature, std::size_t nameAt,
                       const std::string& name) {
    for (std::size_t at = bytes.find(signature); at != std::string::npos;
         at = bytes.find(signature, at + 1)) {
        if (bytes.compare(at + nameAt, name.size(), name) == 0) return at;
    }
    ADD_FAILURE() << "no header for " << name;
    return 0;
}
std::size_t LocalHeader(const std::string& bytes, const std::string& name) {
    return FindHeader(bytes, "PK\x03\x04", kLocalNameAt, name);
}
std::size_t CentralHeader(const std::string& bytes, const std::string& name) {
    return FindHeader(bytes, "PK\x01\x02", kCentralNameAt, name);
}
// Zip fields are little-endian, so the loop starts at the highest byte: 78 56 34 12 gives
// 0x12345678. The cast to unsigned char matters where char is signed, because a byte such as 0xF0
// would otherwise be sign-extended and overwrite the higher bits.
std::uint32_t Get32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}
// The shift binds tighter than the OR, so the second byte becomes the high one: 0C 00 gives 12.
std::uint16_t Get16(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                      static_cast<unsigned char>(bytes[at + 1]) << 8);
}
// The inverse of Get32: byte i takes bits 8*i and up, and the cast drops the rest. The field is
// overwritten in place, so the archive keeps its length and the other offsets stay valid.
void Put32(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}
void Put16(std::string& bytes, std::size_t at, std::uint16_t value) {
    bytes[at] = static_cast<char>(value);
    bytes[at + 1] = static_cast<char>(value >> 8);
}
// The data follows the local header's name and extra field, whose lengths are taken from that same
// header because the central header's extra field may have another length. For "stored.lua", 10
// bytes long and without an extra field, the data begins 30 + 10 + 0 = 40 bytes after the header.
std::size_t DataOffset(const std::string& bytes, const std::string& name) {
    const std::size_t local = LocalHeader(bytes, name);
    return local + kLocalNameAt + Get16(bytes, local + 26) + Get16(bytes, local + 28);
}
// Sets the uncompressed size in both headers of the entry.
void SetSize(std::string& bytes, const std::string& name, std::uint32_t size) {
    // The size is held twice, and both copies are changed so that the headers agree with each
    // other and only the data contradicts them.
    Put32(bytes, LocalHeader(bytes, name) + 22, size);
    Put32(bytes, CentralHeader(bytes, name) + 24, size);
}

// Gives each test its own directory and leaves no archive mounted behind it. TearDown runs before
// the members are destroyed, so the archives are unmounted while their files still exist.
class PackedArchivesTest : public ::testing::Test {
protected:
    void TearDown() override { CPackedArchives::UnmountAll(); }

    std::string Write(const std::string& fileName, const std::vector<ZipEntry>& entries) {
        const std::string path = directory.path() + "/" + fileName;
        // ASSERT_TRUE returns without a value and so can only be used in a void function; this one
        // returns the path, hence EXPECT_TRUE.
        EXPECT_TRUE(OrvaneTest::WriteZip(path, entries));
        return path;
    }
    void Mount(const std::string& path) {
        std::string error;
        // A failed ASSERT leaves only this helper, not the test that called it; the test goes on
        // and its own checks fail as well.
        ASSERT_TRUE(CPackedArchives::Mount(path.c_str(), error)) << error;
        EXPECT_EQ(error, "");
    }

    OrvaneTest::TempDir directory;
};

TEST_F(PackedArchivesTest, NamesMatchWithEitherSlashAndWithoutAsciiCase) {
    // The last field of an entry is true for stored data and false for deflated data. The stored
    // names cover the cases below: mixed case, bytes beyond ASCII, a folder, two names that differ
    // only in case, and names that begin with one or two separators.
    Mount(Write("names.zip", {{"scripts/ui/Main.lua", "main", false},
                              {"\xe8\x84\x9a\xe6\x9c\xac/\xe4\xb8\xbb.lua", "chinese", false},  // 脚本/主.lua
                              {"scripts/", "", false},
                              {"Twice.lua", "first", false},
                              {"twice.lua", "second", false},
                              {"/rooted.lua", "rooted", false},
                              {"\\\\rooted\\twice.lua", "rooted twice", false}}));
    struct Case { const char* name; const char* expected; };
    const Case cases[] = {
        {"scripts/ui/Main.lua", "main"},
        {"scripts\\ui\\Main.lua", "main"},
        {"scripts/ui\\Main.lua", "main"},
        {"SCRIPTS/UI/main.LUA", "main"},
        {"./scripts/ui/Main.lua", "main"},
        {".\\scripts\\ui\\Main.lua", "main"},
        {"scripts//ui/./Main.lua", "main"},
        {"\xe8\x84\x9a\xe6\x9c\xac\\\xe4\xb8\xbb.lua", "chinese"},
        {"TWICE.lua", "first"},  // one archive, two names alike: the first entry
        {"/scripts/ui/Main.lua", "(null)"},  // absolute
        {"scripts/ui/Main.lua/", "(null)"},
        {"scripts/ui/Main.lu", "(null)"},
        {"ui/Main.lua", "(null)"},
        {"scripts", "(null)"},  // a folder entry is not a file
        {"scripts/", "(null)"},
        {"", "(null)"},
        {"scripts/../scripts/ui/Main.lua", "(null)"},  // ".." is not resolved
        // Stored names with a leading separator are relative, and absolute
        // names asked for match nothing.
        {"rooted.lua", "rooted"},
        {"rooted/twice.lua", "rooted twice"},
        {"/rooted.lua", "(null)"},
        {"\\rooted.lua", "(null)"},
        {"//rooted/twice.lua", "(null)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Open(c.name), c.expected);
        // The pointers would compare unequal even for equal text, hence strcmp. A name that finds
        // nothing has to report ENOENT, which keeps a missing entry apart from one that exists but
        // cannot be opened.
        if (std::strcmp(c.expected, "(null)") == 0) {
            EXPECT_EQ(OpenError(c.name), ENOENT);
        }
    }
}

TEST_F(PackedArchivesTest, TheArchiveMountedLastWinsForTheNamesItHolds) {
    const std::string base = Write("base.zip", {{"shared.lua", "base", false}, {"base-only.lua", "b", false}});
    // The name differs from the base archive's in case only, so the patch has to hide that entry
    // by the same caseless match that lookups use.
    const std::string patch = Write("patch.zip", {{"SHARED.lua", "patch", true}});
    Mount(base);
    Mount(patch);
    EXPECT_EQ(CPackedArchives::MountedCount(), 2);
    EXPECT_EQ(Open("shared.lua"), "patch");
    EXPECT_EQ(Open("base-only.lua"), "b");

    EXPECT_TRUE(CPackedArchives::Unmount(patch.c_str()));
    // The first call already removed the only mount of this archive, so there is nothing left to
    // unmount and the result is false.
    EXPECT_FALSE(CPackedArchives::Unmount(patch.c_str()));
    EXPECT_EQ(Open("shared.lua"), "base");

    Mount(patch);
    Mount(base);  // mounted again: on top now
    EXPECT_EQ(Open("shared.lua"), "base");
    EXPECT_TRUE(CPackedArchives::Unmount(base.c_str()));  // every mount of it
    // The order of mounting was base, patch, base, which makes three mounts. Unmounting base takes
    // out the first and the third, so one is left, and base-only.lua is gone with them.
    EXPECT_EQ(CPackedArchives::MountedCount(), 1);
    EXPECT_EQ(Open("base-only.lua"), "(null)");

    CPackedArchives::UnmountAll();
    EXPECT_EQ(CPackedArchives::MountedCount(), 0);
    EXPECT_EQ(Open("shared.lua"), "(null)");
    EXPECT_FALSE(CPackedArchives::Unmount(nullptr));
}

TEST_F(PackedArchivesTest, AnArchiveThatCannotBeReadIsNotMounted) {
    const std::string good = Write("good.zip", {{"x.lua", "good", false}, {"y.lua", "yes", false}});
    Mount(good);
    const std::string valid = OrvaneTest::ReadFileBytes(good);
    // The end record is the last structure in the file, so the search runs from the back. Its
    // field at offset 16 says where the central directory starts, which gives the place to cut
    // just before it.
    const std::size_t end = valid.rfind("PK\x05\x06");
    const std::size_t directoryAt = Get32(valid, end + 16);
    const std::string kUnreadable = "not a zip archive, or truncated or damaged";
    const std::string kDamaged = "its directory is damaged";
    // Builds of minizip differ in which of the two they find for a cut end
    // record; either is a refusal with a clear cause.
    const std::string kEither = kUnreadable + " | " + kDamaged;
    // The bytes come from a function so that each case can patch its own copy of the valid
    // archive. The lambdas capture by reference, which works because they run while the locals of
    // this test are still alive.
    struct Case { const char* label; std::function<std::string()> bytes; std::string cause; };
    const Case cases[] = {
        {"empty file", [] { return std::string(); }, kUnreadable},
        {"text", [] { return std::string("print('not an archive')\n"); }, kUnreadable},
        {"cut after 10 bytes", [&] { return valid.substr(0, 10); }, kUnreadable},
        {"cut in half", [&] { return valid.substr(0, valid.size() / 2); }, kUnreadable},
        {"cut before the directory", [&] { return valid.substr(0, directoryAt); }, kUnreadable},
        {"cut inside the end record", [&] { return valid.substr(0, valid.size() - 10); }, kEither},
        {"entry count too high", [&] {
             std::string bytes = valid;
             // The archive has two entries. Both count fields are set to 3, so they agree with
             // each other and the error only appears when the directory has no third header.
             Put16(bytes, end + 8, 3);
             Put16(bytes, end + 10, 3);
             return bytes;
         }, kDamaged},
        {"directory offset past the end", [&] {
             std::string bytes = valid;
             Put32(bytes, end + 16, 0x7FFFFFF0u);
             return bytes;
         }, kUnreadable},
        {"directory header damaged", [&] {
             std::string bytes = valid;
             bytes[CentralHeader(bytes, "y.lua")] = 'Q';
             return bytes;
         }, kDamaged},
        {"an end record alone whose entry counts disagree", [] {
             // The explicit length 4 and 18 zero bytes make a bare end record of 22 bytes. Setting
             // the count at offset 10 to 1 while the one at offset 8 stays 0 makes the two
             // disagree; with both at 0 it would be a valid empty archive.
             std::string bytes = std::string("PK\x05\x06", 4) + std::string(18, '\0');
             Put16(bytes, 10, 1);
             return bytes;
         }, kUnreadable},
    };
    const std::string prefix = "cannot mount archive " + directory.path() + "/bad.zip: ";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = directory.WriteFile("bad.zip", c.bytes());
        std::string error;
        EXPECT_FALSE(CPackedArchives::Mount(path.c_str(), error));
        // Searching backwards from position 0 can only match at the start, so this tests for the
        // prefix. It is an ASSERT because substr below throws when the message is shorter than the
        // prefix.
        ASSERT_EQ(error.rfind(prefix, 0), 0u) << error;
        const std::string cause = error.substr(prefix.size());
        // kEither is no message of Mount; it only marks the case in which one of two causes is
        // accepted.
        if (c.cause == kEither) {
            EXPECT_TRUE(cause == kUnreadable || cause == kDamaged) << cause;
        } else {
            EXPECT_EQ(cause, c.cause);
        }
        // The good archive was mounted before the loop, so a count of 1 and a readable x.lua show
        // that a refused mount neither adds itself nor disturbs what is there.
        EXPECT_EQ(CPackedArchives::MountedCount(), 1);
        EXPECT_EQ(Open("x.lua"), "good");
    }
    std::string error;
    const std::string missing = directory.path() + "/missing.zip";
    EXPECT_FALSE(CPackedArchives::Mount(missing.c_str(), error));
    EXPECT_EQ(error, "cannot mount archive " + missing + ": the file cannot be opened");
    // A directory has a path but cannot be read as an archive file, and it is refused with the
    // same cause as a missing file.
    EXPECT_FALSE(CPackedArchives::Mount(directory.path().c_str(), error));
    EXPECT_EQ(error, "cannot mount archive " + directory.path() + ": the file cannot be opened");
    EXPECT_FALSE(CPackedArchives::Mount(nullptr, error));
    EXPECT_EQ(error, "cannot mount archive (no name): no file name given");
    EXPECT_EQ(CPackedArchives::MountedCount(), 1);
}

TEST_F(PackedArchivesTest, ADamagedEntryDoesNotOpenAndHarmsNoOther) {
    const std::string text = "local answer = 42\nreturn answer, 'some text to compress well well well'\n";
    const std::string path = Write("entries.zip", {{"good.lua", "good", false},
                                                   {"stored.lua", text, true},
                                                   {"deflated.lua", text, false}});
    const std::string valid = OrvaneTest::ReadFileBytes(path);
    const auto size = static_cast<std::uint32_t>(text.size());
    struct Case { const char* label; const char* entry; int error; std::function<void(std::string&)> damage; };
    // Builds a damage function that writes the compression method into both headers of the entry.
    // The inner lambda runs after this one has returned, so it captures entry and number by value.
    const auto method = [](const char* entry, std::uint16_t number) {
        return [entry, number](std::string& b) {
            Put16(b, LocalHeader(b, entry) + 8, number);
            Put16(b, CentralHeader(b, entry) + 10, number);
        };
    };
    // The expected errno tells the kinds of failure apart: EIO when data and headers do not fit
    // together, EFBIG for a declared size above the limit, EACCES for encryption and ENOSYS for a
    // compression method that is not supported. Flipping one bit with 0x20 changes the byte
    // whatever it held, so the CRC cannot still match by chance.
    const Case cases[] = {
        {"a data byte changed (CRC)", "stored.lua", EIO,
         [](std::string& b) { b[DataOffset(b, "stored.lua") + 3] ^= 0x20; }},
        {"compressed data garbled", "deflated.lua", EIO,
         [](std::string& b) { b.replace(DataOffset(b, "deflated.lua") + 2, 8, 8, '\xff'); }},
        {"CRC field wrong", "deflated.lua", EIO,
         [](std::string& b) { Put32(b, CentralHeader(b, "deflated.lua") + 16, 0x12345678u); }},
        {"CRC field of stored data wrong", "stored.lua", EIO,
         [](std::string& b) { Put32(b, CentralHeader(b, "stored.lua") + 16, 0x12345678u); }},
        {"declared one byte longer", "stored.lua", EIO, [size](std::string& b) { SetSize(b, "stored.lua", size + 1); }},
        {"deflated, declared one byte longer", "deflated.lua", EIO,
         [size](std::string& b) { SetSize(b, "deflated.lua", size + 1); }},
        {"declared one byte shorter", "deflated.lua", EIO, [size](std::string& b) { SetSize(b, "deflated.lua", size - 1); }},
        {"declared size above the limit", "deflated.lua", EFBIG, [](std::string& b) {
             // One byte above the limit is the smallest size that must be refused.
             SetSize(b, "deflated.lua", static_cast<std::uint32_t>(CPackedArchives::kMaxEntryBytes) + 1);
         }},
        {"declared size near 4 GiB", "stored.lua", EFBIG, [](std::string& b) { SetSize(b, "stored.lua", 0xFFFFFFF0u); }},
        {"marked encrypted", "deflated.lua", EACCES,
         [](std::string& b) { b[CentralHeader(b, "deflated.lua") + 8] |= 1; }},
        {"bzip2", "deflated.lua", ENOSYS, method("deflated.lua", 12)},
        {"lzma", "deflated.lua", ENOSYS, method("deflated.lua", 14)},
        {"unknown compression method", "stored.lua", ENOSYS, method("stored.lua", 99)},
        {"local header damaged", "stored.lua", EIO, [](std::string& b) { b[LocalHeader(b, "stored.lua")] = 'Q'; }},
        {"local header offset past the end", "stored.lua", EIO,
         [](std::string& b) { Put32(b, CentralHeader(b, "stored.lua") + 42, 0x7FFFFFF0u); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::string bytes = valid;
        c.damage(bytes);
        const std::string damaged = directory.WriteFile("damaged.zip", bytes);
        // Mounting succeeds in all these cases, because the directory can still be read; the
        // damage only comes to light when the entry is opened.
        Mount(damaged);
        EXPECT_EQ(Open(c.entry), "(null)");
        EXPECT_EQ(OpenError(c.entry), c.error) << std::strerror(OpenError(c.entry));
        EXPECT_EQ(Open("good.lua"), "good");
        // The next case writes damaged.zip again, so the mount of this one must not stay in the
        // list.
        CPackedArchives::UnmountAll();
    }
    Mount(path);  // the undamaged archive for comparison
    EXPECT_EQ(Open("stored.lua"), text);
    EXPECT_EQ(Open("deflated.lua"), text);
}

TEST_F(PackedArchivesTest, AnEntryAboveTheSizeLimitDoesNotOpen) {
    // This entry really is one byte too large, so headers and data agree and the limit alone can
    // be the reason for the refusal.
    const std::string large(static_cast<std::size_t>(CPackedArchives::kMaxEntryBytes) + 1, 'a');
    Mount(Write("large.zip", {{"large.lua", large, false}, {"small.lua", "small", false}}));
    EXPECT_EQ(Open("large.lua"), "(null)");
    EXPECT_EQ(OpenError("large.lua"), EFBIG);
    EXPECT_EQ(Open("small.lua"), "small");
}

TEST_F(PackedArchivesTest, Zip64EntriesOpenWithTheirSizesTakenFromTheExtraField) {
    const std::string text = "local answer = 42\nreturn answer, 'some text to compress well well well'\n";
    const std::string path = directory.path() + "/zip64.zip";
    ASSERT_TRUE(OrvaneTest::WriteZip64(path, {{"stored.lua", text, true},
                                              {"deflated.lua", text, false},
                                              {"empty.lua", "", false},
                                              {"empty-stored.lua", "", true}}));
    Mount(path);
    EXPECT_EQ(Open("stored.lua"), text);
    EXPECT_EQ(Open("deflated.lua"), text);
    EXPECT_EQ(Open("empty.lua"), "");
    EXPECT_EQ(Open("empty-stored.lua"), "");
    CPackedArchives::UnmountAll();

    // The CRC is still checked, and the size limit applies to the 64-bit size.
    std::string bytes = OrvaneTest::ReadFileBytes(path);
    bytes[DataOffset(bytes, "stored.lua") + 3] ^= 0x20;
    // The extra field follows the name in the central header, and "deflated.lua" is 12 bytes long.
    const std::size_t extraAt = CentralHeader(bytes, "deflated.lua") + kCentralNameAt + 12;
    ASSERT_EQ(Get16(bytes, extraAt), 1);  // the zip64 field's id
    // After the id and length, two bytes each, the 64-bit uncompressed size starts at offset 4, so
    // offset 8 is its upper half. Its lower half keeps the true size: a reader that looked only at
    // 32 bits would open the entry as if nothing had changed.
    Put32(bytes, extraAt + 8, 1);           // uncompressed size: 4 GiB more than it was
    Mount(directory.WriteFile("damaged64.zip", bytes));
    EXPECT_EQ(OpenError("stored.lua"), EIO);
    EXPECT_EQ(OpenError("deflated.lua"), EFBIG);
    EXPECT_EQ(Open("empty.lua"), "");
}

// An end record and nothing more, as "zip -d" leaves after deleting the last
// entry: unzip reads it as an archive with no entries, and so does Mount.
TEST_F(PackedArchivesTest, AnArchiveWithNoEntriesMountsAndHoldsNothing) {
    const std::string endRecord = std::string("PK\x05\x06", 4) + std::string(18, '\0');
    std::string commented = endRecord;
    // Offset 20 holds the length of the archive comment, which must equal the 5 bytes of "notes"
    // added after the record.
    Put16(commented, 20, 5);
    commented += "notes";
    struct Case { const char* label; std::string bytes; };
    std::vector<Case> cases = {{"22 bytes", endRecord}, {"with a comment", commented},
                               {"behind a stub", "#!stub\n" + endRecord}};
#if !defined(_WIN32)
    // This case needs the zip tool and is left out where it is not installed; the hand-made
    // records are tested regardless.
    if (std::filesystem::exists("/usr/bin/zip")) {
        const std::string zipped = Write("deleted.zip", {{"gone.lua", "return 1", false}});
        const OrvaneTest::ProcessResult deleted =
            OrvaneTest::RunProcess("/usr/bin/zip", {"-q", "-d", zipped, "gone.lua"});
        ASSERT_EQ(deleted.exitStatus, 0) << deleted.err;
        cases.push_back({"left by zip -d", OrvaneTest::ReadFileBytes(zipped)});
    }
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = directory.WriteFile("empty.zip", c.bytes);
        Mount(path);
        EXPECT_EQ(CPackedArchives::MountedCount(), 1);
        EXPECT_EQ(OpenError("gone.lua"), ENOENT);
        EXPECT_TRUE(CPackedArchives::Unmount(path.c_str()));
    }
}

TEST_F(PackedArchivesTest, ArchivesMadeWithZipFzOpen) {
#if defined(_WIN32)
    GTEST_SKIP() << "the zip tool is a Linux program";
#else
    const std::string zipTool = "/usr/bin/zip";
    if (!std::filesystem::exists(zipTool)) GTEST_SKIP() << "no " << zipTool;
    std::string text;
    for (int i = 0; i < 200; ++i) text += "print('line " + std::to_string(i) + "')\n";
    directory.WriteFile("src/text.lua", text);
    directory.WriteFile("src/small.lua", "return 1\n");
    const std::string source = directory.path() + "/src";
    for (const char* level : {"-6", "-0"}) {  // deflated, stored
        SCOPED_TRACE(level);
        // The tool runs inside the source folder, so the entries are stored as plain file names
        // without a folder, and the archive is written one level up.
        const OrvaneTest::ProcessResult zipped =
            OrvaneTest::RunProcess(zipTool, {"-q", "-fz", level, "../fz.zip", "text.lua", "small.lua"}, "", source);
        ASSERT_EQ(zipped.exitStatus, 0) << zipped.err;
        Mount(directory.path() + "/fz.zip");
        EXPECT_EQ(Open("text.lua"), text);
        EXPECT_EQ(Open("small.lua"), "return 1\n");
        CPackedArchives::UnmountAll();
        // The zip tool updates an archive that already exists, so the file is removed to let the
        // next level start from nothing.
        std::filesystem::remove(directory.path() + "/fz.zip");
    }
#endif
}

TEST_F(PackedArchivesTest, LuaSaysWhyAnEntryCannotBeOpened) {
    const std::string path = Write("reasons.zip", {{"encrypted.lua", "return 1", false},
                                                   {"bzip2.lua", "return 2", false},
                                                   {"damaged.lua", "return 3", true},
                                                   {"large.lua", "return 4", false}});
    std::string bytes = OrvaneTest::ReadFileBytes(path);
    bytes[CentralHeader(bytes, "encrypted.lua") + 8] |= 1;
    Put16(bytes, LocalHeader(bytes, "bzip2.lua") + 8, 12);
    Put16(bytes, CentralHeader(bytes, "bzip2.lua") + 10, 12);
    bytes[DataOffset(bytes, "damaged.lua")] ^= 0x20;
    SetSize(bytes, "large.lua", static_cast<std::uint32_t>(CPackedArchives::kMaxEntryBytes) + 1);
    Mount(directory.WriteFile("reasons.zip", bytes));

    // The file functions are shared by the process and not tied to one Lua state, so the old ones
    // are kept and put back once the state is closed.
    const luaex_IoFuncs previous = luaex_getiofunc();
    luaex_setiofunc(Qel::PackedFileOpen, Qel::PackedFileSeek, Qel::PackedFileRead, Qel::PackedFileClose,
                    Qel::PackedFileTell, Qel::PackedFileSize);
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    luaex_routefileloading(L);
    struct Case { const char* name; int error; };
    const Case cases[] = {{"encrypted.lua", EACCES}, {"bzip2.lua", ENOSYS}, {"damaged.lua", EIO},
                          {"large.lua", EFBIG}, {"absent.lua", ENOENT}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A failed load leaves its message on the Lua stack. It is compared and then popped, so
        // the stack is level again for the next name.
        ASSERT_EQ(luaex_loadfile(L, c.name), LUA_ERRFILE);
        EXPECT_EQ(std::string(lua_tostring(L, -1)), std::string("cannot open ") + c.name + ": " + std::strerror(c.error));
        lua_pop(L, 1);
    }
    // require goes on past them and names the reason for an entry that exists.
    luaL_dostring(L, "package.path = '?.lua'; return select(2, pcall(require, 'damaged'))");
    // pcall returns false and the message, and select(2, ...) drops the false, so the message is
    // on top. It is copied into a string because the pointer belongs to the state and is lost when
    // that is closed.
    const std::string message = lua_tostring(L, -1);
    EXPECT_NE(message.find(std::string("\n\tcannot open damaged.lua: ") + std::strerror(EIO)), std::string::npos)
        << message;
    lua_close(L);
    luaex_setiofunc(previous.open, previous.seek, previous.read, previous.close, previous.tell, previous.size);
}

TEST_F(PackedArchivesTest, AnArchiveCutShortAfterMountingOpensNothing) {
    const std::string path = Write("cut.zip", {{"first.lua", "first", true}, {"second.lua", "second", true}});
    Mount(path);
    const std::string valid = OrvaneTest::ReadFileBytes(path);
    // The cut falls where the data of second.lua begins, so first.lua is still complete in the
    // file but can no longer be found.
    directory.WriteFile("cut.zip", valid.substr(0, DataOffset(valid, "second.lua")));
    // The directory at the archive's end is gone with the rest.
    EXPECT_EQ(Open("first.lua"), "(null)");
    EXPECT_EQ(Open("second.lua"), "(null)");
    directory.WriteFile("cut.zip", valid);
    // The entry opens again without a new Mount, so the archive stayed in the list while its file
    // was cut, and opening reads the file as it is at that moment.
    EXPECT_EQ(Open("second.lua"), "second");
}

}  // namespace
