// A line breakpoint's extras beyond its place (id, condition, hit
// condition, log message, hits so far), and the hit conditions' language.
#pragma once

#include <string>

namespace Qel {
namespace Dap {

struct LineBreakPoint {
    int id = 0;
    std::string condition;
    std::string hitCondition;
    std::string logMessage;
    int hits = 0;
};

// Whether a hit condition holds at the hits-th hit: "N" or "==N" the Nth
// hit; ">N", ">=N", "<N", "<=N"; "%N" every Nth hit. An empty condition
// always holds.
bool HitConditionMet(const std::string& condition, int hits);

// Whether condition is a hit condition HitConditionMet understands; false,
// with why set, for anything else ("%0", "every 3", "5x").
bool IsHitCondition(const std::string& condition, std::string& why);

}  // namespace Dap
}  // namespace Qel
