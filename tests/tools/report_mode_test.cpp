// Report mode end to end: the runner with --report on a failing script.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "support/process.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using OrvaneTest::BuiltProgram;
using OrvaneTest::ProcessResult;
using OrvaneTest::RunProcess;

std::vector<std::string> DumpFiles(const std::string& directory) {
    std::vector<std::string> dumps;
    for (const auto& entry : fs::directory_iterator(fs::u8path(directory))) {
        const std::string name = entry.path().filename().u8string();
        if (name.rfind("LuaDump", 0) == 0) dumps.push_back(entry.path().generic_u8string());
    }
    return dumps;
}

class ReportModeTest : public ::testing::Test {
protected:
    OrvaneTest::TempDir scripts;
    OrvaneTest::TempDir logs;
};

TEST_F(ReportModeTest, AScriptErrorWritesTheDumpStartsTheReporterAndExitsWithZero) {
    scripts.WriteFile("fail.lua", "local function explode()\n  error('line one\\nline two')\nend\nexplode()\nprint('not reached')\n");
    const ProcessResult result =
        RunProcess(BuiltProgram("orvane"), {"--report", "--log-dir", logs.path(), "fail.lua"}, "", scripts.path());
    EXPECT_EQ(result.exitStatus, 0);
    const std::string message = "fail.lua:2: line one\nline two";
    // The handler prints the message; the reporter, started with the log
    // directory as its only token, prints the dump it finds there.
    ASSERT_EQ(result.out.rfind(message + "\n", 0), 0u) << result.out;
    EXPECT_NE(result.out.find("ErrorReport: log directory " + logs.path() + "\n"), std::string::npos)
        << result.out;
    EXPECT_EQ(result.out.find("not reached"), std::string::npos);

    const std::vector<std::string> dumps = DumpFiles(logs.path());
    ASSERT_EQ(dumps.size(), 1u);
    const std::string name = fs::u8path(dumps[0]).filename().u8string();
    EXPECT_TRUE(std::all_of(name.begin() + 7, name.end() - 4, [](char c) { return std::isdigit(c) || c == '-'; }))
        << name;
    EXPECT_EQ(OrvaneTest::ReadFileBytes(dumps[0]),
              OrvaneTest::TextFileBytes(message + "\n"
                                        "0(trunk) =[C]\n"
                                        "1error =[C]\n"
                                        "2explode @fail.lua:2\n"
                                        "3(trunk) @fail.lua:4\n"));
}

// Lua reports running out of memory without calling the handler; the
// runner's own runs (SCRIPT, -e) go through the library's protected call, so
// report mode still writes the dump (the message; no level remains) and
// starts the reporter. A capped address space makes memory run out soon.
TEST_F(ReportModeTest, RunningOutOfMemoryInTheRunnersRunWritesTheDumpAndStartsTheReporter) {
#if defined(_WIN32) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "needs the shell's ulimit and the system allocator";
#endif
    const std::string exhaust = "local s = 'x' while true do s = s .. s end";
    scripts.WriteFile("script.lua", exhaust);
    const std::vector<std::vector<std::string>> runs = {{"script.lua"}, {"-e", exhaust, "-e", "print('not reached')"}};
    for (const std::vector<std::string>& run : runs) {
        SCOPED_TRACE(testing::PrintToString(run));
        OrvaneTest::TempDir runLogs;
        std::vector<std::string> command = {"-c", "ulimit -v 200000 && exec \"$0\" \"$@\"", BuiltProgram("orvane"),
                                            "--report", "--log-dir", runLogs.path()};
        command.insert(command.end(), run.begin(), run.end());
        const ProcessResult result = RunProcess("/bin/sh", command, "", scripts.path());
        EXPECT_EQ(result.exitStatus, 0);  // the reporter started
        ASSERT_EQ(result.out.rfind("not enough memory\n", 0), 0u) << result.out;
        EXPECT_NE(result.out.find("ErrorReport: log directory " + runLogs.path() + "\n"), std::string::npos)
            << result.out;
        EXPECT_EQ(result.out.find("not reached"), std::string::npos);
        const std::vector<std::string> dumps = DumpFiles(runLogs.path());
        ASSERT_EQ(dumps.size(), 1u);
        EXPECT_EQ(OrvaneTest::ReadFileBytes(dumps[0]), "not enough memory\n");
    }
}

TEST_F(ReportModeTest, WithoutAReporterTheFailureIsPrintedAndTheHostGoesOn) {
    // A copy of the runner and its libraries in a folder with no reporter.
    OrvaneTest::TempDir alone;
    for (const auto& entry : fs::directory_iterator(fs::u8path(OrvaneTest::BinDirectory()))) {
        const std::string name = entry.path().filename().u8string();
        if (name.find("ErrorReport") != std::string::npos || name.find("test") != std::string::npos) continue;
        std::error_code error;
        fs::copy_file(entry.path(), fs::u8path(alone.path()) / entry.path().filename(), error);
    }
    scripts.WriteFile("fail.lua", "error(42)\n");
    const std::string runner = alone.path() + "/" + fs::u8path(BuiltProgram("orvane")).filename().u8string();
    const ProcessResult result = RunProcess(
        runner, {"--report", "--log-dir", logs.path(), "-e", "fail = loadfile('fail.lua')",
                 "-e", "fail()", "-e", "print('goes on')"}, "", scripts.path());
    EXPECT_EQ(result.exitStatus, 1);  // a script error happened
    const std::string prefix = "fail.lua:1: 42\nCreateProcess failed (";
    ASSERT_EQ(result.out.rfind(prefix, 0), 0u) << result.out;
    EXPECT_NE(result.out.find(").\ngoes on\n"), std::string::npos) << result.out;
    ASSERT_EQ(DumpFiles(logs.path()).size(), 1u);
}

}  // namespace
