// The text of expressions before they run: "\xHH" escapes in string
// literals, and the paths that hovers look up.
#include "debugger/dap/evaluation.h"

#include <gtest/gtest.h>

namespace {

using Qel::Dap::ParsePath;
using Qel::Dap::PathSegment;
using Qel::Dap::TranslateHexEscapes;

TEST(EvaluationTest, HexEscapesBecomeDecimalInStringLiteralsOnly) {
    struct Case {
        const char* code;
        const char* translated;
    } const cases[] = {
        {R"("\xD6\xD0")", R"("\214\208")"},
        {R"('a\x41b')", R"('a\065b')"},
        {R"("\\xD6")", R"("\\xD6")"},          // an escaped backslash, then text
        {R"("\x4")", R"("\x4")"},              // not two digits: Lua's to judge
        {R"(x --"\xD6")", R"(x --"\xD6")"},    // a comment
        {R"([[\xD6]] .. "\xD6")", R"([[\xD6]] .. "\214")"},
        {R"(--[==[ "\xD6" ]==] "\xD6")", R"(--[==[ "\xD6" ]==] "\214")"},
        {R"("\"\xD6")", R"("\"\214")"},
        {R"("unfinished \xD6)", R"("unfinished \214)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(TranslateHexEscapes(c.code), c.translated);
    }
}

TEST(EvaluationTest, HoverPathsAreNamesAndFields) {
    std::vector<PathSegment> segments;
    ASSERT_TRUE(ParsePath(R"(a.b [2]:c["\xD6\"x"])", segments));
    ASSERT_EQ(segments.size(), 5u);
    EXPECT_EQ(segments[0].text, "a");
    EXPECT_EQ(segments[1].text, "b");
    EXPECT_TRUE(segments[2].isNumber);
    EXPECT_EQ(segments[2].number, 2);
    EXPECT_EQ(segments[3].text, "c");
    EXPECT_EQ(segments[4].text, "\xD6\"x");
    for (const char* refused : {"f()", "a + b", "a.", "1", "nil", "a[b]", "t['x'", "a..b", "#t", ""}) {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(ParsePath(refused, segments));
    }
}

}  // namespace
