// In-process console sessions through the console's read/write seam: the
// input is scripted line by line, and what the console writes to its output
// and error streams is captured apart. Lua's print writes to the captured
// output too, so a transcript reads as the real console's.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "debugger/console_io.h"
#include "support/host_fixture.h"

namespace DebuggerTest {

class TranscriptTest : public OrvaneTest::HostTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs chunk with the console reading lines; returns RunLua's answer.
    std::string RunWithInput(const std::string& chunk, const std::vector<std::string>& lines);

    // The VM's allocations fail from the first-th on (0: the next one)
    // until StopFailing; growth only, as the pool fails.
    void FailAllocationsFrom(int first);
    void StopFailing();
    // Runs chunk once for every k = 0, 1, ... with the allocations of the
    // command on line failingLine failing from the k-th on, until a run
    // makes the command need fewer. Every run must read all lines and run
    // the chunk to its end, which sets the global finished.
    void ExpectCommandSurvivesFailingAllocations(const std::string& chunk,
                                                 const std::vector<std::string>& lines,
                                                 int failingLine);

    std::string out;
    std::string err;
    int linesRead = 0;
    // Called with the index of each line just before the console gets it.
    std::function<void(int)> beforeLine;

private:
    static bool ReadLine(void* context, char* buffer, int size);
    static void Write(void* context, Qel::ConsoleStream stream, const char* text,
                      std::size_t length);
    static int CapturedPrint(lua_State* L);
    static void* FailingAlloc(void* context, void* block, std::size_t oldSize,
                              std::size_t newSize);

    lua_Alloc poolAlloc = nullptr;
    void* poolData = nullptr;
    int allocationsLeft = -1;  // -1: none fail
    bool anyFailed = false;

    std::vector<std::string> input;
};

}  // namespace DebuggerTest
