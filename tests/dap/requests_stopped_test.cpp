// What a stop shows and what a debugging action may do to the stopped
// game, played in process: expressions that do not compile change nothing,
// evaluation is bounded, hovers run nothing, ids belong to their stop, and
// bytes that are not UTF-8 are shown in a form that can be sent back.
#include "session_fixture.h"

namespace {

using OrvaneTest::Json;

class StoppedScriptTest : public OrvaneTest::DebugSessionTest {
protected:
    // Stops at line 5 of kScript; the top frame's id.
    long long StopInScript() {
        WriteScript("main.lua", kScript);
        Configure({{"main.lua", {5}}});
        StartScript("main.lua");
        const Json frames = Stopped("breakpoint");
        return frames.empty() ? 0 : frames[0]["id"].get<long long>();
    }

    Json Evaluate(long long frameId, const std::string& expression, const char* context = "watch") {
        Json arguments = {{"expression", expression}, {"context", context}};
        if (frameId != 0) arguments["frameId"] = frameId;
        return Request("evaluate", arguments);
    }

    void FinishScript() {
        SetBreakPoints("main.lua", Json::array());
        Request("continue", {{"threadId", 1}});
        ASSERT_TRUE(WaitForScript());
    }

    static constexpr const char* kScript =
        "counter = 0\n"                                                                      // 1
        "local probe = setmetatable({}, {__index = function() counter = counter + 1 end})\n" // 2
        "local function f(x, t)\n"                                                           // 3
        "  local y = x * 2\n"                                                                // 4
        "  return y, t, probe\n"                                                             // 5
        "end\n"                                                                              // 6
        "x = 'global x'\n"                                                                   // 7
        "local gbk = {['\\214\\208'] = '\\214\\208'}\n"                                      // 8
        "for i = 1, 2 do f(i, gbk) end\n"                                                    // 9
        "result = gbk['\\214\\208']\n";                                                      // 10
};

// A watch with a syntax error says Lua's message and leaves the stopped
// function's number local a number (it once read the wrong stack slot).
TEST_F(StoppedScriptTest, AnExpressionThatDoesNotCompileChangesNothing) {
    const long long frame = StopInScript();
    for (const char* expression : {"x +", "y ..", "(", "end"}) {
        SCOPED_TRACE(expression);
        const Json failed = Evaluate(frame, expression);
        EXPECT_FALSE(failed["success"].get<bool>());
        EXPECT_NE(failed["message"].get<std::string>().find("(evaluate):1:"), std::string::npos) << failed.dump();
        const auto locals = ScopeVariables(frame, "Locals");
        EXPECT_EQ(locals.at("x")["type"], "number");
        EXPECT_EQ(locals.at("x")["value"], "1");
    }
    EXPECT_EQ(Evaluate(frame, "x + 1")["body"]["result"], "2");
    FinishScript();
}

// Without a frame the expression sees the globals, not the top frame; a
// frame id of an earlier stop names nothing in the next one.
TEST_F(StoppedScriptTest, FramesAndScopesOfEvaluation) {
    const long long frame = StopInScript();
    EXPECT_EQ(Evaluate(frame, "x")["body"]["result"], "1");
    EXPECT_EQ(Evaluate(0, "x")["body"]["result"], "\"global x\"");
    Request("continue", {{"threadId", 1}});
    const Json frames = Stopped("breakpoint");
    const Json stale = Evaluate(frame, "x");
    EXPECT_FALSE(stale["success"].get<bool>());
    EXPECT_NE(stale["message"].get<std::string>().find("no frame"), std::string::npos);
    EXPECT_EQ(Evaluate(frames[0]["id"], "x")["body"]["result"], "2");
    FinishScript();
}

// A hover shows names and fields without running anything; anything else
// is refused rather than run.
TEST_F(StoppedScriptTest, HoversRunNothing) {
    const long long frame = StopInScript();
    EXPECT_EQ(Evaluate(frame, "t", "hover")["body"]["type"], "table");
    EXPECT_EQ(Evaluate(frame, "probe.missing", "hover")["body"]["result"], "nil");
    EXPECT_EQ(Evaluate(frame, "probe[1]", "hover")["body"]["result"], "nil");
    EXPECT_FALSE(Evaluate(frame, "f(1)", "hover")["success"].get<bool>());
    EXPECT_FALSE(Evaluate(frame, "x.y", "hover")["success"].get<bool>());
    EXPECT_EQ(Evaluate(frame, "counter", "hover")["body"]["result"], "0");
    // The same lookups as a watch run the metamethod.
    Evaluate(frame, "probe.missing");
    EXPECT_EQ(Evaluate(frame, "counter", "hover")["body"]["result"], "1");
    FinishScript();
}

// An endless expression ends at its budget, and the stop serves on.
TEST_F(StoppedScriptTest, EvaluationHasAnInstructionBudget) {
    const long long frame = StopInScript();
    const Json endless = Evaluate(frame, "while true do end", "repl");
    EXPECT_FALSE(endless["success"].get<bool>());
    EXPECT_NE(endless["message"].get<std::string>().find("budget"), std::string::npos) << endless.dump();
    EXPECT_EQ(Evaluate(frame, "y")["body"]["result"], "2");
    FinishScript();
}

// A GBK key and value are shown as "\xHH" literals; setVariable takes the
// shown name and a value written the same way, and evaluate reads it.
TEST_F(StoppedScriptTest, BytesThatAreNotUtf8RoundTrip) {
    const long long frame = StopInScript();
    const auto locals = ScopeVariables(frame, "Locals");
    const Json listed = Request("variables", {{"variablesReference", locals.at("t")["variablesReference"]}});
    ASSERT_EQ(listed["body"]["variables"].size(), 1u);
    EXPECT_EQ(listed["body"]["variables"][0]["name"], "[\"\\xD6\\xD0\"]");
    EXPECT_EQ(listed["body"]["variables"][0]["value"], "\"\\xD6\\xD0\"");
    const Json set = Request("setVariable", {{"variablesReference", locals.at("t")["variablesReference"]},
                                             {"name", "[\"\\xD6\\xD0\"]"}, {"value", "\"\\xC4\\xE3\""}});
    EXPECT_TRUE(set["success"].get<bool>()) << set.dump();
    EXPECT_EQ(Evaluate(frame, "t['\\xD6\\xD0'] == '\\196\\227'")["body"]["result"], "true");
    FinishScript();
    EXPECT_EQ(Eval("result == '\\196\\227'"), "true");
}

// Completions: the frame's names, then fields after "." and methods after ":".
TEST_F(StoppedScriptTest, CompletionsOfNamesFieldsAndMethods) {
    const long long frame = StopInScript();
    auto labels = [&](const std::string& text) {
        std::vector<std::string> found;
        const Json response = Request("completions", {{"text", text}, {"column", text.size() + 1}, {"frameId", frame}});
        for (const Json& target : response["body"]["targets"]) found.push_back(target["label"]);
        return found;
    };
    EXPECT_EQ(labels("y"), (std::vector<std::string>{"y"}));
    const std::vector<std::string> globals = labels("coun");
    EXPECT_EQ(globals, (std::vector<std::string>{"counter"}));
    const std::vector<std::string> fields = labels("print(string.up");
    EXPECT_EQ(fields, (std::vector<std::string>{"upper"}));
    const std::vector<std::string> methods = labels("('x'):");  // no name before ':': nothing
    EXPECT_TRUE(methods.empty());
    Request("evaluate", {{"expression", "s = setmetatable({}, {__index = string})"}, {"context", "repl"}});
    const std::vector<std::string> inherited = labels("s:rep");
    EXPECT_EQ(inherited, (std::vector<std::string>{"rep"}));
    FinishScript();
}

}  // namespace
