// The runner's --coverage: line coverage through the library's extension,
// started before any script runs and written with the run's other files
// (run_outputs.h).
#pragma once

#include "orvane/Orvane.h"
#include "orvane/runner_options.h"

namespace OrvaneRunner {

// Starts coverage as options say (nothing without --coverage). Returns 0,
// or the exit status of a failure after printing why: 2 for a pattern that
// is not valid, 1 when coverage cannot run.
int StartCoverageRun(Qel::IOrvane* host, const Options& options);

// Writes the tracefile of the run the first time it is called; a file that
// cannot be written is reported on standard error and leaves the exit
// status as it is.
void FinishCoverageRun();

}  // namespace OrvaneRunner
