// The runner's heap options: allocation tracking from the start of the run
// (--heap-track) and a heap snapshot written at its end (--heap-snapshot),
// through the library's extension table.
#pragma once

#include <string>

namespace Qel {
class IOrvane;
}

namespace OrvaneRunner {

// Turns allocation tracking on; a failure is reported on standard error and
// the run goes on without it.
void StartHeapTracking(Qel::IOrvane* host);

// Takes a snapshot and writes it to path; false, with the reason on
// standard error, when it cannot.
bool WriteHeapSnapshot(Qel::IOrvane* host, const std::string& path);

}  // namespace OrvaneRunner
