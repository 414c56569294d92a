// The tracefile's text and its writing. Real readers (lcov, genhtml) read
// the files of whole runs in lcov_readers_test.sh.
#include "coverage/lcov_tracefile.h"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.h"

namespace {

using Qel::CChunkCoverage;
using Qel::CoverageData;

TEST(LcovTracefileTest, RecordsPerChunkWithUniqueSafeFunctionNames) {
    CoverageData chunks;
    CChunkCoverage& ai = chunks["scripts/ai.lua"];
    ai.AddFunction(0, 0, "");
    ai.AddFunction(3, 5, "Brain:think");
    ai.AddFunction(7, 7, "");            // anonymous: named by chunk and line
    ai.AddFunction(9, 9, "update");      // two functions the chunk names alike
    ai.AddFunction(12, 14, "update");
    ai.AddFunction(16, 16, "odd,name");  // lcov reads a name up to a comma
    for (int line : {1, 4, 5, 7, 9, 13}) ai.AddCodeLine(line);
    ai.CountCall(0, 0);
    ai.CountCall(3, 5);
    ai.CountCall(3, 5);
    ai.CountLine(1);
    ai.CountLine(4);
    ai.CountLine(4);
    EXPECT_FALSE(ai.CountLine(2));       // no code on line 2
    EXPECT_FALSE(ai.CountCall(20, 21));  // no such function
    chunks["a.lua"].AddCodeLine(1);

    EXPECT_EQ(Qel::FormatLcovTracefile(chunks),
              "SF:a.lua\nFNF:0\nFNH:0\nDA:1,0\nLF:1\nLH:0\nend_of_record\n"
              "SF:scripts/ai.lua\n"
              "FN:1,main chunk\nFN:3,Brain:think\nFN:7,scripts/ai.lua:7\n"
              "FN:9,update (lines 9-9)\nFN:12,update (lines 12-14)\nFN:16,odd_name\n"
              "FNDA:1,main chunk\nFNDA:2,Brain:think\nFNDA:0,scripts/ai.lua:7\n"
              "FNDA:0,update (lines 9-9)\nFNDA:0,update (lines 12-14)\nFNDA:0,odd_name\n"
              "FNF:6\nFNH:2\n"
              "DA:1,1\nDA:4,2\nDA:5,0\nDA:7,0\nDA:9,0\nDA:13,0\nLF:6\nLH:2\nend_of_record\n");
}

TEST(LcovTracefileTest, AFileThatCannotBeWrittenIsNamedWithTheReason) {
    OrvaneTest::TempDir directory;
    std::string error;
    const std::string written = directory.path() + "/out.info";
    EXPECT_TRUE(Qel::WriteTracefile(written, "SF:a\nend_of_record\n", error));
    EXPECT_EQ(OrvaneTest::ReadFileBytes(written), "SF:a\nend_of_record\n");  // line feeds only

    const std::string missing = directory.path() + "/no/such/folder/out.info";
    EXPECT_FALSE(Qel::WriteTracefile(missing, "x", error));
    EXPECT_EQ(error, "cannot write coverage file " + missing + ": No such file or directory");
}

}  // namespace
