// Reading a client message's JSON into the server's tree: kinds, numbers
// and their integrality, the depth bound, and what is no JSON.
#include "debugger/dap/json_value.h"

#include <gtest/gtest.h>

namespace {

using Qel::Dap::CJsonValue;
using Qel::Dap::JsonParse;
using Qel::Dap::ParseJson;

TEST(JsonValueTest, NumbersKeepWhetherTheyAreWhole) {
    // The integer is compared only where integral is true; the 0 in the other rows is a filler.
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so that row fails if whole numbers
    // pass through one. 18446744073709551615 is beyond long long, so it stays a number but is not
    // integral.
    struct Case {
        const char* text;
        bool integral;
        long long integer;
    } const cases[] = {
        {"7", true, 7},
        {"-2147483648", true, -2147483648LL},
        {"9007199254740993", true, 9007199254740993LL},
        {"1.0", true, 1},
        {"1.5", false, 0},
        {"1e300", false, 0},
        {"18446744073709551615", false, 0},
        {"-0", true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CJsonValue value;
        std::string error;
        ASSERT_EQ(ParseJson(c.text, value, error), JsonParse::kParsed) << error;
        EXPECT_TRUE(value.IsNumber());
        EXPECT_EQ(value.IsIntegral(), c.integral);
        if (c.integral) {
            EXPECT_EQ(value.Integer(), c.integer);
        }
    }
}

TEST(JsonValueTest, ObjectsArraysAndTheLastOfARepeatedKey) {
    CJsonValue value;
    std::string error;
    ASSERT_EQ(ParseJson(R"({"a":[1,"x",true,null,{}],"b":{"c":"d"},"a":"again"})", value, error), JsonParse::kParsed);
    EXPECT_EQ(value.Find("a")->Text(), "again");
    // Both members named "a" stay in the tree in document order: index 0 is still the five-element
    // array, while Find gives the later "again".
    EXPECT_EQ(value.GetMembers()[0].second.Items().size(), 5u);
    EXPECT_TRUE(value.GetMembers()[0].second.Items()[3].IsNull());
    EXPECT_EQ(value.Find("b")->Find("c")->Text(), "d");
    EXPECT_EQ(value.Find("missing"), nullptr);
    EXPECT_EQ(value.Find("b")->Find("c")->Find("x"), nullptr);  // no object
}

TEST(JsonValueTest, TooDeepKeepsWhatCameFirstAndNoJsonIsMalformed) {
    // The 100 arrays inside the object pass the limit of 64, and seq and command stand before
    // them, so they are read before the parse stops.
    const std::string deep = R"({"seq":5,"command":"x","arguments":)" + std::string(100, '[') + std::string(100, ']') + "}";
    CJsonValue value;
    std::string error;
    EXPECT_EQ(ParseJson(deep, value, error), JsonParse::kTooDeep);
    EXPECT_EQ(value.Find("seq")->Integer(), 5);
    EXPECT_NE(error.find("deeper than 64"), std::string::npos);
    for (const char* text : {"", "{", "{\"a\":}", "[1,]", "\"\xff\"", "{} {}", "nul"}) {
        SCOPED_TRACE(text);
        error.clear();
        EXPECT_EQ(ParseJson(text, value, error), JsonParse::kMalformed);
        // value still holds the partial tree of the deep message on the first turn, so this also
        // shows that a malformed text resets it.
        EXPECT_TRUE(value.IsNull());
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
