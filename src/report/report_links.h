// What the report needs of the host and of the debuggers, as functions the
// host installs when it is built: the report includes neither. Until a host
// installs them, every VM is in debug mode, no observer is installed and
// nothing stops at an error.
#pragma once

#include "orvane/OrvaneExtensions.h"

struct lua_State;

namespace Qel {

struct ReportLinks {
    // The debug mode of the host of L's VM; true for a VM that no host built.
    bool (*isDebugModeOn)(lua_State* L);
    // The installed error observer, with its user data; null when none.
    ScriptErrorObserver (*errorObserver)(void** userData);
    // Debug mode: hands the error to an attached IDE; false when none took it.
    bool (*offerErrorToIde)(lua_State* L, const char* message);
    // Debug mode: opens the console at the point of the error.
    void (*openConsoleAtError)(lua_State* L);
};

// Replaces the installed links; every field must be set.
void InstallReportLinks(const ReportLinks& links) noexcept;

const ReportLinks& GetReportLinks() noexcept;

}  // namespace Qel
