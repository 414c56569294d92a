// Parsing of the runner's command line, driven by one table of options that
// also makes the usage text. Adding an option is one more row.
#include "orvane/runner_options.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace OrvaneRunner {

namespace {

// A whole number from minimum to maximum, written in decimal digits only.
bool ParseWholeNumber(const std::string& text, long long minimum, long long maximum,
                      long long& number) {
    // strtoll alone would accept a sign or leading blanks and read an empty text as 0, so "-5",
    // "+5", " 5" and "" are all refused before it runs.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    // strtoll sets errno on overflow but never clears it; a value left by an earlier call would
    // make a good number look out of range.
    errno = 0;
    number = std::strtoll(text.c_str(), nullptr, 10);
    // number has been written even when the range test fails: "70000" against a maximum of 65535
    // stores 70000 and returns false. The callers therefore parse into a local and copy it to the
    // options only on success.
    return errno == 0 && number >= minimum && number <= maximum;
}

// A number of seconds, zero or more.
bool ParseSeconds(const std::string& text, double& seconds) {
    // Only digits and dots reach strtod, which would otherwise also take signs, exponents,
    // hexadecimal, "inf" and "nan". So "1e3" and "-1" are refused, while "2", "2.5" and ".5" pass.
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return false;
    char* end = nullptr;
    seconds = std::strtod(text.c_str(), &end);
    // The end test catches what the character filter lets through: "1.2.3" stops at the second
    // dot, and "." converts nothing. The finite test refuses a run of digits too long for a
    // double, which strtod turns into infinity.
    return *end == '\0' && std::isfinite(seconds);
}

// A number of milliseconds above 0, at most maximum.
bool ParseMilliseconds(const std::string& text, double maximum, double& milliseconds) {
    // Parsing into a local leaves milliseconds untouched on failure. Zero passes ParseSeconds but
    // is refused here, because a profileBudget of 0 stands for "not given".
    double value = 0;
    if (!ParseSeconds(text, value) || value <= 0 || value > maximum) return false;
    milliseconds = value;
    return true;
}

// Only text is lowered, so suffix must be passed in lower case: "RUN.JSON" ends with ".json", but
// a suffix of ".JSON" would match nothing.
bool EndsWithNoCase(const std::string& text, const std::string& suffix) {
    // Without this test the unsigned subtraction in the loop would wrap for a text shorter than
    // the suffix and index far outside it.
    if (text.size() < suffix.size()) return false;
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        // For "a.json" and ".json" the comparison starts at index 6 - 5 = 1. The cast matters
        // because tolower is undefined for negative values, which the bytes of a non-ASCII path
        // can be where char is signed.
        if (std::tolower(static_cast<unsigned char>(text[text.size() - suffix.size() + i])) != suffix[i]) return false;
    }
    return true;
}

// The result is always false, so a handler can report and refuse in one expression, as in "return
// Fail(...)" or "Parse(...) || Fail(...)". The message is copied, so it may point into a temporary
// string of the caller.
bool Fail(std::string& error, const char* message) {
    error = message;
    return false;
}

// Always succeeds, and setting a flag twice changes nothing, so a repeated switch is accepted.
bool Switch(bool& flag) {
    flag = true;
    return true;
}

using Apply = bool (*)(Options& options, const std::string& value, std::string& error);

// One row serves three readers: FindOption matches name, ParseOptions looks at valueName to decide
// whether to consume another argument, and Usage prints name, valueName and help. The handlers
// capture nothing, which is what lets a lambda convert to the plain function pointer in apply.
struct OptionSpec {
    const char* name;
    const char* valueName;  // null: the option takes no value
    const char* help;       // lines joined by '\n'; null: not listed (an alias)
    Apply apply;
};

