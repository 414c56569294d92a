// The log directory: where the log file and crash dumps are written. The host
// application sets it; until then it is the current directory.
#pragma once

#include <string>

#include "orvane/common/common_export.h"

namespace Qel {

class QEL_COMMON_API CLogName {
public:
    // Never null: the object exists for the whole process, also while static
    // objects are destroyed at its end (it never is).
    static CLogName* GetSingletonPtr();

    // The directory as a UTF-8 byte string, without a trailing slash unless
    // the host application gave one. "." until SetLogName is called.
    std::string GetLogName() const;
    // The directory is not created or checked here.
    void SetLogName(const std::string& directory);

    CLogName(const CLogName&) = delete;
    CLogName& operator=(const CLogName&) = delete;

private:
    CLogName() = default;
    std::string logName = ".";
};

}  // namespace Qel
