// Wildcard patterns over chunk names, and the include and exclude lists.
#include "coverage/chunk_patterns.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Qel::CChunkFilter;
using Qel::CChunkPattern;

// Each row parses its pattern afresh and matches one name. A match may cover the whole name or the
// part after a '/', so scripts/ai.lua offers itself and ai.lua: the pattern i.lua fits neither.
// The last row's name has no b, so a matcher that tried every way to split the a's among the **
// would take far too long to say no.
TEST(ChunkPatternTest, MatchesWholeNamesOrTheirLastParts) {
    struct Case { const char* pattern; const char* name; bool matches; };
    const Case cases[] = {
        {"ai.lua", "ai.lua", true},
        {"ai.lua", "scripts/ai.lua", true},           // a last part after '/'
        {"ai.lua", "scripts/main.lua", false},
        {"i.lua", "scripts/ai.lua", false},           // not a part that follows '/'
        {"scripts/*.lua", "game/scripts/ai.lua", true},
        {"*.lua", "scripts/ai.lua", true},
        {"scripts/*", "scripts/ai/brain.lua", false},
        {"scripts/*.lua", "scripts/ai/brain.lua", false},  // * stops at '/'
        {"scripts/**.lua", "scripts/ai/brain.lua", true},  // ** does not
        {"scripts/**", "scripts/a/b/c", true},
        {"**/tests/**", "game/tests/unit/x.lua", true},
        {"test_?.lua", "test_a.lua", true},
        {"test_?.lua", "test_ab.lua", false},
        {"a?b", "a/b", false},                         // ? never matches '/'
        {"[abc].lua", "b.lua", true},
        {"[abc].lua", "d.lua", false},
        {"[a-c]x", "bx", true},
        {"[!a-c]x", "bx", false},
        {"[^a-c]x", "dx", true},
        {"[]]x", "]x", true},                          // ']' first is a member
        {"[a/]x", "/x", false},                        // a set never matches '/'
        {"\\*.lua", "*.lua", true},                    // '\' makes '*' plain
        {"\\*.lua", "a.lua", false},
        {"Scripts/AI.LUA", "scripts/ai.lua", true},    // either case
        {"scripts/ai.lua", "Scripts\\AI.lua", true},   // '\' in names counts as '/'
        {"/abs/*.lua", "/abs/x.lua", true},
        {"*", "", true},
        {"**a**a**a**b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " on " + c.name);
        CChunkPattern pattern;
        std::string error;
        // An invalid pattern ends the test here, since Matches would have nothing to work on. A
        // wrong match below only fails its row, and the rest still run.
        ASSERT_TRUE(pattern.Parse(c.pattern, error)) << error;
        EXPECT_EQ(pattern.Matches(c.name), c.matches);
    }
}

// The whole message is compared, so a change of wording in Parse must be repeated here. In [] and
// [!] the ']' comes first in the set and counts as a member, which leaves the set open.
TEST(ChunkPatternTest, APatternThatIsNotValidIsNamedWithTheReason) {
    struct Case { const char* pattern; const char* error; };
    const Case cases[] = {
        {"", "coverage pattern '' is not valid: it is empty"},
        {"scripts/[ab", "coverage pattern 'scripts/[ab' is not valid: '[' without a closing ']'"},
        {"[]", "coverage pattern '[]' is not valid: '[' without a closing ']'"},
        {"[!]", "coverage pattern '[!]' is not valid: '[' without a closing ']'"},
        {"[z-a].lua", "coverage pattern '[z-a].lua' is not valid: the range z-a runs backwards"},
        {"ai\\", "coverage pattern 'ai\\' is not valid: '\\' at the end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        CChunkPattern pattern;
        std::string error;
        EXPECT_FALSE(pattern.Parse(c.pattern, error));
        EXPECT_EQ(error, c.error);
    }
}

TEST(ChunkFilterTest, IncludesThenExcludesAndKnowsWhichPatternsNeverMatched) {
    CChunkFilter filter;
    std::string error;
    ASSERT_TRUE(filter.AddInclude("scripts/**", error));
    ASSERT_TRUE(filter.AddInclude("tools/*.lua", error));
    ASSERT_TRUE(filter.AddExclude("**/vendor/**", error));
    ASSERT_TRUE(filter.AddExclude("*_spec.lua", error));
    EXPECT_TRUE(filter.Covers("scripts/ai.lua"));
    EXPECT_FALSE(filter.Covers("scripts/vendor/json.lua"));
    EXPECT_FALSE(filter.Covers("main.lua"));
    // Unmatched includes are listed ahead of unmatched excludes, and the checks by index rely on
    // that order.
    const std::vector<CChunkFilter::Unmatched> unmatched = filter.UnmatchedPatterns();
    ASSERT_EQ(unmatched.size(), 2u);
    EXPECT_EQ(unmatched[0].pattern, "tools/*.lua");
    EXPECT_TRUE(unmatched[0].include);
    EXPECT_EQ(unmatched[1].pattern, "*_spec.lua");
    EXPECT_FALSE(unmatched[1].include);
}

// The rejected '[' must not be kept in the exclude list, or it would show up as a pattern that
// never matched.
TEST(ChunkFilterTest, WithoutIncludePatternsEveryNameIsIncluded) {
    CChunkFilter filter;
    std::string error;
    EXPECT_TRUE(filter.Covers("anything.lua"));
    EXPECT_FALSE(filter.AddExclude("[", error));
    EXPECT_EQ(error, "coverage pattern '[' is not valid: '[' without a closing ']'");
    EXPECT_TRUE(filter.UnmatchedPatterns().empty());
}

}  // namespace
