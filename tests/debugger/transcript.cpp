// The in-process console fixture: the seam's two functions over a list of
// lines and two strings.
#include "transcript.h"

#include <cstring>

extern "C" {
#include <lauxlib.h>
}

namespace DebuggerTest {

// The base SetUp goes first because the lines after it need L. The fixture itself is the context
// of both the console callbacks and print, so all they write lands in out and err.
void TranscriptTest::SetUp() {
    HostTest::SetUp();
    const Qel::ConsoleIo io = {ReadLine, Write, this};
    Qel::SetConsoleIo(&io);
    lua_pushlightuserdata(L, this);
    lua_pushcclosure(L, CapturedPrint, 1);
    lua_setglobal(L, "print");
}

void TranscriptTest::TearDown() {
    // Goes before HostTest::TearDown so that the VM is handed back with its own allocator, not one
    // whose context is this fixture.
    StopFailing();
    Qel::SetConsoleIo(nullptr);
    HostTest::TearDown();
}

std::string TranscriptTest::RunWithInput(const std::string& chunk,
                                         const std::vector<std::string>& lines) {
    input = lines;
    linesRead = 0;
    return RunLua(chunk);
}

void TranscriptTest::FailAllocationsFrom(int first) {
    // Only the first call swaps the allocator. A second swap would save FailingAlloc as poolAlloc,
    // and it would then call itself without end; a repeated call just sets a new count.
    if (poolAlloc == nullptr) {
        poolAlloc = lua_getallocf(L, &poolData);
        lua_setallocf(L, FailingAlloc, this);
    }
    allocationsLeft = first;
}

void TranscriptTest::StopFailing() {
    if (poolAlloc == nullptr) return;
    lua_setallocf(L, poolAlloc, poolData);
    poolAlloc = nullptr;
    allocationsLeft = -1;
}

void* TranscriptTest::FailingAlloc(void* context, void* block, std::size_t oldSize,
                                   std::size_t newSize) {
    TranscriptTest* test = static_cast<TranscriptTest*>(context);
    // Frees and shrinks pass through uncounted, since Lua relies on them to succeed. With
    // allocationsLeft at 2, two growths succeed and the third gets null; the count then stays at
    // 0, so later growths fail too until StopFailing.
    if (newSize > oldSize && test->allocationsLeft >= 0) {
        if (test->allocationsLeft == 0) {
            test->anyFailed = true;
            return nullptr;
        }
        --test->allocationsLeft;
    }
    return test->poolAlloc(test->poolData, block, oldSize, newSize);
}

void TranscriptTest::ExpectCommandSurvivesFailingAllocations(
    const std::string& chunk, const std::vector<std::string>& lines, int failingLine) {
    // If the command needs three growths, the runs with first = 0, 1 and 2 each have a refusal;
    // the run with 3 has none, and that ends the loop. A failed expectation ends it as well.
    for (int first = 0;; ++first) {
        SCOPED_TRACE("allocations fail from number " + std::to_string(first));
        anyFailed = false;
        beforeLine = [&](int line) {
            if (line == failingLine) FailAllocationsFrom(first);
            if (line == failingLine + 1) StopFailing();
        };
        // The reset in front of chunk keeps a true left by the previous run from passing for this
        // one.
        EXPECT_EQ(RunWithInput("finished = false " + chunk, lines), "");
        // Needed when failingLine is the last line, as no later line then calls the hook to stop
        // the failures; Eval below needs a working allocator.
        StopFailing();
        beforeLine = nullptr;
        EXPECT_EQ(linesRead, static_cast<int>(lines.size()));
        EXPECT_EQ(Eval("finished"), "true");
        if (!anyFailed || ::testing::Test::HasFailure()) return;
    }
}

bool TranscriptTest::ReadLine(void* context, char* buffer, int size) {
    TranscriptTest* test = static_cast<TranscriptTest*>(context);
    if (test->linesRead >= static_cast<int>(test->input.size())) return false;
    if (test->beforeLine) test->beforeLine(test->linesRead);
    const std::string line = test->input[test->linesRead++] + "\n";
    // A line too long for the buffer is cut and its rest is lost, as linesRead has already moved
    // on: with size 4, "abcd" arrives as "abc" without its newline.
    std::strncpy(buffer, line.c_str(), static_cast<std::size_t>(size) - 1);
    buffer[size - 1] = '\0';
    return true;
}

void TranscriptTest::Write(void* context, Qel::ConsoleStream stream, const char* text,
                           std::size_t length) {
    TranscriptTest* test = static_cast<TranscriptTest*>(context);
    (stream == Qel::ConsoleStream::kOutput ? test->out : test->err).append(text, length);
}

// print's own format: the arguments' tostring texts, tab-separated.
int TranscriptTest::CapturedPrint(lua_State* L) {
    TranscriptTest* test = static_cast<TranscriptTest*>(lua_touserdata(L, lua_upvalueindex(1)));
    const int count = lua_gettop(L);
    for (int i = 1; i <= count; ++i) {
        // Looked up for each argument, so a script's own tostring is honoured. If that returns no
        // string, text is null and the argument adds nothing but its tab.
        lua_getglobal(L, "tostring");
        lua_pushvalue(L, i);
        lua_call(L, 1, 1);
        std::size_t length = 0;
        const char* text = lua_tolstring(L, -1, &length);
        if (i > 1) test->out += '\t';
        if (text != nullptr) test->out.append(text, length);
        lua_pop(L, 1);
    }
    test->out += '\n';
    return 0;
}

}  // namespace DebuggerTest
