// Fuzz target: the runner's command line. The input is split at zero bytes
// into arguments after "orvane", which the option parser reads as the runner
// does. Checked: no crash, no sanitizer report; a refused command line comes
// with a message; an accepted one keeps argv as given for the global arg,
// names SCRIPT by its index (standard input only for "-"), and lists the -e
// chunks and -l modules in command-line order; parsing is deterministic.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "orvane/runner_options.h"

namespace {

using OrvaneRunner::Options;

std::vector<std::string> Arguments(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> arguments{"orvane"};
    std::string current;
    for (std::size_t i = 0; i < size && arguments.size() < 40; ++i) {
        if (data[i] == 0) {
            arguments.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    if (!current.empty()) arguments.push_back(current);
    return arguments;
}

bool Parse(std::vector<std::string>& arguments, Options& options, std::string& error) {
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(&argument[0]);
    argv.push_back(nullptr);
    return OrvaneRunner::ParseOptions(static_cast<int>(arguments.size()), argv.data(), options, error);
}

// Whether the -e chunks and -l modules come from the arguments before SCRIPT
// in their order: each is an argument after "-e" or "-l", or attached to one.
bool StartupFollowsArguments(const Options& options, const std::vector<std::string>& arguments) {
    const std::size_t end = options.scriptIndex > 0 ? static_cast<std::size_t>(options.scriptIndex)
                                                    : arguments.size();
    std::size_t next = 1;
    for (const OrvaneRunner::StartupStep& step : options.startup) {
        const char* flag = step.kind == OrvaneRunner::StartupStep::Kind::Chunk ? "-e" : "-l";
        bool found = false;
        for (; next < end && !found; ++next) {
            const std::string& argument = arguments[next];
            if (argument == flag && next + 1 < end && arguments[next + 1] == step.text) {
                found = true;
                ++next;
            } else if (argument.size() > 2 && argument.compare(0, 2, flag) == 0 && argument.substr(2) == step.text) {
                found = true;
            }
        }
        if (!found) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> arguments = Arguments(data, size);
    const std::vector<std::string> given = arguments;
    Options options;
    std::string error;
    const bool accepted = Parse(arguments, options, error);
    FUZZ_CHECK(arguments == given);  // the parser writes nothing into argv
    Options again;
    std::string againError;
    FUZZ_CHECK(Parse(arguments, again, againError) == accepted && againError == error);
    if (!accepted) {
        FUZZ_CHECK(!error.empty());
        return 0;
    }
    FUZZ_CHECK(options.commandLine == given);
    FUZZ_CHECK(options.scriptIndex >= 0 && options.scriptIndex < static_cast<int>(given.size()));
    if (options.scriptIndex > 0) {
        FUZZ_CHECK(options.script == given[options.scriptIndex]);
        FUZZ_CHECK(!options.scriptFromStdin || options.script == "-");
    } else {
        FUZZ_CHECK(options.script.empty() && !options.scriptFromStdin);
    }
    FUZZ_CHECK(StartupFollowsArguments(options, given));
    FUZZ_CHECK(!OrvaneRunner::Usage().empty());
    return 0;
}
