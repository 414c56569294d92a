/*
 * Calls the C interface and checks each effect on the C++ side behind it: the tick manager, the
 * mounted archives and the log name. These are shared by the whole process, so the tests undo what
 * they change, partly in TearDown.
 */
#include "orvane/common/common_c.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/read_file.h"
#include "orvane/common/log_name.h"
#include "orvane/common/packed_archives.h"
#include "orvane/common/tick_mgr.h"
#include "support/temp_dir.h"
#include "support/zip_writer.h"

// Defined in a source file compiled as C, so linking this test already requires the header to be
// valid C.
extern "C" int QelCommonCHeaderCompilesAsC(void);

namespace {

class CountingTick : public Qel::CTick {
public:
    void OnTick() override { ++fired; }
    int fired = 0;
};

class CommonCTest : public ::testing::Test {
protected:
    // Runs even when an ASSERT ends a test early, so no mount reaches the next test.
    void TearDown() override { Qel::CPackedArchives::UnmountAll(); }
    OrvaneTest::TempDir dir;
};

TEST_F(CommonCTest, TheHeaderIsPlainC) { EXPECT_EQ(QelCommonCHeaderCompilesAsC(), 1); }

TEST_F(CommonCTest, UpdateTicksDrivesTheProcessTickManager) {
    CountingTick tick;
    ASSERT_TRUE(GetTickMgr()->AddTick(10, &tick));
    EXPECT_EQ(Qel_GetRegisteredTickCount(), GetTickMgr()->GetRegisteredTickCount());
    // The interval is 10: the first 5 fires nothing, the second completes it and one tick is
    // reported.
    EXPECT_EQ(Qel_UpdateTicks(5), 0u);
    EXPECT_EQ(Qel_UpdateTicks(5), 1u);
    EXPECT_EQ(tick.fired, 1);
    // The tick is a local object, so the manager must let go of it before the test returns.
    GetTickMgr()->RemoveTick(&tick);
}

TEST_F(CommonCTest, MountAndUnmountReachTheArchives) {
    const std::string path = dir.path() + "/scripts.zip";
    ASSERT_TRUE(OrvaneTest::WriteZip(path, {{"main.lua", "x = 1"}}));
    // A success after a failure leaves no message behind in the buffer.
    char error[256];
    ASSERT_EQ(Qel_MountArchive(dir.WriteFile("broken.zip", "not a zip").c_str(), error, sizeof error), 0);
    ASSERT_STRNE(error, "");
    ASSERT_EQ(Qel_MountArchive(path.c_str(), error, sizeof error), 1);
    EXPECT_STREQ(error, "");
    Qel::CReadFile* reader = Qel::CReadFile::createReadFile("main.lua", true);
    ASSERT_NE(reader, nullptr);
    reader->close();
    EXPECT_EQ(Qel_UnmountArchive(path.c_str()), 1);
    EXPECT_EQ(Qel_UnmountArchive(path.c_str()), 0);
    EXPECT_EQ(Qel_UnmountArchive(nullptr), 0);
    // A caller that wants no message may pass a null buffer of size 0.
    ASSERT_EQ(Qel_MountArchive(path.c_str(), nullptr, 0), 1);
    Qel_UnmountAllArchives();
    EXPECT_EQ(Qel::CPackedArchives::MountedCount(), 0);
}

TEST_F(CommonCTest, AFailedMountCutsItsMessageToTheBuffer) {
    const std::string path = dir.WriteFile("broken.zip", "not a zip");
    std::string full;
    // Mounting directly gives the uncut message to compare with.
    ASSERT_FALSE(Qel::CPackedArchives::Mount(path.c_str(), full));

    char error[256];
    EXPECT_EQ(Qel_MountArchive(path.c_str(), error, sizeof error), 0);
    EXPECT_EQ(error, full);
    char shortError[8];
    // Filled with non-zero bytes so that the terminator must come from the call: 8 bytes hold 7
    // characters and the zero.
    std::memset(shortError, 'x', sizeof shortError);
    EXPECT_EQ(Qel_MountArchive(path.c_str(), shortError, sizeof shortError), 0);
    EXPECT_EQ(std::string(shortError), full.substr(0, 7));
    EXPECT_EQ(Qel_MountArchive(nullptr, error, sizeof error), 0);
    EXPECT_STREQ(error, "cannot mount archive: no file name");
    EXPECT_EQ(Qel::CPackedArchives::MountedCount(), 0);
}

TEST_F(CommonCTest, SetLogDirectorySetsTheLogName) {
    const std::string before = Qel::CLogName::GetSingletonPtr()->GetLogName();
    Qel_SetLogDirectory("logs/game");
    EXPECT_EQ(Qel::CLogName::GetSingletonPtr()->GetLogName(), "logs/game");
    // Null selects the current directory, ".".
    Qel_SetLogDirectory(nullptr);
    EXPECT_EQ(Qel::CLogName::GetSingletonPtr()->GetLogName(), ".");
    Qel::CLogName::GetSingletonPtr()->SetLogName(before);
}

}  // namespace
