/*
 * Checks which chunks Lua code may load from strings. The fixture puts a dumped function, the same
 * function as source text and a reader for load into the globals, and the tests pass them to
 * loadstring and load with the switch for precompiled strings off or on. Files are tested apart,
 * since the switch does not apply to them.
 */
#include "services/string_chunks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "base/precompiled_chunks.h"
#include "support/host_fixture.h"

namespace {

using OrvaneTest::HostTest;

// precompiled: a dumped function; source: the same function as text.
const char* const kChunks =
    "precompiled = string.dump(function() return 'ran' end)\n"
    "source = 'return \"ran\"'\n"
    "function pieces(text) local done return function() if not done then done = true return text end end end\n";

class StringChunksTest : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        // The reader made by pieces(text) hands over the whole text on its first call and nil on
        // the next, which ends the chunk for load.
        ASSERT_EQ(RunLua(kChunks), "");
    }
    void TearDown() override {
        // The switch takes neither host nor state, so a value left on would carry over into the
        // next test.
        Qel::AllowPrecompiledStrings(false);
        HostTest::TearDown();
    }
};

// A string may hold anything, so a precompiled one loads only when the host
// allows it; source text always loads, and the refusal is a result, never
// an error.
TEST_F(StringChunksTest, PrecompiledStringsLoadOnlyWhenAllowed) {
    const std::string refused = std::string("nil\t") + Qel::kPrecompiledStringRefused;
    struct Case {
        const char* expression;
        bool allowed;
        std::string expected;
    };
    // The last string starts with byte 27, the mark of a precompiled chunk. With the switch on it
    // gets as far as Lua's own loader, which rejects its header, so the message is Lua's and not
    // the refusal.
    const Case cases[] = {
        {"loadstring(precompiled)", false, refused},
        {"load(pieces(precompiled))", false, refused},
        {"loadstring(precompiled, 'named')", false, refused},
        {"loadstring(source)()", false, "ran"},
        {"load(pieces(source))()", false, "ran"},
        {"loadstring(precompiled)()", true, "ran"},
        {"load(pieces(precompiled))()", true, "ran"},
        {"loadstring('\\27 not a chunk')", true, "nil\tbinary string: bad header in precompiled chunk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        Qel::AllowPrecompiledStrings(c.allowed);
        // The expression is evaluated twice, once for its first result and once for its second,
        // and the two are joined by a tab.
        ASSERT_EQ(RunLua(std::string("result = table.concat({tostring((select(1, ") + c.expression +
                         "))), tostring((select(2, " + c.expression + ")))}, '\\t')"),
                  "");
        std::string result = Eval("result");
        // A success has no second result, so "ran", a tab and "nil" is cut to "ran". A refusal has
        // its nil in front and stays whole.
        if (result.size() > 4 && result.compare(result.size() - 4, 4, "\tnil") == 0) result.resize(result.size() - 4);
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(lua_gettop(L), 0);
    }
}

TEST_F(StringChunksTest, LoadstringKeepsItsArgumentErrorsAndChunkNames) {
    const std::string message = Eval("select(2, pcall(function() return loadstring() end))");
    const std::string expected = ":1: bad argument #1 to 'loadstring' (string expected, got no value)";
    // Just the end is compared, because the chunk's name stands in front. The min keeps a message
    // shorter than expected from starting substr out of range.
    EXPECT_EQ(message.substr(message.size() - std::min(message.size(), expected.size())), expected);
    // The second argument names the chunk in its error messages.
    EXPECT_EQ(Eval("select(2, loadstring('x =', 'mine'))"), "[string \"mine\"]:1: unexpected symbol near '<eof>'");
}

// Files are the game's own code: a precompiled one loads with or without the
// switch.
TEST_F(StringChunksTest, PrecompiledFilesLoadEitherWay) {
    const std::string path = logDirectory.path() + "/compiled.luac";
    // Long brackets take the path as it is, without escapes, and 'wb' keeps the dumped bytes from
    // being translated.
    ASSERT_EQ(RunLua("local file = io.open([[" + path + "]], 'wb') file:write(precompiled) file:close()"), "");
    EXPECT_EQ(Eval("loadfile([[" + path + "]])()"), "ran");
    // The host's own way of running a file must accept the precompiled one as well.
    EXPECT_EQ(host->DoFile(path.c_str()), 0);
}

}  // namespace
