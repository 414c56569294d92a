// CLogName: the process-wide log directory setting.
#include "orvane/common/log_name.h"

#include <new>

namespace Qel {

// Never destroyed, like the log manager that reads it: code that runs while
// static objects are destroyed at process end (a host released then) still
// finds the directory.
CLogName* CLogName::GetSingletonPtr() {
    alignas(CLogName) static unsigned char storage[sizeof(CLogName)];
    static CLogName* const instance = new (storage) CLogName();
    return instance;
}

std::string CLogName::GetLogName() const { return logName; }

void CLogName::SetLogName(const std::string& directory) { logName = directory; }

}  // namespace Qel