// A one-letter option with a value also takes it attached, as in -lsocket.
const OptionSpec kOptions[] = {
    {"-e", "CHUNK", "run the Lua CHUNK before SCRIPT (repeatable, in order with -l)",
     [](Options& o, const std::string& v, std::string&) {
         // Chunks and modules share one list because their relative order counts: "-l a -e CHUNK
         // -l b" must give module, chunk, module.
         o.startup.push_back({StartupStep::Kind::Chunk, v});
         return true;
     }},
    {"-l", "NAME", "require the module NAME before SCRIPT (repeatable, in order\nwith -e)",
     [](Options& o, const std::string& v, std::string&) {
         o.startup.push_back({StartupStep::Kind::Module, v});
         return true;
     }},
    {"-i", nullptr, "after SCRIPT, read Lua statements from standard input at a\nprompt (=EXPR prints EXPR)",
     [](Options& o, const std::string&, std::string&) {
         o.showVersion = true;  // as lua does, -i shows the version first
         return Switch(o.interactive);
     }},
    {"-v", nullptr, "print the versions of Orvane and Lua",
     [](Options& o, const std::string&, std::string&) { return Switch(o.showVersion); }},
    {"-p", "TEMPLATE", "append TEMPLATE (such as scripts/?.lua) to package.path\n(repeatable)",
     [](Options& o, const std::string& v, std::string&) {
         o.searchPaths.push_back(v);
         return true;
     }},
    {"--batch", nullptr, "a script error prints the message and a traceback on standard\n"
                         "error and ends the run with status 1: no debugger, no dump",
     [](Options& o, const std::string&, std::string&) { return Switch(o.batch); }},
    {"--report", nullptr, "report mode: a script error writes a dump into the log\n"
                          "directory, starts ErrorReport and ends the process\n"
                          "(default: debug mode, a script error opens the debugger)",
     [](Options& o, const std::string&, std::string&) { return Switch(o.reportMode); }},
    {"--log-dir", "DIR", "log directory for Orvane.log and crash dumps (created if\n"
                         "missing; default: the current directory)",
     [](Options& o, const std::string& v, std::string&) {
         o.logDirectory = v;
         return true;
     }},
    {"--memory", nullptr, "print the VM's memory use when done",
     [](Options& o, const std::string&, std::string&) { return Switch(o.printMemory); }},
    {"--pack", "ARCHIVE", "mount the zip ARCHIVE and read script files from the mounted\n"
                          "archives (repeatable; a later archive wins for a name it holds)",
     [](Options& o, const std::string& v, std::string&) {
         o.archives.push_back(v);
         // A later --plain changes only the mode. After "--pack a.zip --plain" the archive is
         // still in the list, and the runner still mounts it.
         o.fileMode = FileMode::Packed;
         return true;
     }},
    {"--plain", nullptr, "read script files from the file system (the last of --pack\nand --plain chooses)",
     [](Options& o, const std::string&, std::string&) {
         o.fileMode = FileMode::Plain;
         return true;
     }},
    {"--frames", "N", "after SCRIPT, run at most N frames (default: run frames\nuntil no tick is registered)",
     [](Options& o, const std::string& v, std::string& error) {
         long long frames = 0;
         if (!ParseWholeNumber(v, 0, 1000000000000LL, frames))
             return Fail(error, "--frames needs a whole number of frames");
         o.frameLoop.frameLimit = frames;
         return true;
     }},
    {"--for", "SECONDS", "run frames for at most SECONDS of frame time",
     [](Options& o, const std::string& v, std::string& error) {
         // Fail runs only when parsing returned false. The field may already hold a refused value
         // by then, which does no harm as long as the caller drops the options after an error, as
         // the runner does.
         return ParseSeconds(v, o.frameLoop.secondsLimit) || Fail(error, "--for needs a number of seconds");
     }},
    {"--fps", "N", "frames per second, 1 to 1000 (default 60)",
     [](Options& o, const std::string& v, std::string& error) {
         long long fps = 0;
         if (!ParseWholeNumber(v, 1, 1000, fps)) return Fail(error, "--fps needs a whole number from 1 to 1000");
         // The range check has already limited fps to 1000, so the narrowing loses nothing.
         o.frameLoop.framesPerSecond = static_cast<int>(fps);
         return true;
     }},
    {"--fast", nullptr, "simulated frame time: frames follow each other without\nsleeping",
     [](Options& o, const std::string&, std::string&) { return Switch(o.frameLoop.simulatedTime); }},
    {"--debug-port", "PORT", "serve IDE debuggers (Debug Adapter Protocol) on 127.0.0.1:PORT\n"
                             "(0 picks a free port, named in the log)",
     [](Options& o, const std::string& v, std::string& error) {
         long long port = 0;
         // Port 0 is a real request here; "no server" is the field's negative default, so the two
         // must stay distinct.
         if (!ParseWholeNumber(v, 0, 65535, port)) return Fail(error, "--debug-port needs a port number from 0 to 65535");
         o.debugPort = static_cast<int>(port);
         return true;
     }},
    {"--debug-wait", nullptr, "with --debug-port or --debug-connect: before SCRIPT, wait\n"
                              "until an IDE has attached and finished its configuration",
     [](Options& o, const std::string&, std::string&) { return Switch(o.debugWait); }},
    {"--debug-listen", "ADDRESS", "with --debug-port: listen on the numeric IPv4 ADDRESS instead\n"
                                  "of 127.0.0.1; an address that other machines reach needs the\n"
                                  "token in ORVANE_DEBUG_TOKEN, which the IDE sends in attach",
     [](Options& o, const std::string& v, std::string& error) {
         if (v.empty()) return Fail(error, "--debug-listen needs an address");
         o.debugListen = v;
         return true;
     }},
    {"--debug-connect", "HOST:PORT", "connect to an IDE that listens at HOST:PORT (\"listen for the\n"
                                     "game\"), trying again every second while none does",
     [](Options& o, const std::string& v, std::string& error) {
         // The last colon splits host from port, so the host may contain colons itself: "::1:9000"
         // gives port 9000. A colon at position 0 means an empty host and is refused, and so is
         // port 0, since a connection needs a definite port.
         const size_t colon = v.rfind(':');
         long long port = 0;
         if (colon == std::string::npos || colon == 0 || !ParseWholeNumber(v.substr(colon + 1), 1, 65535, port))
             return Fail(error, "--debug-connect needs HOST:PORT with a port from 1 to 65535");
         // The text is stored whole. StartDebugServer splits it again at the last colon and reads
         // the port with atoi, so it relies on the checks made here; change both together.
         o.debugConnect = v;
         return true;
     }},
    {"--no-debug-env", nullptr, "ignore ORVANE_DEBUG_PORT, ORVANE_DEBUG_LISTEN and\n"
                                "ORVANE_DEBUG_CONNECT (as a shipped game should)",
     [](Options& o, const std::string&, std::string&) { return Switch(o.refuseDebugEnvironment); }},
    {"--profile", "FILE", "profile the run into FILE: .json (Chrome trace events, for\n"
                          "Perfetto), .cpuprofile (VS Code, DevTools, speedscope) or\n"
                          ".folded (flame graphs)",
     [](Options& o, const std::string& v, std::string& error) {
         // Checking the ending while parsing turns a wrong name into a usage error before any
         // script runs, instead of a failure once the run is over.
         if (!EndsWithNoCase(v, ".json") && !EndsWithNoCase(v, ".cpuprofile") && !EndsWithNoCase(v, ".folded"))
             return Fail(error, "--profile needs a FILE ending in .json, .cpuprofile or .folded");
         o.profilePath = v;
         return true;
     }},
    {"--profile-rate", "HZ", "with --profile: Lua stacks sampled per second, 1 to 10000\n(default 1000)",
     [](Options& o, const std::string& v, std::string& error) {
         long long rate = 0;
         // The minimum of 1 keeps 0 free to mean "not given", which CheckCombinations tests and
         // the options use as the library's default.
         if (!ParseWholeNumber(v, 1, 10000, rate))
             return Fail(error, "--profile-rate needs a whole number from 1 to 10000");
         o.profileRate = static_cast<int>(rate);
         return true;
     }},
    {"--profile-budget", "MS", "with --profile: keep only frames longer than MS milliseconds\n"
                               "and the frame before each (above 0, at most 60000)",
     [](Options& o, const std::string& v, std::string& error) {
         return ParseMilliseconds(v, 60000, o.profileBudget) ||
                Fail(error, "--profile-budget needs a number of milliseconds above 0, at most 60000");
     }},
    {"--gc-budget", "US", "frame-paced collection: stop the automatic collector and\n"
                          "collect for US microseconds after each frame (1 to 1000000)",
     [](Options& o, const std::string& v, std::string& error) {
         long long budget = 0;
         // Zero is refused because StartProfiling sets a budget only when gcBudget is above 0; a 0
         // let through would be ignored without a word.
         if (!ParseWholeNumber(v, 1, 1000000, budget))
             return Fail(error, "--gc-budget needs a whole number of microseconds from 1 to 1000000");
         o.gcBudget = static_cast<int>(budget);
         return true;
     }},
    {"--coverage", "FILE", "count the lines and calls of the script files that run and\n"
                           "write them to FILE as an LCOV tracefile when the run ends",
     [](Options& o, const std::string& v, std::string& error) {
         // An empty coverageFile means that coverage is off, so an empty FILE, as from an unset
         // shell variable, must be an error rather than quietly disable the option.
         if (v.empty()) return Fail(error, "--coverage needs a FILE");
         o.coverageFile = v;
         return true;
     }},
    {"--coverage-include", "PATTERN", "with --coverage: count only files whose names match PATTERN\n"
                                      "(repeatable; * ** ? [set], see docs/coverage.md)",
     [](Options& o, const std::string& v, std::string&) {
         o.coverageIncludes.push_back(v);
         return true;
     }},
    {"--coverage-exclude", "PATTERN", "with --coverage: leave out files whose names match PATTERN\n(repeatable)",
     [](Options& o, const std::string& v, std::string&) {
         o.coverageExcludes.push_back(v);
         return true;
     }},
    {"--coverage-strings", nullptr, "with --coverage: count chunks loaded from strings too",
     [](Options& o, const std::string&, std::string&) { return Switch(o.coverageStrings); }},
    {"--heap-snapshot", "FILE", "at the end of the run, write a heap snapshot of the VM to FILE\n"
                                "(the .heapsnapshot format of Chrome DevTools' Memory panel)",
     [](Options& o, const std::string& v, std::string& error) {
         // As with --coverage, the empty string already stands for "no snapshot", so it cannot be
         // taken as a file name.
         if (v.empty()) return Fail(error, "--heap-snapshot needs a FILE");
         o.heapSnapshot = v;
         return true;
     }},
    {"--heap-track", nullptr, "record the allocation site (file:line) of every object from\n"
                              "the start, for heap snapshots and diffs",
     [](Options& o, const std::string&, std::string&) { return Switch(o.heapTrack); }},
    {"--help", nullptr, "show this text",
     [](Options& o, const std::string&, std::string&) { return Switch(o.showHelp); }},
    {"-h", nullptr, nullptr,
     [](Options& o, const std::string&, std::string&) { return Switch(o.showHelp); }},
};

