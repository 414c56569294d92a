// CLogManager: fan-out of log lines to file, listeners and standard error.
#include "orvane/common/log_manager.h"

#include <algorithm>
#include <new>

#include "orvane/common/log_name.h"
#include "common/utf8_file.h"

namespace Qel {

CLogListener::~CLogListener() = default;

// Built in static storage on first use and never destroyed: a host released
// from a static destructor of the game still logs through it. Every line is
// flushed as it is written, so nothing waits for a destructor.
CLogManager& CLogManager::GetSingleton() {
    alignas(CLogManager) static unsigned char storage[sizeof(CLogManager)];
    static CLogManager* const instance = new (storage) CLogManager();
    return *instance;
}

CLogManager* CLogManager::GetSingletonPtr() { return &GetSingleton(); }


std::string CLogManager::getLogFilePath() const {
    return CLogName::GetSingletonPtr()->GetLogName() + "/Orvane.log";
}

void CLogManager::writeToFile(const std::string& message) {
    const std::string path = getLogFilePath();
    if (path != logFilePath) {
        if (logFile != nullptr) std::fclose(logFile);
        // Binary: the line's bytes are stored unchanged on every platform.
        logFile = OpenUtf8File(path, "ab");
        logFilePath = path;
    }
    if (logFile == nullptr) return;
    std::fwrite(message.data(), 1, message.size(), logFile);
    std::fputc('\n', logFile);
    std::fflush(logFile);  // a crash right after must not lose the line
}

void CLogManager::logMessage(const std::string& message, ELogMessageLevel level, bool maskDebug,
                             const std::string& logName) {
    writeToFile(message);
    if (echoToStderr && !maskDebug) {
        std::fwrite(message.data(), 1, message.size(), stderr);
        std::fputc('\n', stderr);
    }
    // A listener may remove itself while being called.
    const std::vector<CLogListener*> current = listeners;
    for (CLogListener* listener : current) {
        if (std::find(listeners.begin(), listeners.end(), listener) != listeners.end())
            listener->messageLogged(message, level, maskDebug, logName);
    }
}

void CLogManager::addListener(CLogListener* listener) {
    if (std::find(listeners.begin(), listeners.end(), listener) == listeners.end())
        listeners.push_back(listener);
}

void CLogManager::removeListener(CLogListener* listener) {
    listeners.erase(std::remove(listeners.begin(), listeners.end(), listener), listeners.end());
}

void CLogManager::setEchoToStderr(bool echo) { echoToStderr = echo; }

}  // namespace Qel
