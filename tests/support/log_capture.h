// Collects the lines that reach the utility library's log while it lives.
#pragma once

#include <string>
#include <vector>

#include "orvane/common/log_manager.h"

namespace OrvaneTest {

class LogCapture : public Qel::CLogListener {
public:
    LogCapture();
    ~LogCapture() override;
    void messageLogged(const std::string& message, Qel::ELogMessageLevel level, bool maskDebug,
                       const std::string& logName) override;

    std::vector<std::string> lines;
    // Every line must have come with the library's one level, false and an
    // empty log name; a line that did not is counted here.
    int unexpectedArguments = 0;
};

}  // namespace OrvaneTest
