// The utility library's log: every line goes to the log file in the log
// directory (see CLogName), to the listeners the host application added, and
// to standard error when the host application asks for it.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "orvane/common/common_export.h"

namespace Qel {

enum ELogMessageLevel {
    LML_TRIVIAL = 1,
    LML_NORMAL = 2,
    LML_CRITICAL = 3,
};

// Receives every logged line, with the arguments given to logMessage.
class QEL_COMMON_API CLogListener {
public:
    virtual ~CLogListener();
    virtual void messageLogged(const std::string& message, ELogMessageLevel level,
                               bool maskDebug, const std::string& logName) = 0;
};

class QEL_COMMON_API CLogManager {
public:
    // The process-wide log manager; it exists for the whole process, also
    // while static objects are destroyed at its end (it never is).
    static CLogManager& GetSingleton();
    static CLogManager* GetSingletonPtr();

    // Writes message as one line, its bytes unchanged, followed by a newline.
    // maskDebug true keeps the line off standard error even when echoing is
    // on. logName is handed to listeners; the file is always the same one.
    void logMessage(const std::string& message, ELogMessageLevel level = LML_NORMAL,
                    bool maskDebug = false, const std::string& logName = std::string());

    // Listeners are not owned; remove one before destroying it.
    void addListener(CLogListener* listener);
    void removeListener(CLogListener* listener);

    // Off by default.
    void setEchoToStderr(bool echo);

    // The file that lines are written to: "Orvane.log" in the log directory.
    // It is opened on the first line after the directory last changed; when it
    // cannot be opened, lines still reach listeners and standard error.
    std::string getLogFilePath() const;

    CLogManager(const CLogManager&) = delete;
    CLogManager& operator=(const CLogManager&) = delete;

private:
    CLogManager() = default;
    ~CLogManager() = default;
    void writeToFile(const std::string& message);

    std::vector<CLogListener*> listeners;
    bool echoToStderr = false;
    std::FILE* logFile = nullptr;
    std::string logFilePath;
};

}  // namespace Qel
