// The runner's operating-system calls on Linux: arguments are bytes already.
#include "orvane/runner_platform.h"

#include <cstdlib>

namespace OrvaneRunner {

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

void SetInheritedVariable(const char* name, const char* value) { setenv(name, value, 1); }

}  // namespace OrvaneRunner
