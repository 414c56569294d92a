// How values and keys are shown, and which lines hold code: both read Lua
// state without running scripts.
#include "debugger/dap/code_lines.h"
#include "debugger/dap/evaluation.h"
#include "debugger/dap/values.h"

#include <gtest/gtest.h>

extern "C" {
#include <lauxlib.h>
#include <lualib.h>
}

namespace {

using namespace Qel::Dap;

class ValuesTest : public ::testing::Test {
protected:
    void SetUp() override {
        L = luaL_newstate();
        luaL_openlibs(L);
    }
    void TearDown() override { lua_close(L); }

    // The value of expression, pushed.
    void Push(const char* expression) {
        const std::string chunk = std::string("return ") + expression;
        ASSERT_EQ(luaL_dostring(L, chunk.c_str()), 0) << lua_tostring(L, -1);
    }

    lua_State* L = nullptr;
};

TEST_F(ValuesTest, KeysAreLuaLiterals) {
    struct Case {
        const char* key;
        const char* literal;
    } const cases[] = {
        {"'name'", "name"},     {"'_x9'", "_x9"},        {"'a b'", "[\"a b\"]"},
        {"'end'", "[\"end\"]"}, {"'9a'", "[\"9a\"]"},    {"''", "[\"\"]"},
        {"1", "[1]"},           {"1.5", "[1.5]"},        {"true", "[true]"},
        {"'q\"\\n'", "[\"q\\\"\\n\"]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        Push(c.key);
        EXPECT_EQ(KeyLiteral(L, -1), c.literal);
        lua_pop(L, 1);
    }
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(ValuesTest, ValuesAreShownWithoutMetamethods) {
    Push("setmetatable({}, {__tostring = function() error('must not run') end})");
    EXPECT_EQ(DisplayValue(L, -1).rfind("table: ", 0), 0u);
    Push("string.rep('x', 5000)");
    const std::string shown = DisplayValue(L, -1);
    EXPECT_EQ(shown.size(), 4096u + 2 + 3);  // quotes and the mark of the cut
    EXPECT_EQ(shown.substr(shown.size() - 3), "...");
    Push("nil");
    EXPECT_EQ(DisplayValue(L, -1), "nil");
    lua_settop(L, 0);
}

// Strings are shown as Lua literals that read back as the same bytes: control
// characters in three digits (a digit after one must not join it), bytes
// that are not UTF-8 (GBK) as "\xHH", which expressions accept, and UTF-8
// as it is.
TEST_F(ValuesTest, StringsAreShownAsLiteralsThatReadBack) {
    struct Case {
        const char* expression;
        const char* shown;
    } const cases[] = {
        {"'\\0\\1'", "\"\\000\\001\""},
        {"'\\1' .. '2'", "\"\\0012\""},
        {"'\\214\\208'", "\"\\xD6\\xD0\""},              // GBK
        {"'a\\255\\128b'", "\"a\\xFF\\x80b\""},
        {"'\\228\\184\\173'", "\"\xE4\xB8\xAD\""},         // UTF-8, as it is
        {"'\\237\\160\\128'", "\"\\xED\\xA0\\x80\""},  // a surrogate is no UTF-8
        {"'q\"\\\\'", "\"q\\\"\\\\\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        Push(c.expression);
        const std::string shown = DisplayValue(L, -1);
        EXPECT_EQ(shown, c.shown);
        // The literal, sent back as an expression, is the same string.
        const std::string code = "return " + TranslateHexEscapes(shown);
        ASSERT_EQ(luaL_dostring(L, code.c_str()), 0) << lua_tostring(L, -1);
        EXPECT_EQ(lua_rawequal(L, -1, -2), 1);
        lua_settop(L, 0);
    }
}

TEST_F(ValuesTest, CodeLinesCoverNestedFunctionsAndSkipBlankLines) {
    const std::string source =
        "local a = 1\n"           // 1
        "\n"                      // 2
        "-- comment\n"            // 3
        "local function f()\n"    // 4
        "  local function g()\n"  // 5
        "    return a\n"          // 6
        "  end\n"                 // 7
        "  return g\n"            // 8
        "end\n";                  // 9
    std::set<int> lines;
    std::string error;
    ASSERT_TRUE(CollectCodeLines(L, source, lines, error)) << error;
    // A function's header holds no instruction: its closure is made at its end.
    for (int line : {1, 6, 7, 8, 9}) EXPECT_EQ(lines.count(line), 1u) << line;
    for (int line : {2, 3, 4, 5}) EXPECT_EQ(lines.count(line), 0u) << line;
    EXPECT_FALSE(CollectCodeLines(L, "local = 1", lines, error));
    EXPECT_NE(error.find("breakpoint check:1:"), std::string::npos) << error;
    // A first line "#!..." is left out, as the loader does, and the lines keep their numbers.
    lines.clear();
    ASSERT_TRUE(CollectCodeLines(L, "#!/usr/bin/env orvane\nlocal a = 1\n", lines, error)) << error;
    EXPECT_EQ(lines.count(2), 1u);
    EXPECT_EQ(lua_gettop(L), 0);
}

}  // namespace
