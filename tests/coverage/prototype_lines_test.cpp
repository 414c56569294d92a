// Lines and names of a compiled chunk's functions, read from its prototypes.
#include "coverage/prototype_lines.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
}

namespace {

// Holds the three parts of a FunctionLines that the tests compare. It owns its string and vector,
// so it stays usable after Read has popped the chunk.
struct Described {
    int lineDefined;
    std::string name;
    std::vector<int> lines;
};

class PrototypeLinesTest : public ::testing::Test {
protected:
    void SetUp() override {
        L = luaL_newstate();
        // A fatal failure here makes GoogleTest skip the test body, so Read never walks prototypes
        // it cannot read; TearDown still runs and closes the state.
        ASSERT_TRUE(Qel::CanReadPrototypes(L));
    }
    void TearDown() override { lua_close(L); }

    // Compiles the chunk without running it and flattens its prototype tree. Entry 0 is the main
    // chunk, so the first function a test's chunk defines is entry 1.
    std::vector<Described> Read(const char* chunk) {
        std::vector<Described> described;
        if (luaL_loadbuffer(L, chunk, std::strlen(chunk), "=test") != 0) {
            ADD_FAILURE() << lua_tostring(L, -1);
            return described;
        }
        std::vector<Qel::FunctionLines> functions;
        // The tree is read while the function is still on the stack: once popped, it could be
        // collected together with its prototypes.
        Qel::ReadPrototypeTree(*Qel::PrototypeAt(L, -1), "", functions);
        lua_pop(L, 1);
        for (const Qel::FunctionLines& function : functions)
            described.push_back({function.lineDefined, function.name, function.lines});
        return described;
    }

    lua_State* L = nullptr;
};

TEST_F(PrototypeLinesTest, NamesFunctionsByWhereTheChunkStoresThem) {
    const std::vector<Described> functions = Read(
        "local Game = { ai = {} }\n"                       // 1
        "function Game.ai.think() end\n"                   // 2
        "function Game.ai:plan() end\n"                    // 3
        "function GlobalUpdate() end\n"                    // 4
        "local function helper() end\n"                    // 5
        "local later = function() end\n"                   // 6
        "local hooks = { onHit = function() end }\n"      // 7
        "local upvalued\n"                                  // 8
        "local function wrap() upvalued = function() end end\n"  // 9
        "table.sort({}, function() end)\n"                 // 10
        "later = function() end\n");                       // 11
    const std::vector<std::pair<int, std::string>> expected = {
        {0, ""}, {2, "Game.ai.think"}, {3, "Game.ai:plan"}, {4, "GlobalUpdate"}, {5, "helper"},
        {6, "later"}, {7, "onHit"}, {9, "wrap"}, {9, "upvalued"}, {10, ""}, {11, "later"}};
    ASSERT_EQ(functions.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].second);
        EXPECT_EQ(functions[i].lineDefined, expected[i].first);
        EXPECT_EQ(functions[i].name, expected[i].second);
    }
}

TEST_F(PrototypeLinesTest, ReportsLinesWithCodeThatCanRun) {
    struct Case { const char* chunk; std::vector<int> lines; };
    const Case cases[] = {
        // The return the compiler adds after a last `return` never runs.
        {"local function f(x)\n  x = x + 1\n  return x\nend\n", {2, 3}},
        // It runs when the code falls off the end, or jumps to it.
        {"local function f(x)\n  x = x + 1\nend\n", {2, 3}},
        {"local function f(x)\n  if x then return 1 end\nend\n", {2, 3}},
        {"local function f(t)\n  for i = 1, #t do t[i] = 0 end\nend\n", {2, 3}},
        // Comments and blank lines hold no code.
        {"local function f()\n  -- nothing\n\n  return 1\nend\n", {4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chunk);
        const std::vector<Described> functions = Read(c.chunk);
        ASSERT_EQ(functions.size(), 2u);
        EXPECT_EQ(functions[1].lines, c.lines);
    }
}

TEST_F(PrototypeLinesTest, NestedFunctionsComeInTheOrderTheChunkDefinesThem) {
    const std::vector<Described> functions = Read(
        "local function outer()\n"        // 1
        "  local function inner()\n"      // 2
        "    return function() end\n"     // 3
        "  end\n"                         // 4
        "  return inner\n"                // 5
        "end\n"                           // 6
        "local function second() end\n"); // 7
    std::vector<int> lines;
    for (const Described& function : functions) lines.push_back(function.lineDefined);
    // The order is depth first: inner (2) and the closure inside it (3) come before second (7).
    EXPECT_EQ(lines, (std::vector<int>{0, 1, 2, 3, 7}));
    EXPECT_EQ(functions[1].lines, (std::vector<int>{4, 5}));  // the closure of inner sits on its `end`
}

}  // namespace
