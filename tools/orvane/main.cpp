// orvane: runs a Lua script with the Orvane host, the way a game would.
// Builds the host, applies the options, runs the chunks and the script, drives
// the script's ticks in a frame loop, and releases the host.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "orvane/Orvane.h"
#include "orvane/OrvaneExtensions.h"
#include "orvane/common/log_manager.h"
#include "orvane/common/log_name.h"
#include "orvane/common/packed_archives.h"
#include "orvane/frame_loop.h"
#include "orvane/heap_tuning.h"
#include "orvane/runner_options.h"

namespace {

const char* LoadStatusName(int status) {
    switch (status) {
        case 3: return "syntax error";
        case 4: return "out of memory";
        case 6: return "cannot open the file";
        default: return "load failure";
    }
}

bool PrepareLogDirectory(const std::string& directory) {
    if (directory.empty()) return true;
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error) {
        std::fprintf(stderr, "orvane: cannot create log directory %s: %s\n", directory.c_str(),
                     error.message().c_str());
        return false;
    }
    Qel::CLogName::GetSingletonPtr()->SetLogName(directory);
    return true;
}

bool MountArchives(const std::vector<std::string>& archives) {
    for (const std::string& archive : archives) {
        std::string error;
        if (!Qel::CPackedArchives::Mount(archive.c_str(), error)) {
            std::fprintf(stderr, "orvane: %s\n", error.c_str());
            return false;
        }
    }
    return true;
}

void ApplyFileMode(Qel::IOrvane* host, OrvaneRunner::FileMode mode) {
    if (mode == OrvaneRunner::FileMode::Packed) host->UsePackedFiles();
    if (mode == OrvaneRunner::FileMode::Plain) host->UsePlainFiles();
}

}  // namespace

int main(int argc, char** argv) {
    OrvaneRunner::TuneProcessHeap();
    OrvaneRunner::Options options;
    std::string error;
    if (!OrvaneRunner::ParseOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "orvane: %s\n%s", error.c_str(), OrvaneRunner::kUsage);
        return 2;
    }
    if (options.showHelp) {
        std::fputs(OrvaneRunner::kUsage, stdout);
        return 0;
    }
    if (options.script.empty() && options.chunks.empty()) {
        std::fprintf(stderr, "orvane: nothing to run\n%s", OrvaneRunner::kUsage);
        return 2;
    }
    if (!PrepareLogDirectory(options.logDirectory)) return 2;
    // Log lines (load failures among them) are for the person at the console.
    Qel::CLogManager::GetSingleton().setEchoToStderr(true);
    if (!MountArchives(options.archives)) return 1;

    Qel::IOrvane* host = GetOrvaneSingleton();
    if (host == nullptr) {
        std::fprintf(stderr, "orvane: the script host could not be created\n");
        return 1;
    }
    host->SetDebugMode(!options.reportMode);
    ApplyFileMode(host, options.fileMode);
    for (const std::string& path : options.searchPaths) host->AddSearchPath(path.c_str());
    if (options.debugPort >= 0) Qel::StartDebugServer(host, options.debugPort, options.debugWait);
    for (const std::string& chunk : options.chunks) host->DoString(chunk.c_str());

    int exitStatus = 0;
    if (!options.script.empty()) {
        const int status = host->DoFile(options.script.c_str());
        if (status != 0) {
            std::fprintf(stderr, "orvane: cannot run %s: %s\n", options.script.c_str(),
                         LoadStatusName(status));
            exitStatus = 1;
        }
    }
    if (exitStatus == 0) OrvaneRunner::RunFrameLoop(options.frameLoop);
    if (options.printMemory) std::printf("memory: %d bytes\n", host->GetMemoryUsage());
    ReleaseOrvaneSingleton();
    return exitStatus;
}
