// A fresh host per test. Lua errors are longjmps and skip C++ destructors,
// so the helpers run Lua only under protected calls. Standard input is
// empty, so that a console debugger opened by a test returns at once.
#pragma once

#include <gtest/gtest.h>

#include <string>

extern "C" {
#include <lua.h>
}

#include "orvane/Orvane.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace OrvaneTest {

class HostTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs chunk unprotected by the library's handler: returns the error
    // message, or an empty string when it ran.
    std::string RunLua(const std::string& chunk);
    // The value of a Lua expression as text (tostring), or "error: ..." .
    std::string Eval(const std::string& expression);

    // Releases the host and builds a new one; host and L follow.
    void RebuildHost();

    Qel::IOrvane* host = nullptr;
    lua_State* L = nullptr;
    TempDir logDirectory;
    LogCapture log;
    std::string previousLogName;
};

}  // namespace OrvaneTest
