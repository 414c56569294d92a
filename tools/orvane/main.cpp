// orvane: runs a Lua script with the Orvane host, the way a game would, and
// with the command-line conventions of the lua interpreter. Builds the host,
// applies the options, runs LUA_INIT, the -e chunks and -l modules, SCRIPT and
// the prompt, drives the scripts' ticks in a frame loop, and releases the host.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>
#include <vector>

extern "C" {
#include <lua.h>
}

#include "orvane/Orvane.h"
#include "orvane/OrvaneExtensions.h"
#include "orvane/coverage_run.h"
#include "orvane/common/log_manager.h"
#include "orvane/common/log_name.h"
#include "orvane/common/packed_archives.h"
#include "orvane/frame_loop.h"
#include "orvane/heap_capture.h"
#include "orvane/heap_tuning.h"
#include "orvane/interactive_prompt.h"
#include "orvane/interrupts.h"
#include "orvane/runner_options.h"
#include "orvane/run_outputs.h"
#include "orvane/runner_platform.h"
#include "orvane/script_errors.h"
#include "orvane/script_runs.h"

namespace {

using OrvaneRunner::Options;
using OrvaneRunner::RunOutcome;

// Batch mode passes to the runners a script starts (a test tool that runs
// its interpreter again from arg) through this variable of the environment.
const char* const kBatchVariable = "ORVANE_BATCH";

void InheritBatchMode(Options& options) {
    const char* inherited = std::getenv(kBatchVariable);
    if (inherited != nullptr && *inherited != '\0' && std::strcmp(inherited, "0") != 0) options.batch = true;
    if (options.batch) OrvaneRunner::SetInheritedVariable(kBatchVariable, "1");
}

bool PrepareLogDirectory(const std::string& directory) {
    if (directory.empty()) return true;
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::u8path(directory), error);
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
    if (mode == OrvaneRunner::FileMode::Packed) {
        host->UsePackedFiles();
    } else {
        host->UsePlainFiles();
    }
}

void PrintVersion(Qel::IOrvane* host) {
    const char* version = Qel::GetOrvaneVersion(host);
    std::printf("Orvane %s with %s  %s\n", version != nullptr ? version : ORVANE_VERSION, LUA_RELEASE,
                LUA_COPYRIGHT);
    std::fflush(stdout);
}

bool NothingToRun(const Options& options) {
    return options.script.empty() && options.startup.empty() && !options.interactive &&
           !options.showVersion;
}

// LUA_INIT, then the -e and -l steps in order, then SCRIPT. A load failure
// ends the run; so does a script error in batch mode. Otherwise the run goes
// on after an error, as the host goes on after the console. Returns whether
// the run goes on.
bool RunCommandLine(OrvaneRunner::ScriptRuns& runs, const Options& options,
                    const OrvaneRunner::ScriptErrors& errors) {
    auto goesOn = [&errors](RunOutcome outcome) {
        return outcome != RunOutcome::LoadFailed && !errors.StopRequested();
    };
    if (!goesOn(runs.RunInit())) return false;
    for (const OrvaneRunner::StartupStep& step : options.startup) {
        if (!goesOn(runs.RunStartupStep(step))) return false;
    }
    return options.script.empty() || goesOn(runs.RunScript(options));
}

// --profile and --gc-budget, before the first script runs.
void StartProfiling(Qel::IOrvane* host, const Options& options) {
    if (options.gcBudget > 0) Qel::SetCollectionBudget(host, options.gcBudget);
    if (options.profilePath.empty()) return;
    const Qel::ProfileOptions profile = {sizeof(Qel::ProfileOptions), options.profileRate, options.profileBudget, 0};
    if (Qel::StartProfile(host, &profile) != Qel::kProfileOk)
        std::fprintf(stderr, "orvane: the profile could not be started\n");
}

