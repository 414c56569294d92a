// The library's one way of writing to the utility library's log. Kept apart
// from the host class so that every subsystem can log without reaching it.
#pragma once

#include <string>

namespace Qel {

// Writes message as one line of the log, with the one level the library
// uses. Never throws: a line that cannot be delivered (memory ran out) is
// dropped.
void LogLine(const std::string& message) noexcept;
void LogLine(const char* message) noexcept;

}  // namespace Qel
