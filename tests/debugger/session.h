// End-to-end console sessions: the real runner on a script in a fresh
// directory, with scripted standard input; standard output, standard error
// and the exit status are compared separately.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace DebuggerTest {

// One session: the script (main.lua), the console input, and what must come
// out. Every read of the console writes the prompt "(adb) " to standard
// error, so err holds one prompt per line read, plus one when input ends.
struct SessionCase {
    std::string name;
    std::string script;
    std::string input;
    std::string out;
    std::string err;
    int status = 0;
};

class ConsoleSessionTest : public ::testing::Test {
protected:
    // Runs `orvane [arguments] main.lua` with script as main.lua.
    OrvaneTest::ProcessResult RunScript(const std::string& script, const std::string& input,
                                        const std::vector<std::string>& arguments = {});
    // Runs the case and compares all three results.
    void ExpectSession(const SessionCase& session);
    void ExpectSessions(const std::vector<SessionCase>& sessions);

    OrvaneTest::TempDir scripts;
    OrvaneTest::TempDir logs;
};

// The prompt, count times.
std::string Prompts(int count);

}  // namespace DebuggerTest
