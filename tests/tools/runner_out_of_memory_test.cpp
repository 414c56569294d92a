// The runner's own allocations failing one at a time (orvane_failing_new):
// before the host exists, every failure ends the run with "orvane: not
// enough memory" and status 1, never with an uncaught std::bad_alloc.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runner_fixture.h"

namespace {

using OrvaneTest::ProcessResult;
using OrvaneTest::RunProcess;
using OrvaneTest::ScopedEnvironment;

using RunnerOutOfMemoryTest = OrvaneTest::RunnerFixture;

TEST_F(RunnerOutOfMemoryTest, EachEarlyAllocationThatFailsEndsTheRunWithStatusOne) {
    scripts.WriteFile("file", "");
    const std::vector<std::vector<std::string>> commandLines = {
        {"--help"},                                        // the usage text
        {"-e"},                                            // a usage error
        {"--log-dir", "file/logs", "-e", "x = 1"},         // a log directory that cannot be made
    };
    for (const std::vector<std::string>& arguments : commandLines) {
        for (int allocation = 1;; ++allocation) {
            const std::string marker = "failing allocation " + std::to_string(allocation) + "\n";
            SCOPED_TRACE(testing::PrintToString(arguments) + ", " + marker);
            ScopedEnvironment failing("ORVANE_FAIL_NEW", std::to_string(allocation).c_str());
            const ProcessResult result =
                RunProcess(OrvaneTest::BuiltProgram("orvane_failing_new"), arguments, "", scripts.path());
            if (result.err.rfind(marker, 0) != 0) break;  // every allocation of the run has failed once
            EXPECT_EQ(result.err.substr(marker.size()), "orvane: not enough memory\n");
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(result.exitStatus, 1);
            ASSERT_LT(allocation, 1000) << "the failing allocation is never reported";
        }
    }
}

}  // namespace
