/*
 * Sends lines through the process-wide log manager and compares what listeners, the log file and
 * standard error received. The log name is a directory, and the file written in it is Orvane.log.
 * The singletons outlive a test, so a test that points the log at its temporary directory saves
 * the former name first and puts it back at the end; the last test relies on that.
 */
#include "orvane/common/log_manager.h"

#include <gtest/gtest.h>

#include "orvane/common/log_name.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

TEST(LogManagerTest, LinesReachListenersAndTheLogFileUnchanged) {
    OrvaneTest::TempDir directory;
    Qel::CLogName* logName = Qel::CLogName::GetSingletonPtr();
    const std::string previous = logName->GetLogName();
    logName->SetLogName(directory.path());
    {
        OrvaneTest::LogCapture capture;
        Qel::CLogManager::GetSingleton().logMessage("first \xe4\xb8\xad", Qel::LML_NORMAL, false, "");
        Qel::CLogManager::GetSingleton().logMessage("second");
        EXPECT_EQ(capture.lines, (std::vector<std::string>{"first \xe4\xb8\xad", "second"}));
    }
    // These checks use EXPECT and not ASSERT, so a failed one does not leave the test before the
    // old log name is restored.
    EXPECT_EQ(Qel::CLogManager::GetSingleton().getLogFilePath(), directory.path() + "/Orvane.log");
    EXPECT_EQ(OrvaneTest::ReadFileBytes(directory.path() + "/Orvane.log"),
              "first \xe4\xb8\xad\nsecond\n");
    logName->SetLogName(previous);
}

TEST(LogManagerTest, ALogDirectoryWithANonAsciiNameGetsItsLogFile) {
    OrvaneTest::TempDir directory;
    const std::string logDirectory = directory.path() + "/\xe6\x97\xa5\xe5\xbf\x97";  // U+65E5 U+5FD7
    directory.WriteFile("\xe6\x97\xa5\xe5\xbf\x97/placeholder", "");
    Qel::CLogName* logName = Qel::CLogName::GetSingletonPtr();
    const std::string previous = logName->GetLogName();
    logName->SetLogName(logDirectory);
    Qel::CLogManager::GetSingleton().logMessage("line\nwith a line feed");
    // The line feed inside the message is kept and one more is added at its end, so one message
    // makes two lines in the file.
    EXPECT_EQ(OrvaneTest::ReadFileBytes(logDirectory + "/Orvane.log"), "line\nwith a line feed\n");
    logName->SetLogName(previous);
}

TEST(LogManagerTest, EchoesToStandardErrorOnlyWhenAsked) {
    OrvaneTest::TempDir directory;
    Qel::CLogName* logName = Qel::CLogName::GetSingletonPtr();
    const std::string previous = logName->GetLogName();
    logName->SetLogName(directory.path());
    Qel::CLogManager& log = Qel::CLogManager::GetSingleton();
    testing::internal::CaptureStderr();
    log.logMessage("quiet");
    log.setEchoToStderr(true);
    log.logMessage("loud");
    // Echo is still on here, so it is the third argument, true, that keeps this line off standard
    // error.
    log.logMessage("masked", Qel::LML_NORMAL, true, "");
    log.setEchoToStderr(false);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "loud\n");
    logName->SetLogName(previous);
}

TEST(LogManagerTest, DefaultLogNameIsTheCurrentDirectory) {
    // Tests restore the name they set, so the process default shows here.
    EXPECT_EQ(Qel::CLogName::GetSingletonPtr()->GetLogName(), ".");
}

}  // namespace
