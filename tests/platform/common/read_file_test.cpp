/*
 * Reads packed entries and ordinary files through the same CReadFile interface and checks bytes,
 * length, position and the refusal of bad seeks. The second argument of createReadFile picks the
 * source: true for mounted archives, false for the file system, with no fallback from one to the
 * other. A reader that was created is ended with close, and the fixture unmounts the archives
 * after each test.
 */
#include "common/read_file.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "orvane/common/packed_archives.h"
#include "support/temp_dir.h"
#include "support/zip_writer.h"

namespace {

using Qel::CPackedArchives;
using Qel::CReadFile;

// Bytes that text-mode handling would change: a zero, CR LF, a lone CR, high bytes.
const char kBinaryBytes[] = "line 1\r\nline 2\rzero:\0:end\xff\xfe";
// The explicit length keeps the zero byte in the middle, where a plain C string would end, and the
// minus one drops the terminator.
const std::string kBinary(kBinaryBytes, sizeof kBinaryBytes - 1);

// Reads from the current position and leaves the reader open for the caller to close. A count of
// zero or less gives an empty string, since a negative one would turn into a huge size.
std::string ReadAll(CReadFile* reader) {
    std::string bytes(static_cast<std::size_t>(reader->length()), '\0');
    const int count = reader->read(&bytes[0], bytes.size());
    bytes.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
    return bytes;
}

class ReadFileTest : public ::testing::Test {
protected:
    void TearDown() override { CPackedArchives::UnmountAll(); }

    void MountEntries(const std::vector<OrvaneTest::ZipEntry>& entries) {
        const std::string path = directory.path() + "/archive.zip";
        ASSERT_TRUE(OrvaneTest::WriteZip(path, entries));
        std::string error;
        ASSERT_TRUE(CPackedArchives::Mount(path.c_str(), error)) << error;
    }

    OrvaneTest::TempDir directory;
};

TEST_F(ReadFileTest, APackedEntryIsReadWholeAndExactly) {
    MountEntries({{"deflated.bin", kBinary, false}, {"stored.bin", kBinary, true}, {"empty.lua", "", false}});
    for (const char* name : {"deflated.bin", "stored.bin"}) {
        SCOPED_TRACE(name);
        CReadFile* reader = CReadFile::createReadFile(name, true);
        ASSERT_NE(reader, nullptr);
        EXPECT_STREQ(reader->getName(), name);
        EXPECT_EQ(reader->length(), static_cast<long>(kBinary.size()));
        EXPECT_EQ(ReadAll(reader), kBinary);
        char byte;
        EXPECT_EQ(reader->read(&byte, 1), 0);  // at the end
        reader->close();
    }
    CReadFile* empty = CReadFile::createReadFile("empty.lua", true);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->length(), 0);
    char byte;
    EXPECT_EQ(empty->read(&byte, 1), 0);
    empty->close();
}

TEST_F(ReadFileTest, SeekMovesWithinTheFileAndRefusesTargetsOutsideIt) {
    MountEntries({{"ten.txt", "0123456789", false}});
    CReadFile* reader = CReadFile::createReadFile("ten.txt", true);
    ASSERT_NE(reader, nullptr);
    struct Case { long offset; bool relative; bool moves; long position; };
    // The cases share one reader, so each starts where the one before ended: 4, then +3 gives 7,
    // then -2 gives 5. Position 10, just past the last byte, is allowed, while 11 and -1 are
    // refused and leave the position alone. The LONG_MAX and LONG_MIN cases check that extreme
    // offsets are refused too.
    const Case cases[] = {
        {4, false, true, 4},   {3, true, true, 7},    {-2, true, true, 5},  {10, false, true, 10},
        {1, true, false, 10},  {0, true, true, 10},   {-11, true, false, 10}, {11, false, false, 10},
        {-1, false, false, 10}, {0, false, true, 0},  {-1, true, false, 0}, {LONG_MAX, true, false, 0},
        {LONG_MIN, true, false, 0}, {LONG_MAX, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << (c.relative ? " relative" : " absolute"));
        EXPECT_EQ(reader->seek(c.offset, c.relative), c.moves);
        EXPECT_EQ(reader->tell(), c.position);
    }
    char buffer[8] = {};
    ASSERT_TRUE(reader->seek(6, false));
    EXPECT_EQ(reader->read(buffer, sizeof buffer), 4);  // only what is left
    EXPECT_EQ(std::string(buffer, 4), "6789");
    EXPECT_EQ(reader->tell(), 10);
    ASSERT_TRUE(reader->seek(1, false));
    // A null buffer or a count of zero reads nothing and must not move the position, which is
    // still 1 afterwards.
    EXPECT_EQ(reader->read(nullptr, 3), 0);
    EXPECT_EQ(reader->read(buffer, 0), 0);
    EXPECT_EQ(reader->tell(), 1);
    reader->close();
}

TEST_F(ReadFileTest, FilesOfTheFileSystemAreReadWholeWhenNotPacked) {
    const std::string path = directory.WriteFile("\xe8\x84\x9a\xe6\x9c\xac/data.bin", kBinary);  // 脚本/
    CReadFile* reader = CReadFile::createReadFile(path.c_str(), false);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(std::string(reader->getName()), path);
    EXPECT_EQ(ReadAll(reader), kBinary);
    reader->close();

    // The archives and the file system are apart.
    MountEntries({{"only-packed.lua", "x", false}});
    EXPECT_EQ(CReadFile::createReadFile("only-packed.lua", false), nullptr);
    EXPECT_EQ(CReadFile::createReadFile(path.c_str(), true), nullptr);
    EXPECT_EQ(CReadFile::createReadFile((directory.path() + "/missing").c_str(), false), nullptr);
    EXPECT_EQ(CReadFile::createReadFile(directory.path().c_str(), false), nullptr);  // a folder
    EXPECT_EQ(CReadFile::createReadFile(nullptr, false), nullptr);
    EXPECT_EQ(CReadFile::createReadFile(nullptr, true), nullptr);
}

TEST_F(ReadFileTest, AReaderKeepsItsDataAfterItsArchiveIsUnmounted) {
    MountEntries({{"kept.lua", "return 1", false}});
    CReadFile* reader = CReadFile::createReadFile("kept.lua", true);
    ASSERT_NE(reader, nullptr);
    CPackedArchives::UnmountAll();
    EXPECT_EQ(CReadFile::createReadFile("kept.lua", true), nullptr);
    // The bytes are read only after the archive is gone and a new open has failed, so the reader
    // cannot depend on the mount.
    EXPECT_EQ(ReadAll(reader), "return 1");
    reader->close();
}

}  // namespace
