// The operating-system calls that Orvane makes, one implementation file per
// OS. Names are UTF-8 byte strings here; a Windows implementation converts
// them to UTF-16 at the system interface.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace Qel::Os {

// Opens a file named in UTF-8 with an fopen mode ("r", "rb"). Null when the
// file cannot be opened, also when the name does not fit the system's name
// buffer.
std::FILE* OpenFile(const char* utf8Name, const char* mode);

// Seconds since 1970-01-01 00:00 UTC.
std::int64_t CurrentTime();

// Creates or truncates the file and writes text in text mode (line feeds
// become the platform's line end), sharing it with other processes. False
// when the file cannot be written.
bool WriteTextFile(const std::string& utf8Path, const std::string& text);

// Starts the crash reporter that lies beside the process's executable, with
// the log directory as its only command-line token, and does not wait for it.
// On failure returns false and stores the system's error code.
bool StartCrashReporter(const std::string& logDirectory, int& errorCode);

// The crash reporter's full path: the executable's directory joined with the
// reporter's file name.
std::string CrashReporterPath();

// The full path of the running executable (not of this library).
std::string ExecutablePath();

}  // namespace Qel::Os
