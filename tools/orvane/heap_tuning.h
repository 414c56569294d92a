// The runner's process-wide heap settings: a game's choice, not the
// library's, since they affect every allocation in the process.
#pragma once

namespace OrvaneRunner {

// Keeps freed memory at the top of the C library's heap instead of giving it
// back to the system at once, so that large blocks freed and requested again
// (growing tables and strings) do not trim and regrow the heap each time.
// Does nothing where the C library offers no such setting.
void TuneProcessHeap();

}  // namespace OrvaneRunner
