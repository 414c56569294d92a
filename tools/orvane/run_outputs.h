// The files a run leaves: the profile (--profile), the heap snapshot
// (--heap-snapshot) and the coverage tracefile (--coverage). They are
// written when the run ends, also when a script (os.exit), the console
// (quit) or report mode ends the process before the runner's own end.
#pragma once

#include "orvane/Orvane.h"
#include "orvane/runner_options.h"

namespace OrvaneRunner {

// Remembers what the run must write, once its profile and coverage have
// started, and has the files written at the process's exit unless
// FinishRunOutputs wrote them first.
void WatchRunOutputs(Qel::IOrvane* host, const Options& options);

// Writes each file the first time it is called. False when the profile or
// the snapshot could not be written (the reason is on standard error); a
// tracefile that cannot be written is reported and leaves the result true.
bool FinishRunOutputs();

}  // namespace OrvaneRunner
