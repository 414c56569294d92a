#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "failing_new.h"
#include "support/host_fixture.h"

namespace {

class ValueLookupTest : public OrvaneTest::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        ASSERT_EQ(RunLua("cfg = { speed = 1.5, numeric = '2', text = 'hello', zero = 'a\\0b',"
                         "  flag = true, off = false, one = 1, nought = 0, empty = '', run = print,"
                         "  ['a.b'] = 'dotted',"
                         "  ['1'] = 'string key', [1] = 'array entry', nested = { x = 1 } }"
                         "setmetatable(cfg, { __index = function() return 'from metamethod' end })"
                         "notATable = 5 "
                         "long = { text = string.rep('x', 1000) }"),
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

// Each row is one kind of value and what each lookup gives for it, as the
// header's table says; " (logged)" marks a value line in the log.
TEST_F(ValueLookupTest, EachLookupGivesWhatTheHeaderSaysForEachKindOfValue) {
    struct Row { const char* key; const char* number; const char* text; const char* boolean; };
    const Row rows[] = {
        {"speed", "1.5", "1.5", "true (logged)"},
        {"one", "1", "1", "true (logged)"},
        {"nought", "0", "0", "true (logged)"},
        {"numeric", "2", "2", "true (logged)"},
        {"text", "0 (logged)", "hello", "true (logged)"},
        {"empty", "0 (logged)", "", "true (logged)"},
        {"zero", "0 (logged)", "a", "true (logged)"},  // cut at the zero byte
        {"a.b", "0 (logged)", "dotted", "true (logged)"},
        {"1", "0 (logged)", "string key", "true (logged)"},
        {"flag", "0 (logged)", " (logged)", "true"},
        {"off", "0 (logged)", " (logged)", "false"},
        {"missing", "0 (logged)", " (logged)", "false (logged)"},
        {"onlyThroughIndex", "0 (logged)", " (logged)", "false (logged)"},
        {"nested.x", "0 (logged)", " (logged)", "false (logged)"},
        {"nested", "0 (logged)", " (logged)", "true (logged)"},
        {"run", "0 (logged)", " (logged)", "true (logged)"},
    };
    for (const Row& row : rows) {
        const std::pair<Kind, const char*> expectations[] = {
            {Kind::kNumber, row.number}, {Kind::kString, row.text}, {Kind::kBool, row.boolean}};
        for (const auto& [kind, expected] : expectations) {
            SCOPED_TRACE(std::string(row.key) + " as " + "NSB"[static_cast<int>(kind)]);
            log.lines.clear();
            const std::string result = Lookup(kind, "cfg", row.key);
            const bool logged = log.lines == std::vector<std::string>{std::string(kValueMessage) + "cfg " + row.key};
            EXPECT_TRUE(logged || log.lines.empty()) << testing::PrintToString(log.lines);
            EXPECT_EQ(result + (logged ? " (logged)" : ""), expected);
        }
    }
    EXPECT_EQ(Eval("type(cfg.speed)"), "number");  // GetString converted only a copy
    EXPECT_EQ(log.unexpectedArguments, 0);
}

TEST_F(ValueLookupTest, WithoutATableEachLookupLogsItAndGivesNothing) {
    struct Case { const char* table; Kind kind; const char* result; };
    const Case cases[] = {
        {"absent", Kind::kNumber, "0"}, {"absent", Kind::kString, ""}, {"absent", Kind::kBool, "false"},
        {"notATable", Kind::kNumber, "0"}, {"notATable", Kind::kString, ""}, {"notATable", Kind::kBool, "false"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.table) + " as " + "NSB"[static_cast<int>(c.kind)]);
        log.lines.clear();
        EXPECT_EQ(Lookup(c.kind, c.table, "speed"), c.result);
        EXPECT_EQ(log.lines, std::vector<std::string>{std::string(kTableMessage) + c.table + " speed"});
    }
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

// The VM's allocator, refusing every request that grows a block while an
// object lives. The allocator data stays the host's pool.
class VmOutOfMemory {
public:
    explicit VmOutOfMemory(lua_State* L) : L(L) {
        original = lua_getallocf(L, &data);
        lua_setallocf(L, RefuseGrowing, data);
    }
    ~VmOutOfMemory() { lua_setallocf(L, original, data); }

private:
    static void* RefuseGrowing(void* data, void* block, size_t oldSize, size_t newSize) {
        return newSize > oldSize ? nullptr : original(data, block, oldSize, newSize);
    }
    static lua_Alloc original;
    lua_State* L;
    void* data = nullptr;
};
lua_Alloc VmOutOfMemory::original = nullptr;

// Pushing a key or a table name that no string has yet, or turning a number
// into text, needs the VM's memory. When it has none, the lookup logs Lua's
// message in its line and gives nothing: the panic function, which ends the
// process, is never reached.
TEST_F(ValueLookupTest, TheVmRunningOutOfMemoryInsideALookupIsLogged) {
    ASSERT_EQ(RunLua("cfg.unique = 12345.678"), "");
    struct Case { Kind kind; const char* table; const char* key; const char* result; };
    const Case cases[] = {
        {Kind::kNumber, "cfg", "aKeyThatNoStringHoldsYet", "0"},
        {Kind::kBool, "aTableThatNoStringNamesYet", "flag", "false"},
        {Kind::kString, "cfg", "unique", ""},
        {Kind::kString, "", "anotherKeyThatNoStringHolds", ""},
    };
    lua_getfield(L, LUA_GLOBALSINDEX, "cfg");  // for the unnamed table
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.table) + " " + c.key);
        log.lines.clear();
        std::string result;
        {
            VmOutOfMemory outOfMemory(L);
            result = Lookup(c.kind, c.table, c.key);
        }
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(log.lines, std::vector<std::string>{std::string("Get Value Error , not enough memory ") +
                                                      c.table + " " + c.key});
    }
    lua_pop(L, 1);
    EXPECT_EQ(Lookup(Kind::kString, "cfg", "unique"), "12345.678");
}

TEST_F(ValueLookupTest, NoAllocationFailureLeavesTheLookups) {
    if (!OrvaneTest::FailingNew::Works()) GTEST_SKIP() << "the C++ runtime's allocations cannot be failed here";
    std::string out = "stale";
    {
        // Neither the log line of a failed lookup nor the copy of a long
        // string can be made: both give up quietly.
        OrvaneTest::FailingNew failure;
        EXPECT_EQ(host->GetNumber("cfg", "missing"), 0.0);
        EXPECT_FALSE(host->GetBool("noSuchTable", "flag"));
        host->GetString("long", "text", out);
    }
    EXPECT_EQ(out, "");
}

}  // namespace
