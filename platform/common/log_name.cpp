// CLogName: the process-wide log directory setting.
#include "orvane/common/log_name.h"

namespace Qel {

CLogName* CLogName::GetSingletonPtr() {
    static CLogName instance;
    return &instance;
}

std::string CLogName::GetLogName() const { return logName; }

void CLogName::SetLogName(const std::string& directory) { logName = directory; }

}  // namespace Qel
