#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/host_fixture.h"

namespace {

class ValueLookupTest : public OrvaneTest::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        ASSERT_EQ(RunLua("cfg = { speed = 1.5, numeric = '2', text = 'hello', zero = 'a\\0b',"
                         "  flag = true, off = false, one = 1, ['a.b'] = 'dotted',"
                         "  ['1'] = 'string key', [1] = 'array entry', nested = { x = 1 } }"
                         "setmetatable(cfg, { __index = function() return 'from metamethod' end })"
                         "notATable = 5"),
                  "");
    }

    enum class Kind { kNumber, kString, kBool };
    // The result of one lookup as text, with the stack top checked.
    std::string Lookup(Kind kind, const char* tableName, const char* key) {
        const int top = lua_gettop(L);
        std::string result;
        if (kind == Kind::kNumber) {
            char text[32];
            std::snprintf(text, sizeof text, "%.14g", host->GetNumber(tableName, key));
            result = text;
        } else if (kind == Kind::kString) {
            result = "stale";  // must be replaced, also after a failure
            host->GetString(tableName, key, result);
        } else {
            result = host->GetBool(tableName, key) ? "true" : "false";
        }
        EXPECT_EQ(lua_gettop(L), top);
        return result;
    }
};

const char* const kValueMessage = "Get Value Error , target value not found ";
const char* const kTableMessage = "Get Value Error , target table not found ";

TEST_F(ValueLookupTest, LookupCases) {
    using K = Kind;
    struct Case { Kind kind; const char* table; const char* key; const char* result; const char* logged; };
    const Case cases[] = {
        {K::kNumber, "cfg", "speed", "1.5", nullptr},
        {K::kNumber, "cfg", "numeric", "2", nullptr},
        {K::kNumber, "cfg", "text", "0", kValueMessage},
        {K::kNumber, "cfg", "missing", "0", kValueMessage},
        {K::kNumber, "cfg", "onlyThroughIndex", "0", kValueMessage},
        {K::kNumber, "cfg", "nested.x", "0", kValueMessage},
        {K::kNumber, "absent", "speed", "0", kTableMessage},
        {K::kNumber, "notATable", "speed", "0", kTableMessage},
        {K::kString, "cfg", "text", "hello", nullptr},
        {K::kString, "cfg", "speed", "1.5", nullptr},
        {K::kString, "cfg", "zero", "a", nullptr},
        {K::kString, "cfg", "a.b", "dotted", nullptr},
        {K::kString, "cfg", "1", "string key", nullptr},
        {K::kString, "cfg", "flag", "", kValueMessage},
        {K::kString, "cfg", "nested", "", kValueMessage},
        {K::kString, "cfg", "missing", "", kValueMessage},
        {K::kString, "absent", "text", "", kTableMessage},
        {K::kString, "notATable", "text", "", kTableMessage},
        {K::kBool, "cfg", "flag", "true", nullptr},
        {K::kBool, "cfg", "off", "false", nullptr},
        {K::kBool, "cfg", "one", "true", kValueMessage},
        {K::kBool, "cfg", "text", "true", kValueMessage},
        {K::kBool, "cfg", "missing", "false", kValueMessage},
        {K::kBool, "absent", "flag", "false", kTableMessage},
        {K::kBool, "notATable", "flag", "false", kTableMessage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.table) + " " + c.key);
        log.lines.clear();
        EXPECT_EQ(Lookup(c.kind, c.table, c.key), c.result);
        const std::vector<std::string> expected =
            c.logged ? std::vector<std::string>{std::string(c.logged) + c.table + " " + c.key}
                     : std::vector<std::string>{};
        EXPECT_EQ(log.lines, expected);
    }
    EXPECT_EQ(Eval("type(cfg.speed)"), "number");  // GetString converted only a copy
    EXPECT_EQ(log.unexpectedArguments, 0);
}

TEST_F(ValueLookupTest, AnEmptyTableNameUsesTheTableOnTopAndLeavesItThere) {
    lua_getfield(L, LUA_GLOBALSINDEX, "cfg");
    for (const char* tableName : {"", static_cast<const char*>(nullptr)}) {
        EXPECT_EQ(Lookup(Kind::kNumber, tableName, "speed"), "1.5");
        EXPECT_EQ(Lookup(Kind::kString, tableName, "text"), "hello");
        EXPECT_EQ(Lookup(Kind::kBool, tableName, "flag"), "true");
    }
    EXPECT_EQ(Lookup(Kind::kNumber, "", "missing"), "0");
    EXPECT_EQ(log.lines, std::vector<std::string>{std::string(kValueMessage) + " missing"});
    ASSERT_EQ(lua_gettop(L), 1);
    EXPECT_EQ(lua_type(L, 1), LUA_TTABLE);
    lua_pop(L, 1);
}

TEST_F(ValueLookupTest, AnEmptyTableNameWithoutATableOnTopIndexesNothing) {
    // Empty stack first, then a number on top: both give the table message.
    EXPECT_EQ(Lookup(Kind::kNumber, "", "speed"), "0");
    lua_pushnumber(L, 7);
    EXPECT_EQ(Lookup(Kind::kString, "", "speed"), "");
    EXPECT_EQ(Lookup(Kind::kBool, nullptr, "speed"), "false");
    const std::string message = std::string(kTableMessage) + " speed";
    EXPECT_EQ(log.lines, (std::vector<std::string>{message, message, message}));
    EXPECT_EQ(lua_tonumber(L, 1), 7);
    lua_pop(L, 1);
}

TEST_F(ValueLookupTest, ANullKeyFindsNothing) {
    EXPECT_EQ(Lookup(Kind::kNumber, "cfg", nullptr), "0");
    EXPECT_EQ(log.lines, std::vector<std::string>{std::string(kValueMessage) + "cfg "});
}

TEST_F(ValueLookupTest, AGlobalsTableThatRaisesForUnknownNamesCountsAsNoTable) {
    ASSERT_EQ(RunLua("setmetatable(_G, { __index = function(_, name)"
                     "  error('undefined global ' .. name, 2) end })"),
              "");
    EXPECT_EQ(Lookup(Kind::kNumber, "undefined", "speed"), "0");
    EXPECT_EQ(Lookup(Kind::kNumber, "cfg", "speed"), "1.5");
    EXPECT_EQ(log.lines, std::vector<std::string>{std::string(kTableMessage) + "undefined speed"});
}

}  // namespace
