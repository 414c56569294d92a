// Parsing of the runner's command line.
#include "orvane/runner_options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace OrvaneRunner {

const char* const kUsage =
    "usage: orvane [options] [SCRIPT]\n"
    "Runs SCRIPT with the Orvane script host. Without SCRIPT, only the -e chunks run.\n"
    "\n"
    "  -e CHUNK        run the Lua CHUNK before SCRIPT (repeatable, in order)\n"
    "  -p TEMPLATE     append TEMPLATE (such as scripts/?.lua) to package.path (repeatable)\n"
    "  --report        report mode: a script error writes a dump into the log\n"
    "                  directory, starts ErrorReport and ends the process\n"
    "                  (default: debug mode, a script error opens the debugger)\n"
    "  --log-dir DIR   log directory for Orvane.log and crash dumps (created if\n"
    "                  missing; default: the current directory)\n"
    "  --memory        print the VM's memory use when done\n"
    "  --pack ARCHIVE  mount the zip ARCHIVE and read script files from the mounted\n"
    "                  archives (repeatable; a later archive wins for a name it holds)\n"
    "  --plain         read script files from the file system (the last of --pack\n"
    "                  and --plain chooses)\n"
    "  --frames N      after SCRIPT, run at most N frames (default: run frames\n"
    "                  until no tick is registered)\n"
    "  --for SECONDS   run frames for at most SECONDS of frame time\n"
    "  --fps N         frames per second, 1 to 1000 (default 60)\n"
    "  --fast          simulated frame time: frames follow each other without\n"
    "                  sleeping\n"
    "  --help          show this text\n"
    "\n"
    "Exit status: 0 when done, 1 when SCRIPT could not be loaded or an archive\n"
    "could not be mounted, 2 on a usage error.\n";

namespace {

// Takes the value of an option that needs one.
bool TakeValue(int argc, char** argv, int& index, std::string& value, std::string& error) {
    if (index + 1 >= argc) {
        error = std::string("option ") + argv[index] + " needs a value";
        return false;
    }
    value = argv[++index];
    return true;
}

// A whole number from minimum to maximum, written in decimal digits only.
bool ParseWholeNumber(const std::string& text, long long minimum, long long maximum,
                      long long& number) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    errno = 0;
    number = std::strtoll(text.c_str(), nullptr, 10);
    return errno == 0 && number >= minimum && number <= maximum;
}

// A number of seconds, zero or more.
bool ParseSeconds(const std::string& text, double& seconds) {
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return false;
    char* end = nullptr;
    seconds = std::strtod(text.c_str(), &end);
    return *end == '\0' && std::isfinite(seconds);
}

// The frame loop's options. Returns false on a usage error; sets handled
// when argument is one of them.
bool ParseFrameLoopOption(int argc, char** argv, int& index, FrameLoopSettings& settings,
                          bool& handled, std::string& error) {
    const std::string argument = argv[index];
    handled = true;
    std::string value;
    long long number = 0;
    if (argument == "--fast") {
        settings.simulatedTime = true;
        return true;
    }
    if (argument == "--frames") {
        if (!TakeValue(argc, argv, index, value, error)) return false;
        if (!ParseWholeNumber(value, 0, 1000000000000LL, number)) {
            error = "--frames needs a whole number of frames";
            return false;
        }
        settings.frameLimit = number;
        return true;
    }
    if (argument == "--fps") {
        if (!TakeValue(argc, argv, index, value, error)) return false;
        if (!ParseWholeNumber(value, 1, 1000, number)) {
            error = "--fps needs a whole number from 1 to 1000";
            return false;
        }
        settings.framesPerSecond = static_cast<int>(number);
        return true;
    }
    if (argument == "--for") {
        if (!TakeValue(argc, argv, index, value, error)) return false;
        if (!ParseSeconds(value, settings.secondsLimit)) {
            error = "--for needs a number of seconds";
            return false;
        }
        return true;
    }
    handled = false;
    return true;
}

}  // namespace

bool ParseOptions(int argc, char** argv, Options& options, std::string& error) {
    for (int index = 1; index < argc; ++index) {
        const std::string argument = argv[index];
        std::string value;
        bool frameLoopOption = false;
        if (!ParseFrameLoopOption(argc, argv, index, options.frameLoop, frameLoopOption, error)) {
            return false;
        }
        if (frameLoopOption) continue;
        if (argument == "-e") {
            if (!TakeValue(argc, argv, index, value, error)) return false;
            options.chunks.push_back(value);
        } else if (argument == "-p") {
            if (!TakeValue(argc, argv, index, value, error)) return false;
            options.searchPaths.push_back(value);
        } else if (argument == "--log-dir") {
            if (!TakeValue(argc, argv, index, options.logDirectory, error)) return false;
        } else if (argument == "--report") {
            options.reportMode = true;
        } else if (argument == "--memory") {
            options.printMemory = true;
        } else if (argument == "--pack") {
            if (!TakeValue(argc, argv, index, value, error)) return false;
            options.archives.push_back(value);
            options.fileMode = FileMode::Packed;
        } else if (argument == "--plain") {
            options.fileMode = FileMode::Plain;
        } else if (argument == "--debug-port") {
            long long port = 0;
            if (!TakeValue(argc, argv, index, value, error)) return false;
            if (!ParseWholeNumber(value, 0, 65535, port)) {
                error = "--debug-port needs a port number from 0 to 65535";
                return false;
            }
            options.debugPort = static_cast<int>(port);
        } else if (argument == "--debug-wait") {
            options.debugWait = true;
        } else if (argument == "--help" || argument == "-h") {
            options.showHelp = true;
        } else if (argument == "--") {
            if (index + 1 < argc) options.script = argv[++index];
            if (index + 1 < argc) {
                error = "only one SCRIPT may be given";
                return false;
            }
        } else if (!argument.empty() && argument[0] == '-') {
            error = "unknown option " + argument;
            return false;
        } else if (options.script.empty()) {
            options.script = argument;
        } else {
            error = "only one SCRIPT may be given";
            return false;
        }
    }
    return true;
}

}  // namespace OrvaneRunner