// The debug server the options ask for; the token comes from the
// environment, never from the command line, which other users can read.
void StartDebugServer(Qel::IOrvane* host, const Options& options) {
    if (options.refuseDebugEnvironment) Qel::RefuseDebugEnvironment(host);
    if (options.debugPort < 0 && options.debugConnect.empty()) return;
    const char* token = std::getenv("ORVANE_DEBUG_TOKEN");
    Qel::DebugServerOptions server = {};
    server.structSize = sizeof server;
    server.listenAddress = options.debugListen.c_str();
    server.port = options.debugPort;
    server.token = token;
    server.waitForClient = options.debugWait;
    std::string connectHost;
    if (!options.debugConnect.empty()) {
        const std::size_t colon = options.debugConnect.rfind(':');
        connectHost = options.debugConnect.substr(0, colon);
        server.connectHost = connectHost.c_str();
        server.port = std::atoi(options.debugConnect.c_str() + colon + 1);
    }
    Qel::StartDebugServer(host, server);
}

// Everything that needs the host; returns the exit status.
int RunWithHost(Qel::IOrvane* host, const Options& options) {
    OrvaneRunner::ScriptErrors errors(options.batch);
    errors.Install(host);
    host->SetDebugMode(!options.reportMode);
    // As lua does: the runner's scripts are the developer's own.
    Qel::AllowPrecompiledStrings(host, true);
    ApplyFileMode(host, options.fileMode);
    for (const std::string& path : options.searchPaths) host->AddSearchPath(path.c_str());
    if (const int failed = OrvaneRunner::StartCoverageRun(host, options)) {
        errors.Remove(host);
        return failed;
    }
    OrvaneRunner::WatchRunOutputs(host, options);
    StartDebugServer(host, options);
    StartProfiling(host, options);
    if (options.heapTrack) OrvaneRunner::StartHeapTracking(host);
    OrvaneRunner::ScriptRuns runs(host, errors);
    OrvaneRunner::WatchInterrupts(host->GetLuaState());
    if (options.showVersion) PrintVersion(host);
    const bool goesOn = RunCommandLine(runs, options, errors);
    if (options.interactive && goesOn) OrvaneRunner::RunInteractivePrompt(host->GetLuaState());
    if (goesOn) OrvaneRunner::RunFrameLoop(options.frameLoop, [&errors] { return errors.StopRequested(); });
    const bool outputsWritten = OrvaneRunner::FinishRunOutputs();
    if (options.printMemory) std::printf("memory: %d bytes\n", host->GetMemoryUsage());
    errors.Remove(host);
    const int exitStatus = errors.RunFailed() || !outputsWritten ? 1 : 0;
    Qel::StopDebugServer(host, exitStatus);  // an IDE hears the status it ends with
    return exitStatus;
}

// The whole run; returns the exit status. Its own allocations may throw.
int Run(int argc, char** argv) {
    OrvaneRunner::TuneProcessHeap();
    const std::vector<std::string> arguments = OrvaneRunner::Utf8Arguments(argc, argv);
    std::vector<char*> argumentPointers;
    for (const std::string& argument : arguments) argumentPointers.push_back(const_cast<char*>(argument.c_str()));
    Options options;
    std::string error;
    if (!OrvaneRunner::ParseOptions(static_cast<int>(argumentPointers.size()), argumentPointers.data(), options,
                                    error)) {
        std::fprintf(stderr, "orvane: %s\n%s", error.c_str(), OrvaneRunner::Usage().c_str());
        return 2;
    }
    if (options.showHelp) {
        std::fputs(OrvaneRunner::Usage().c_str(), stdout);
        return 0;
    }
    if (NothingToRun(options)) {
        std::fprintf(stderr, "orvane: nothing to run\n%s", OrvaneRunner::Usage().c_str());
        return 2;
    }
    InheritBatchMode(options);
    if (!PrepareLogDirectory(options.logDirectory)) return 2;
    // The library's log lines are for the person at the console too.
    Qel::CLogManager::GetSingleton().setEchoToStderr(true);
    if (!MountArchives(options.archives)) return 1;

    Qel::IOrvane* host = GetOrvaneSingleton();
    if (host == nullptr) {
        std::fprintf(stderr, "orvane: the script host could not be created\n");
        return 1;
    }
    const int exitStatus = RunWithHost(host, options);
    ReleaseOrvaneSingleton();
    return exitStatus;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("orvane: not enough memory\n", stderr);
        ReleaseOrvaneSingleton();  // when the host was built
        return 1;
    }
}
