// The hit conditions' language.
#include "debugger/dap/line_breakpoints.h"

#include <gtest/gtest.h>

namespace {

using Qel::Dap::HitConditionMet;
using Qel::Dap::IsHitCondition;

TEST(LineBreakPointsTest, HitConditionsHoldAtTheirHits) {
    // Hits count from 1, so hit n is checked against character n - 1. A bare "3" means the same as
    // "==3", "%3" holds at hits 3 and 6, and an empty condition holds at each hit.
    struct Case {
        const char* condition;
        const char* holdsAt;  // one character per hit 1..8: 'x' holds
    } const cases[] = {
        {"", "xxxxxxxx"},     {"3", "..x....."},  {"==3", "..x....."}, {" = 3 ", "..x....."},
        {">3", "...xxxxx"},   {">=3", "..xxxxxx"}, {"<3", "xx......"},  {"<=3", "xxx....."},
        {"%3", "..x..x.."},   {"%1", "xxxxxxxx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.condition);
        std::string why;
        EXPECT_TRUE(IsHitCondition(c.condition, why)) << why;
        for (int hit = 1; hit <= 8; ++hit) EXPECT_EQ(HitConditionMet(c.condition, hit), c.holdsAt[hit - 1] == 'x') << hit;
    }
}

TEST(LineBreakPointsTest, OtherTextIsNoHitCondition) {
    // Refused are a zero divisor, a missing or signed number, text around the number, an unknown
    // operator and a number too large for 64 bits.
    for (const char* condition : {"%0", "every 3", "5x", "=>3", "%", "-1", "3 4", "99999999999999999999"}) {
        SCOPED_TRACE(condition);
        std::string why;
        EXPECT_FALSE(IsHitCondition(condition, why));
        // The reason has to quote the condition as it was given.
        EXPECT_NE(why.find(condition), std::string::npos);
    }
}

}  // namespace
