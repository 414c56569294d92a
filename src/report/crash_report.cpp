// The crash dump and the reporter start. Everything here is C++ work with no
// call that can raise a Lua error, so its objects are always destroyed; a
// failed allocation is caught here, before it could reach a Lua frame.
#include "report/crash_report.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/format_str.h"
#include "orvane/common/log_name.h"
#include "os/os.h"
#include "report/stack_report.h"

namespace Qel {

namespace {

std::string DumpFilePath() {
    // The stamp is the time's low 32 bits as a signed number.
    const auto stamp = static_cast<std::int32_t>(static_cast<std::uint32_t>(Os::CurrentTime()));
    const std::string stampText = Qel_FormatStr("%d", static_cast<int>(stamp));
    const std::string logName = CLogName::GetSingletonPtr()->GetLogName();
    return Qel_FormatStr("%s/LuaDump%s.txt", logName.c_str(), stampText.c_str());
}

void WriteDumpAndStartReporter(lua_State* L, const char* message) {
    std::string report = message;
    report += '\n';
    for (int level = 0; AppendTraceLevel(L, level, report); ++level) {
    }
    // A dump that cannot be written is not reported: the reporter still runs.
    Os::WriteTextFile(DumpFilePath(), report);

    int errorCode = 0;
    if (Os::StartCrashReporter(CLogName::GetSingletonPtr()->GetLogName(), errorCode)) {
        std::exit(0);  // flushes standard streams; the reporter runs on alone
    }
    std::printf("CreateProcess failed (%d).\n", errorCode);
}

}  // namespace

void ReportCrash(lua_State* L, const char* message) noexcept {
    try {
        WriteDumpAndStartReporter(L, message);
    } catch (...) {
        // Out of memory while the report was built: the reporter would find
        // no dump of this error. Nothing is left to report it with.
    }
}

}  // namespace Qel
