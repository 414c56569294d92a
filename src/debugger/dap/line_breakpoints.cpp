// The language of hit conditions.
#include "debugger/dap/line_breakpoints.h"

#include <cerrno>
#include <cstdlib>

namespace Qel {
namespace Dap {

namespace {

// The operator and count of condition; false when it is no hit condition.
bool ParseHitCondition(const std::string& condition, std::string& operation, long& count) {
    std::size_t start = condition.find_first_not_of(" \t");
    if (start == std::string::npos) return false;
    operation.clear();
    // Takes the whole run of operator characters, in whatever order; the table below sorts out the
    // real ones. "=>5" yields "=>", which is not in it and is refused.
    while (start < condition.size() && std::string("<>=%").find(condition[start]) != std::string::npos)
        operation += condition[start++];
    while (start < condition.size() && (condition[start] == ' ' || condition[start] == '\t')) ++start;
    const char* digits = condition.c_str() + start;
    // strtol would itself accept a sign, so this check is what refuses ">-5".
    if (*digits < '0' || *digits > '9') return false;
    char* end = nullptr;
    // strtol reports an overflow through errno but does not clear it on success, so an old error
    // would otherwise refuse a good count.
    errno = 0;
    count = std::strtol(digits, &end, 10);
    while (*end == ' ' || *end == '\t') ++end;
    if (*end != '\0' || errno != 0) return false;
    static const char* const kOperations[] = {"", "=", "==", ">", ">=", "<", "<=", "%"};
    for (const char* known : kOperations) {
        // Refusing "%0" here keeps HitConditionMet from dividing by zero.
        if (operation == known) return operation != "%" || count > 0;
    }
    return false;
}

}  // namespace

bool HitConditionMet(const std::string& condition, int hits) {
    std::string operation;
    long count = 0;
    // A blank condition must be handled first, since ParseHitCondition returns false for it just
    // as for a bad one.
    if (condition.find_first_not_of(" \t") == std::string::npos) return true;
    if (!ParseHitCondition(condition, operation, count)) return true;  // refused when set
    if (operation.empty() || operation == "==" || operation == "=") return hits == count;
    if (operation == ">") return hits > count;
    if (operation == ">=") return hits >= count;
    if (operation == "<") return hits < count;
    if (operation == "<=") return hits <= count;
    // The only operator left is "%", with a count above 0: "%3" holds at hits 3, 6 and 9.
    return hits % count == 0;  // "%"
}

bool IsHitCondition(const std::string& condition, std::string& why) {
    std::string operation;
    long count = 0;
    // Blank text passes because HitConditionMet takes it as no condition at all. Both functions
    // rely on the same parser, so what is accepted here is what can be evaluated there.
    if (condition.find_first_not_of(" \t") == std::string::npos || ParseHitCondition(condition, operation, count))
        return true;
    why = "The hit condition " + condition +
          " is not one of N, ==N, >N, >=N, <N, <=N or %N (N a whole number, above 0 after %)";
    return false;
}

}  // namespace Dap
}  // namespace Qel
