// Command-line options of the orvane runner: orvane [options] [SCRIPT [ARGS...]],
// with the conventions of the lua interpreter. Parsing only; nothing runs here.
#pragma once

#include <string>
#include <vector>

#include "orvane/frame_loop.h"

namespace OrvaneRunner {

// Where script files come from. Plain unless --pack: the runtime's own
// default reads names in the ANSI code page on Windows, the modes in UTF-8.
enum class FileMode { Packed, Plain };

// A -e chunk or a -l module, run before SCRIPT in command-line order.
struct StartupStep {
    enum class Kind { Chunk, Module };
    Kind kind;
    std::string text;  // the chunk's source, or the module name for require
};

struct Options {
    std::vector<StartupStep> startup;       // -e and -l, in order
    std::vector<std::string> searchPaths;   // -p, in order
    std::string script;                     // empty: no SCRIPT
    bool scriptFromStdin = false;           // SCRIPT is "-" (not after "--")
    std::vector<std::string> commandLine;   // argv as given, for the global arg
    int scriptIndex = 0;                    // argv index of SCRIPT; 0 when none
    std::string logDirectory;               // --log-dir; empty keeps the default
    bool reportMode = false;                // --report
    bool batch = false;                     // --batch
    bool interactive = false;               // -i
    bool showVersion = false;               // -v (and -i)
    bool printMemory = false;               // --memory
    bool showHelp = false;                  // --help
    std::vector<std::string> archives;      // --pack, in mount order
    FileMode fileMode = FileMode::Plain;    // the last of --pack and --plain
    FrameLoopSettings frameLoop;            // --frames, --for, --fps, --fast
    int debugPort = -1;                     // --debug-port; negative: no debug server
    bool debugWait = false;                 // --debug-wait
    std::string debugListen;                // --debug-listen ADDRESS (with --debug-port)
    std::string debugConnect;               // --debug-connect HOST:PORT; empty: none
    bool refuseDebugEnvironment = false;    // --no-debug-env
    std::string profilePath;                // --profile; empty: no profile
    int profileRate = 0;                    // --profile-rate; 0: the library's default
    double profileBudget = 0;               // --profile-budget, milliseconds; 0: every frame
    int gcBudget = 0;                       // --gc-budget, microseconds; 0: automatic collector
    std::string coverageFile;               // --coverage; empty: no coverage
    std::vector<std::string> coverageIncludes;  // --coverage-include, in order
    std::vector<std::string> coverageExcludes;  // --coverage-exclude, in order
    bool coverageStrings = false;           // --coverage-strings
    std::string heapSnapshot;               // --heap-snapshot; empty: none
    bool heapTrack = false;                 // --heap-track
};

// Parses argv. Options come first; the first argument that is not one (or
// "-", or whatever follows "--") is SCRIPT, and everything after it belongs
// to the script. On a usage error returns false and sets error.
bool ParseOptions(int argc, char** argv, Options& options, std::string& error);

// The usage text, made from the option table.
std::string Usage();

}  // namespace OrvaneRunner