// The row for argument and whether its value is attached to it.
const OptionSpec* FindOption(const std::string& argument, bool& attached) {
    // Rows are tried in table order and each is tested for a whole match first. A long option
    // matches only as a whole, so "--fps=30" finds no row; its value has to be the next argument.
    for (const OptionSpec& option : kOptions) {
        attached = false;
        if (argument == option.name) return &option;
        const size_t length = std::strlen(option.name);
        // For "-lsocket" the -l row fits: its name has 2 characters, it takes a value, and the
        // argument is longer and begins with "-l". "-vx" fits no row, because -v takes no value,
        // so switches cannot be bundled.
        attached = length == 2 && option.valueName != nullptr && argument.size() > 2 &&
                   argument.compare(0, 2, option.name) == 0;
        if (attached) return &option;
    }
    return nullptr;
}

// The index counts from the program name and refers to argv and to the commandLine copy alike, so
// 0 can never be a script and is free to mean "none".
void SetScript(Options& options, char** argv, int index, bool fromStdin) {
    options.scriptIndex = index;
    options.script = argv[index];
    options.scriptFromStdin = fromStdin;
}

}  // namespace

// Options that only make sense with another one.
bool CheckCombinations(const Options& options, std::string& error) {
    // Zero can serve as "not given" for both fields only because their handlers refuse it.
    // ParseOptions calls this after the last option has been read, so "--profile-rate 500
    // --profile a.json" is as good as the other order.
    if (options.profilePath.empty() && (options.profileRate != 0 || options.profileBudget != 0))
        return Fail(error, "--profile-rate and --profile-budget need --profile");
    const bool refinesCoverage = !options.coverageIncludes.empty() ||
                                 !options.coverageExcludes.empty() || options.coverageStrings;
    if (refinesCoverage && options.coverageFile.empty())
        return Fail(error, "--coverage-include, --coverage-exclude and --coverage-strings need --coverage");
    return true;
}

