// The operating-system layer on Linux: /proc/self/exe, posix_spawn, stdio.
#include "os/os.h"

#include <spawn.h>
#include <unistd.h>

#include <climits>
#include <ctime>

extern char** environ;

namespace Qel::Os {

std::FILE* OpenFile(const char* utf8Name, const char* mode) {
    return std::fopen(utf8Name, mode);  // Linux names are UTF-8 bytes already
}

std::int64_t CurrentTime() { return static_cast<std::int64_t>(std::time(nullptr)); }

bool WriteTextFile(const std::string& utf8Path, const std::string& text) {
    std::FILE* file = std::fopen(utf8Path.c_str(), "w");
    if (file == nullptr) return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && written;
}

std::string ExecutablePath() {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return std::string();
    return std::string(path, static_cast<size_t>(length));
}

std::string CrashReporterPath() {
    const std::string executable = ExecutablePath();
    const std::string::size_type slash = executable.rfind('/');
    const std::string directory =
        slash == std::string::npos ? std::string(".") : executable.substr(0, slash);
    return directory + "/ErrorReport";
}

bool StartCrashReporter(const std::string& logDirectory, int& errorCode) {
    const std::string program = CrashReporterPath();
    // The log directory is argv[0]: the first and only token the reporter
    // sees, as on Windows where the command line holds nothing else.
    std::string argument = logDirectory;
    char* argv[] = {&argument[0], nullptr};
    pid_t child;
    const int result = posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, environ);
    if (result != 0) {
        errorCode = result;
        return false;
    }
    return true;
}

}  // namespace Qel::Os
