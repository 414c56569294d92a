// The stack of open error captures (report/error_capture.h). Captures live
// in C++ frames below a protected call, so no Lua error skips a destructor.
#include "report/error_capture.h"

namespace Qel {

namespace {

CErrorCapture* innermost = nullptr;

}  // namespace

CErrorCapture::CErrorCapture(TextBuffer buffer) noexcept : buffer(buffer), enclosing(innermost) {
    innermost = this;
}

CErrorCapture::~CErrorCapture() { innermost = enclosing; }

void CaptureReportedError(const char* message) noexcept {
    if (innermost != nullptr) CopyToBuffer(message, innermost->buffer);
}

}  // namespace Qel
