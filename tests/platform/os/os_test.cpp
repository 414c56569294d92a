/*
 * Tests the file, path and clock functions of the platform layer on real files in temporary
 * directories and on the running test program. Failures to open or write are expected as null or
 * false, not as exceptions.
 */
#include "os/os.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "support/process.h"
#include "support/temp_dir.h"

namespace {

// A folder name in Chinese, UTF-8 as the library receives names.
const std::string kChineseFolder = "\xe8\x84\x9a\xe6\x9c\xac";  // U+811A U+672C

TEST(OsTest, OpenFileOpensAUtf8NameWithNonAsciiCharacters) {
    OrvaneTest::TempDir directory;
    const std::string path = directory.WriteFile(kChineseFolder + "/main.lua", "return 1");
    std::FILE* file = Qel::Os::OpenFile(path.c_str(), "rb");
    ASSERT_NE(file, nullptr) << path;
    char bytes[9] = {};
    EXPECT_EQ(std::fread(bytes, 1, 8, file), 8u);
    EXPECT_STREQ(bytes, "return 1");
    std::fclose(file);
    EXPECT_EQ(Qel::Os::OpenFile((directory.path() + "/" + kChineseFolder + "/none.lua").c_str(), "rb"), nullptr);
}

TEST(OsTest, OpenFileRefusesANameTooLongForTheSystem) {
    OrvaneTest::TempDir directory;
    // 604 characters exceed both the usual 255-byte limit for a name on Linux and the classic
    // 260-character path limit on Windows.
    const std::string name = directory.path() + "/" + std::string(600, 'a') + ".lua";
    EXPECT_EQ(Qel::Os::OpenFile(name.c_str(), "rb"), nullptr);
}

TEST(OsTest, WriteTextFileCreatesOrTruncatesInTextMode) {
    OrvaneTest::TempDir directory;
    const std::string path = directory.WriteFile(kChineseFolder + "/dump.txt", "an older and longer dump");
    ASSERT_TRUE(Qel::Os::WriteTextFile(path, "first\nsecond\n"));
    // The old text has 24 characters and the new one 13, so leftovers would show. The expected
    // bytes go through TextFileBytes because text mode writes line ends differently on Windows.
    EXPECT_EQ(OrvaneTest::ReadFileBytes(path), OrvaneTest::TextFileBytes("first\nsecond\n"));
    // A missing parent folder is not created; the write fails.
    EXPECT_FALSE(Qel::Os::WriteTextFile(directory.path() + "/missing/dump.txt", "x"));
}

TEST(OsTest, TheReporterLiesBesideTheExecutable) {
    const std::string reporter = Qel::Os::CrashReporterPath();
    const std::string directory = OrvaneTest::BinDirectory();
    // rfind from position 0 tests for a prefix. It is fatal because the substr below relies on it;
    // the + 1 there skips the separator.
    ASSERT_EQ(reporter.rfind(directory, 0), 0u) << reporter;
    const std::string name = reporter.substr(directory.size() + 1);
    EXPECT_EQ(name, OrvaneTest::BuiltProgram("ErrorReport").substr(directory.size() + 1));
    EXPECT_EQ(Qel::Os::ExecutablePath().rfind(directory, 0), 0u);
}

TEST(OsTest, CurrentTimeIsCalendarSeconds) {
    const std::int64_t before = static_cast<std::int64_t>(std::time(nullptr));
    const std::int64_t now = Qel::Os::CurrentTime();
    EXPECT_GE(now, before);
    // Five seconds allow for a stalled machine, yet a count in milliseconds would fail.
    EXPECT_LE(now, before + 5);
}

}  // namespace
