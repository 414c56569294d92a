// A fresh script folder and log folder per test, and the orvane runner run
// as a real process in that script folder.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace OrvaneTest {

class RunnerFixture : public ::testing::Test {
protected:
    // orvane --log-dir LOGS arguments..., with input on standard input.
    ProcessResult Run(std::vector<std::string> arguments, const std::string& input = "") {
        arguments.insert(arguments.begin(), {"--log-dir", logs.path()});
        return RunProcess(BuiltProgram("orvane"), arguments, input, scripts.path());
    }
    TempDir scripts;
    TempDir logs;
};

}  // namespace OrvaneTest
