// The run's files, written once: by the runner at its end, or from the
// process's exit handlers when something ended the process first. At exit
// the host is still there: it is never released while the process ends.
#include "orvane/run_outputs.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "orvane/coverage_run.h"
#include "orvane/heap_capture.h"
#include "orvane/OrvaneExtensions.h"

namespace OrvaneRunner {

namespace {

Qel::IOrvane* watchedHost = nullptr;
std::string profilePath;
std::string snapshotPath;

void FinishAtExit() { FinishRunOutputs(); }

// A file that cannot be written has been logged with its path and the
// reason. False then.
bool FinishProfile(Qel::IOrvane* host) {
    if (profilePath.empty()) return true;
    Qel::StopProfile(host);
    return Qel::WriteProfile(host, profilePath.c_str()) == Qel::kProfileOk;
}

}  // namespace

void WatchRunOutputs(Qel::IOrvane* host, const Options& options) {
    profilePath = options.profilePath;
    snapshotPath = options.heapSnapshot;
    watchedHost = host;
    static bool registered = false;
    if (!registered) registered = std::atexit(FinishAtExit) == 0;
}

bool FinishRunOutputs() {
    Qel::IOrvane* host = watchedHost;
    if (host == nullptr) return true;
    watchedHost = nullptr;
    std::fflush(stdout);
    const bool profileWritten = FinishProfile(host);
    const bool snapshotWritten = snapshotPath.empty() || WriteHeapSnapshot(host, snapshotPath);
    FinishCoverageRun();
    return profileWritten && snapshotWritten;
}

}  // namespace OrvaneRunner
