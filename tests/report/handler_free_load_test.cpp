// load's reader errors are load's own: they come back as its second result
// and never reach the library's handler (observer, console, dump), while
// load keeps Lua 5.1's arguments, messages and results.
#include <gtest/gtest.h>

#include <string>

#include "orvane/OrvaneExtensions.h"
#include "support/host_fixture.h"

namespace {

// What reached the library's handler; the console is skipped.
int RecordAndSkip(const Qel::ScriptError* error, void* userData) {
    *static_cast<std::string*>(userData) += std::string(error->message) + "\n";
    return Qel::kScriptErrorSkip;
}

class HandlerFreeLoadTest : public OrvaneTest::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        ASSERT_TRUE(Qel::SetErrorObserver(host, RecordAndSkip, &observed));
    }
    void TearDown() override {
        Qel::SetErrorObserver(host, nullptr, nullptr);
        HostTest::TearDown();
    }
    std::string observed;
};

TEST_F(HandlerFreeLoadTest, ReaderErrorsAreReturnedAndNeverReachTheHandler) {
    struct Case { const char* chunk; const char* result; const char* observed; };
    const Case cases[] = {
        {"local f, m = load(function() error('x', 0) end) result = tostring(f) .. ' ' .. m", "nil x", ""},
        {"local f, m = load(function() error({code = 7}) end) result = m.code", "7", ""},
        {"local f, m = load(function() error() end) result = select('#', f, m) .. tostring(m)", "2nil", ""},
        // Named where load was called, as Lua's own reader names it.
        {"local f, m = load(function() return {} end) result = m:match('^%[string .*%]:1: (.*)$')",
         "reader function must return a string", ""},
        {"local f, m = load(function() return true end, '=chunk') result = m:match('^%[string .*%]:1: (.*)$')",
         "reader function must return a string", ""},
        // A piece was read before the reader failed: no chunk of the rest.
        {"local n = 0\n"
         "local f, m = load(function() n = n + 1 if n == 1 then return 'x = 1' end error('late', 0) end)\n"
         "result = tostring(f) .. ' ' .. m .. ' ' .. n",
         "nil late 2", ""},
        // A reader that works, piece by piece, and load's own messages.
        {"local parts, i = {'return ', '6 ', '* 7'}, 0\n"
         "result = load(function() i = i + 1 return parts[i] end)()",
         "42", ""},
        {"local done\n"
         "local f, m = load(function() if not done then done = true return 'x = = 1' end end, '=piece')\n"
         "result = m",
         "piece:1: unexpected symbol near '='", ""},
        {"result = select(2, load(function() return nil end)) == nil and load(function() end)() == nil", "true", ""},
        // Wrong arguments are errors of the caller, raised as before.
        {"result = 'raised' load(5)", "raised",
         "[string \"result = 'raised' load(5)\"]:1: bad argument #1 to 'load' (function expected, got number)\n"},
        {"result = 'raised' load(print, {})", "raised",
         "[string \"result = 'raised' load(print, {})\"]:1: bad argument #2 to 'load' (string expected, got table)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chunk);
        observed.clear();
        RunLua("result = nil");
        host->DoString(c.chunk);
        EXPECT_EQ(Eval("result"), c.result);
        EXPECT_EQ(observed, c.observed);
    }
}

}  // namespace
