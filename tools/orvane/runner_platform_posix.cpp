// The runner's operating-system calls on Linux: arguments are bytes already,
// the interrupt is SIGINT.
#include "orvane/runner_platform.h"

#include <signal.h>

#include <cstdlib>

namespace OrvaneRunner {

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

void SetInheritedVariable(const char* name, const char* value) { setenv(name, value, 1); }

namespace {

void (*interruptHandler)() = nullptr;

void OnSignal(int) { interruptHandler(); }

}  // namespace

void CatchNextInterrupt(void (*onInterrupt)(), bool endReads) {
    interruptHandler = onInterrupt;
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // Reset to the default on delivery; without SA_RESTART a waiting read
    // returns EINTR.
    action.sa_flags = SA_RESETHAND | (endReads ? 0 : SA_RESTART);
    sigaction(SIGINT, &action, nullptr);
}

// The handler has run by the time a read returns EINTR.
void AwaitInterruptAfterRead(bool (*)()) {}

}  // namespace OrvaneRunner
