// The wiring of the subsystems, done by the host's construction: the
// functions through which the report reaches the host, the error observer
// and the debuggers, which it does not include; the pool's block places for
// the heap subsystem, and the heap snapshots of the debug server's requests.
#pragma once

namespace Qel {

// Installs the host's side of report/report_links.h. The same functions
// serve every host, so installing them again changes nothing.
void InstallSubsystemLinks() noexcept;

}  // namespace Qel
