/*
 * Registers with the log manager when constructed and deregisters when destroyed; in between it
 * stores each message and counts those whose other arguments differ from the expected ones.
 */
#include "support/log_capture.h"

namespace OrvaneTest {

LogCapture::LogCapture() { Qel::CLogManager::GetSingleton().addListener(this); }

LogCapture::~LogCapture() { Qel::CLogManager::GetSingleton().removeListener(this); }

void LogCapture::messageLogged(const std::string& message, Qel::ELogMessageLevel level,
                               bool maskDebug, const std::string& logName) {
    lines.push_back(message);
    if (level != Qel::LML_NORMAL || maskDebug || !logName.empty()) ++unexpectedArguments;
}

}  // namespace OrvaneTest