// Walks the arguments once from left to right and lets the matching row change options directly. A
// repeated option therefore either appends to its list or overwrites the earlier value, and after
// an error options holds whatever was applied up to that point.
bool ParseOptions(int argc, char** argv, Options& options, std::string& error) {
    // The copy is taken before anything is interpreted and includes the program name and the
    // script's own arguments, so its positions agree with scriptIndex.
    options.commandLine.assign(argv, argv + argc);
    for (int index = 1; index < argc; ++index) {
        const std::string argument = argv[index];
        // A lone "-" begins like an option but names standard input, so it needs its own test
        // here; FindOption has no row for it.
        if (argument.empty() || argument[0] != '-' || argument == "-") {
            SetScript(options, argv, index, argument == "-");
            // Returning here is what leaves the remaining arguments to the script: in "a.lua -i"
            // the -i is never looked up and does not open the prompt.
            return CheckCombinations(options, error);
        }
        if (argument == "--") {
            // Whatever follows is SCRIPT even if it begins with a dash, and a "-" here is an
            // ordinary name, not standard input. When "--" comes last, no script is set, which is
            // not an error at this point.
            if (index + 1 < argc) SetScript(options, argv, index + 1, false);
            return CheckCombinations(options, error);
        }
        bool attached = false;
        const OptionSpec* option = FindOption(argument, attached);
        // The temporary string lives until the end of the full expression, and Fail has copied it
        // by then.
        if (option == nullptr) return Fail(error, ("unknown option " + argument).c_str());
        std::string value;
        if (attached) {
            value = argument.substr(2);
        } else if (option->valueName != nullptr) {
            if (index + 1 >= argc) return Fail(error, ("option " + argument + " needs a value").c_str());
            // The next argument is taken whatever it looks like: in "-e -v" the chunk is "-v" and
            // no version is printed. Advancing index keeps the loop from reading the value again
            // as an option.
            value = argv[++index];
        }
        // The handler has already set error when it returns false, so nothing is added here and
        // the first refusal ends the parsing.
        if (!option->apply(options, value, error)) return false;
    }
    return CheckCombinations(options, error);
}

