// Keeps the message of a run's error for a caller that returns it (the C
// interface's DoString and DoFile). The report hands every error it reports
// to the innermost open capture; a capture does not change what is reported.
#pragma once

#include "base/text_buffer.h"

namespace Qel {

// Open while it lives: every error reported meanwhile (by the handler or as
// a failure that bypassed it) overwrites buffer with its message, so that
// buffer holds the last one, the error that ended the run. An inner capture
// (a nested run) takes the errors until it closes; one with an empty buffer
// keeps a nested run's errors out of the enclosing capture.
class CErrorCapture {
public:
    explicit CErrorCapture(TextBuffer buffer) noexcept;
    ~CErrorCapture();
    CErrorCapture(const CErrorCapture&) = delete;
    CErrorCapture& operator=(const CErrorCapture&) = delete;

private:
    friend void CaptureReportedError(const char* message) noexcept;
    TextBuffer buffer;
    CErrorCapture* enclosing;
};

// Called by the report for every error it reports.
void CaptureReportedError(const char* message) noexcept;

}  // namespace Qel
