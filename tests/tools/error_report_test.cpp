// The sample crash reporter run by hand on a log directory: it names the dump
// it shows with its time and age, so that an older crash's dump is told apart.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>

#include "support/process.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using OrvaneTest::ProcessResult;
using OrvaneTest::RunProcess;

std::string UtcText(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", std::gmtime(&seconds));
    return text;
}

class ErrorReportTest : public ::testing::Test {
protected:
    // Writes a dump whose time lies age in the past.
    void WriteDump(const std::string& name, const std::string& text, std::chrono::seconds age) {
        const std::string path = logs.WriteFile(name, text);
        fs::last_write_time(fs::u8path(path), fs::file_time_type::clock::now() - age);
    }
    OrvaneTest::TempDir logs;
};

TEST_F(ErrorReportTest, ShowsTheNewestDumpWithItsNameTimeAndAge) {
    const auto hour = std::chrono::hours(1);
    WriteDump("LuaDump100.txt", "older crash\n", 2 * hour);
    WriteDump("LuaDump200.txt", "newer crash\n", hour);
    logs.WriteFile("LuaDump300.log", "not a dump\n");
    const auto written = std::chrono::system_clock::now() - hour;
    const ProcessResult result = RunProcess(OrvaneTest::BuiltProgram("ErrorReport"), {logs.path()});
    EXPECT_EQ(result.exitStatus, 0);
    const std::string header = "ErrorReport: log directory " + logs.path() + "\nErrorReport: LuaDump200.txt (written ";
    ASSERT_EQ(result.out.rfind(header, 0), 0u) << result.out;
    // The time, give or take the second that passes while the test runs.
    const std::string time = result.out.substr(header.size(), UtcText(written).size());
    EXPECT_TRUE(time == UtcText(written) || time == UtcText(written + std::chrono::seconds(1)) ||
                time == UtcText(written - std::chrono::seconds(1)))
        << time << " against " << UtcText(written);
    const std::size_t ageAt = header.size() + time.size() + 2;
    const long age = std::stol(result.out.substr(ageAt));
    EXPECT_GE(age, 3599);
    EXPECT_LE(age, 3660);
    EXPECT_NE(result.out.find(" s ago)\nnewer crash\n", ageAt), std::string::npos) << result.out;
}

TEST_F(ErrorReportTest, ADirectoryWithoutDumpsSaysSo) {
    logs.WriteFile("Orvane.log", "log\n");
    const ProcessResult result = RunProcess(OrvaneTest::BuiltProgram("ErrorReport"), {logs.path()});
    EXPECT_EQ(result.out, "ErrorReport: log directory " + logs.path() + "\nErrorReport: no dump found\n");
    EXPECT_EQ(result.exitStatus, 1);
}

}  // namespace
