// Parsing of the runner's command line.
#include "orvane/runner_options.h"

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

}  // namespace

bool ParseOptions(int argc, char** argv, Options& options, std::string& error) {
    for (int index = 1; index < argc; ++index) {
        const std::string argument = argv[index];
        std::string value;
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
