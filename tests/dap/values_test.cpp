// How values and keys are shown, and which lines hold code: both read Lua
// state without running scripts.
#include "debugger/dap/code_lines.h"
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
    Push("'\\0\\1'");
    EXPECT_EQ(DisplayValue(L, -1), "\"\\0\\1\"");
    Push("nil");
    EXPECT_EQ(DisplayValue(L, -1), "nil");
    lua_settop(L, 0);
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
    EXPECT_EQ(lua_gettop(L), 0);
}

}  // namespace
