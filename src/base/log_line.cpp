// LogLine: level 2, false and an empty log name, as every line of the library.
#include "base/log_line.h"

#include "orvane/common/log_manager.h"

namespace Qel {

void LogLine(const std::string& message) noexcept {
    try {
        CLogManager::GetSingleton().logMessage(message, LML_NORMAL, false, std::string());
    } catch (...) {
        // A line lost to a failed allocation; the caller goes on without it.
    }
}

void LogLine(const char* message) noexcept {
    try {
        LogLine(std::string(message != nullptr ? message : ""));
    } catch (...) {
    }
}

}  // namespace Qel