// Builds the text anew on each call from the rows in table order, so a row's place in the table is
// also its place in the help.
std::string Usage() {
    std::string text =
        "usage: orvane [options] [SCRIPT [ARGS...]]\n"
        "Runs SCRIPT with the Orvane script host, ARGS in the global arg and in ...;\n"
        "SCRIPT - reads standard input; -- ends the options.\n"
        "\n";
    // The width is the description column; the padding of short heads and the indent of continued
    // lines both come from this string, so they stay aligned if it changes.
    const std::string indent(18, ' ');
    for (const OptionSpec& option : kOptions) {
        if (option.help == nullptr) continue;
        std::string head = std::string("  ") + option.name;
        // "  --frames N" has 12 characters and gets 6 blanks, so its help starts on the same line.
        // "  --debug-port PORT" has 19, so its help starts on the next line. A head of exactly 18
        // is moved too, as no blank would be left before the description.
        if (option.valueName != nullptr) head += std::string(" ") + option.valueName;
        // A head that reaches the description column gets a line of its own.
        text += head.size() < indent.size() ? head + std::string(indent.size() - head.size(), ' ')
                                            : head + "\n" + indent;
        // Writes the help line by line without copying it first; an empty help text would skip the
        // loop and leave its head without a line break.
        for (const char* line = option.help; *line != '\0';) {
            const char* end = std::strchr(line, '\n');
            // The last line has no '\n' after it, so its end is the terminator; line then stops
            // there and the loop ends.
            if (end == nullptr) end = line + std::strlen(line);
            text.append(line, end) += "\n";
            line = *end == '\n' ? end + 1 : end;
            // The first line is already placed by the head, so only a line that has another after
            // it is followed by the indent. For "a\nb" that is once, after "a".
            if (*line != '\0') text += indent;
        }
    }
    text +=
        "\n"
        "LUA_INIT (@FILE or a chunk) runs before everything else. ORVANE_BATCH=1 is\n"
        "--batch; a batch run sets it for the runners its scripts start.\n"
        "Exit status: 0 when done; 1 when SCRIPT, a -e chunk, a -l module or LUA_INIT\n"
        "could not be loaded, an archive could not be mounted, a script error\n"
        "happened, or the profile or the heap snapshot could not be written; 2 on\n"
        "a usage error.\n";
    return text;
}

}  // namespace OrvaneRunner
