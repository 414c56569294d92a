// Command-line options of the orvane runner.
#pragma once

#include <string>
#include <vector>

#include "orvane/frame_loop.h"

namespace OrvaneRunner {

// Where script files come from: the runtime's default until switched.
enum class FileMode { Unchanged, Packed, Plain };

struct Options {
    std::vector<std::string> chunks;        // -e, in order
    std::vector<std::string> searchPaths;   // -p, in order
    std::string script;                     // empty: only the chunks run
    std::string logDirectory;               // --log-dir; empty keeps the default
    bool reportMode = false;                // --report
    bool printMemory = false;               // --memory
    bool showHelp = false;                  // --help
    std::vector<std::string> archives;      // --pack, in mount order
    FileMode fileMode = FileMode::Unchanged;  // the last of --pack and --plain
    FrameLoopSettings frameLoop;            // --frames, --for, --fps, --fast
    int debugPort = -1;                     // --debug-port; negative: no debug server
    bool debugWait = false;                 // --debug-wait
};

// Parses argv. On a usage error returns false and sets error.
bool ParseOptions(int argc, char** argv, Options& options, std::string& error);

extern const char* const kUsage;

}  // namespace OrvaneRunner
