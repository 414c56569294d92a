// A fresh script folder and log folder per test, and the orvane runner run
// as a real process in that script folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace OrvaneTest {

// Sets (or, with value null, removes) a variable of this process's
// environment, which the programs it runs inherit; the old state comes back
// when the object goes.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* variable, const char* value) : name(variable) {
        const char* old = std::getenv(variable);
        hadValue = old != nullptr;
        if (hadValue) oldValue = old;
        Set(value);
    }
    ~ScopedEnvironment() { Set(hadValue ? oldValue.c_str() : nullptr); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    void Set(const char* value) {
#ifdef _WIN32
        _putenv_s(name.c_str(), value != nullptr ? value : "");
#else
        if (value != nullptr) setenv(name.c_str(), value, 1); else unsetenv(name.c_str());
#endif
    }
    std::string name;
    std::string oldValue;
    bool hadValue = false;
};

class RunnerFixture : public ::testing::Test {
protected:
    // orvane --log-dir LOGS arguments..., with input on standard input.
    ProcessResult Run(std::vector<std::string> arguments, const std::string& input = "") {
        arguments.insert(arguments.begin(), {"--log-dir", logs.path()});
        return RunProcess(BuiltProgram("orvane"), arguments, input, scripts.path());
    }
    TempDir scripts;
    TempDir logs;
    // The runner, like lua, runs LUA_INIT first, and takes batch mode from
    // ORVANE_BATCH; a developer's own must not reach the tests.
    ScopedEnvironment noInit{"LUA_INIT", nullptr};
    ScopedEnvironment noBatch{"ORVANE_BATCH", nullptr};
};

}  // namespace OrvaneTest
