// Coverage for the runner. The extension table and the file name are kept
// here for the exit handler: exit() runs it while the host still lives.
#include "orvane/coverage_run.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "orvane/OrvaneExtensions.h"

namespace OrvaneRunner {

namespace {

const Qel::OrvaneExtensions* coverageTable = nullptr;  // while a tracefile is due
std::string tracefilePath;

// The result borrows each string's buffer and owns no text, so the strings must outlive it and
// stay unchanged; StartCoverageRun passes vectors held by options, which last through the call.
std::vector<const char*> Pointers(const std::vector<std::string>& texts) {
    std::vector<const char*> pointers;
    for (const std::string& text : texts) pointers.push_back(text.c_str());
    return pointers;
}

}  // namespace

int StartCoverageRun(Qel::IOrvane* host, const Options& options) {
    if (options.coverageFile.empty()) return 0;
    const std::vector<const char*> includes = Pointers(options.coverageIncludes);
    const std::vector<const char*> excludes = Pointers(options.coverageExcludes);
    Qel::OrvaneCoverageSettings settings = {sizeof settings,
                                            includes.data(),
                                            static_cast<int>(includes.size()),
                                            excludes.data(),
                                            static_cast<int>(excludes.size()),
                                            options.coverageStrings ? 1 : 0};
    // Filled in beforehand so that a failed start that leaves the buffer untouched still prints a
    // reason.
    char error[512] = "this library has no coverage";
    const int status = Qel::StartCoverage(host, settings, error, sizeof error);
    // A bad pattern is a mistake on the command line, so the usage text follows the message and
    // the status differs from other failures.
    if (status == Qel::kCoverageInvalidPattern) {
        std::fprintf(stderr, "orvane: %s\n%s", error, Usage().c_str());
        return 2;
    }
    if (status != Qel::kCoverageOk) {
        std::fprintf(stderr, "orvane: coverage cannot start: %s\n", error);
        return 1;
    }
    // Set only after a successful start: without a coverage file or after a failure it stays null,
    // and FinishCoverageRun returns at once.
    coverageTable = Qel::GetOrvaneExtensions(host);
    tracefilePath = options.coverageFile;
    return 0;
}

void FinishCoverageRun() {
    const Qel::OrvaneExtensions* table = coverageTable;
    if (table == nullptr) return;
    // Cleared before the write, so a second call does nothing, even when the first write failed.
    coverageTable = nullptr;
    std::fflush(stdout);
    char error[1024] = "";
    if (table->WriteCoverage(tracefilePath.c_str(), error, sizeof error) != Qel::kCoverageOk)
        std::fprintf(stderr, "orvane: %s\n", error);
}

}  // namespace OrvaneRunner
