/*
 * Checks how C++ functions are registered for Lua and how their arguments are converted. A small
 * binding that counts bytes is registered in tables and as a global, and the tests look at the
 * resulting fields, the Lua stack and the messages on stderr. The later tests call the adapter
 * directly and the host's own utf8strlen, whose results and errors they read back through Lua.
 */
#include "services/native_registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/host_fixture.h"
#include "texts/texts.h"

namespace {

// A binding of the same shape as utf8strlen that remembers what it was given.
std::string lastArgument;
unsigned int ByteLength(const char* text) {
    // Copied, because the pointer is into a string that Lua owns and may collect.
    lastArgument = text;
    return static_cast<unsigned int>(std::strlen(text));
}

using NativeRegistryTest = OrvaneTest::HostTest;

TEST_F(NativeRegistryTest, RegistrationIntoAGlobalTable) {
    struct Case { const char* table; const char* before; const char* otherFields; };
    // An existing table is kept with its fields; a number or string under that name gives way to a
    // new table.
    const Case cases[] = {
        {"NoTableYet", "", ""},
        {"ExistingTable", "ExistingTable = { keep = 'kept' }", "keep"},
        {"NumberGlobal", "NumberGlobal = 42", ""},
        {"StringGlobal", "StringGlobal = 'text'", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        ASSERT_EQ(RunLua(c.before), "");
        Qel::RegisterLuaFunction<&ByteLength>(L, "length", c.table);
        EXPECT_EQ(lua_gettop(L), 0);  // the table and a replaced value are gone
        const std::string table = c.table;
        EXPECT_EQ(Eval(table + ".length('abc')"), "3");
        std::string fields;
        // Collects the table's other keys, to show that registration added nothing but length.
        ASSERT_EQ(RunLua("fields = {} for k in pairs(" + table + ") do"
                         " if k ~= 'length' then fields[#fields + 1] = k end end"),
                  "");
        EXPECT_EQ(Eval("table.concat(fields, ',')"), c.otherFields);
    }
    EXPECT_EQ(Eval("ExistingTable.keep"), "kept");
}

TEST_F(NativeRegistryTest, RegistrationAsAGlobalLeavesTheStackAlone) {
    lua_pushinteger(L, 5);
    Qel::RegisterLuaFunction<&ByteLength>(L, "globalLength", nullptr);
    // A null and an empty table name both mean a plain global. The last check makes sure that no
    // table was made under the empty name.
    Qel::RegisterLuaFunction<&ByteLength>(L, "emptyTableName", "");  // no table either
    ASSERT_EQ(lua_gettop(L), 1);
    EXPECT_EQ(lua_tointeger(L, 1), 5);
    lua_pop(L, 1);
    EXPECT_EQ(Eval("globalLength('ab') + emptyTableName('abc')"), "5");
    EXPECT_EQ(Eval("rawget(_G, '')"), "nil");
}

TEST_F(NativeRegistryTest, ASecondRegistrationWithinOneStateIsRefusedAndTouchesNothing) {
    Qel::RegisterLuaFunction<&ByteLength>(L, "length", "Twice");
    // The sentinel would be overwritten if the second registration stored the function before it
    // noticed the first.
    ASSERT_EQ(RunLua("Twice.length = 'sentinel'"), "");
    lua_pushinteger(L, 5);
    testing::internal::CaptureStderr();
    Qel::RegisterLuaFunction<&ByteLength>(L, "length", "Twice");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Twice.lengthRegister Again!!!!!!\n");
    EXPECT_EQ(lua_gettop(L), 1);
    lua_pop(L, 1);
    EXPECT_EQ(Eval("Twice.length"), "sentinel");
}

TEST_F(NativeRegistryTest, ANewHostRegistersItsBindingsAgain) {
    Qel::RegisterLuaFunction<&ByteLength>(L, "length", "Again");
    testing::internal::CaptureStderr();
    RebuildHost();
    ASSERT_NE(host, nullptr);
    // What counts as registered belongs to one Lua state: the same name is accepted after the
    // rebuild, and nothing is written to stderr.
    Qel::RegisterLuaFunction<&ByteLength>(L, "length", "Again");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(Eval("EngineExport.utf8strlen('abc') + Again.length('ab')"), "5");
}

TEST_F(NativeRegistryTest, ANumberArgumentIsConvertedInPlace) {
    lua_pushnumber(L, 42);
    // The adapter returns 1, its number of results for Lua. Reading the number as text turns stack
    // slot 1 into the string "42", and the length 2 is pushed into slot 2.
    EXPECT_EQ(Qel::CallNativeFunction(&ByteLength, L, 1), 1);
    EXPECT_EQ(lastArgument, "42");
    ASSERT_EQ(lua_gettop(L), 2);
    EXPECT_EQ(lua_type(L, 1), LUA_TSTRING);
    EXPECT_EQ(lua_tonumber(L, 2), 2);
    lua_settop(L, 0);
}

TEST_F(NativeRegistryTest, Utf8StrLenCountsCharactersUpToAZeroByte) {
    struct Case { const char* argument; const char* length; };
    // Bytes 228, 184 and 173 form one character, so h, that character and llo make 5. Numbers are
    // measured as text: 12.5 has 4 characters. Further arguments are ignored.
    const Case cases[] = {
        {"'abc'", "3"},
        {"'h\\228\\184\\173llo'", "5"},  // one three-byte character
        {"'ab\\0cd'", "2"},
        {"12.5", "4"},
        {"''", "0"},
        {"'a', 'extra'", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        EXPECT_EQ(Eval(std::string("EngineExport.utf8strlen(") + c.argument + ")"), c.length);
    }
    EXPECT_EQ(Eval("select('#', EngineExport.utf8strlen('a', 'b'))"), "1");
    EXPECT_EQ(Eval("type(EngineExport.utf8strlen)"), "function");
}

TEST_F(NativeRegistryTest, Utf8StrLenRefusesWhatIsNotAStringWithTheCallersPosition) {
    for (const char* argument : {"", "nil", "true", "{}", "print", "coroutine.create(function() end)", "io.stdout"}) {
        SCOPED_TRACE(argument);
        const std::string chunk = std::string("\nreturn EngineExport.utf8strlen(") + argument + ")";
        const std::string error = RunLua(chunk);
        EXPECT_NE(error.find("\"]:2: "), std::string::npos) << error;
        // The marker "]:2: " has 5 characters; what follows it must be the whole message and
        // nothing more.
        EXPECT_EQ(error.substr(error.find("]:2: ") + 5), Qel::Texts::kArgumentNotString);
    }
}

}  // namespace
