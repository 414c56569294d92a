// The links of report/report_links.h and their stand-ins for the time before
// a host installs its own.
#include "report/report_links.h"

namespace Qel {

namespace {

bool AlwaysDebugMode(lua_State*) { return true; }

ScriptErrorObserver NoObserver(void** userData) {
    *userData = nullptr;
    return nullptr;
}

bool NoIde(lua_State*, const char*) { return false; }

void NoConsole(lua_State*) {}

ReportLinks installed = {AlwaysDebugMode, NoObserver, NoIde, NoConsole};

}  // namespace

void InstallReportLinks(const ReportLinks& links) noexcept { installed = links; }

const ReportLinks& GetReportLinks() noexcept { return installed; }

}  // namespace Qel
