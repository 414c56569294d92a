// Runs console sessions through the real runner and compares their results.
#include "session.h"

namespace DebuggerTest {

// A count of 0 gives an empty string. The expected number is one per input line, the final c
// included.
std::string Prompts(int count) {
    std::string prompts;
    for (int i = 0; i < count; ++i) prompts += "(adb) ";
    return prompts;
}

OrvaneTest::ProcessResult ConsoleSessionTest::RunScript(const std::string& script,
                                                        const std::string& input,
                                                        const std::vector<std::string>& arguments) {
    scripts.WriteFile("main.lua", script);
    // Options come before the script name. Logs get a directory of their own, and the script is
    // named relative to scripts.path(), so stops print "@main.lua" without a temporary path.
    std::vector<std::string> all = {"--log-dir", logs.path()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    all.push_back("main.lua");
    return OrvaneTest::RunProcess(OrvaneTest::BuiltProgram("orvane"), all, input, scripts.path());
}

// The checks are EXPECTs, so one run reports every result that differs; the trace names the
// session among several.
void ConsoleSessionTest::ExpectSession(const SessionCase& session) {
    SCOPED_TRACE(session.name);
    const OrvaneTest::ProcessResult result = RunScript(session.script, session.input);
    EXPECT_EQ(result.out, session.out);
    EXPECT_EQ(result.err, session.err);
    EXPECT_EQ(result.exitStatus, session.status);
}

void ConsoleSessionTest::ExpectSessions(const std::vector<SessionCase>& sessions) {
    for (const SessionCase& session : sessions) ExpectSession(session);
}

}  // namespace DebuggerTest
