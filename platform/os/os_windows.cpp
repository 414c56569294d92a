// The operating-system layer on Windows. Names arrive as UTF-8 and become
// UTF-16 only here, at the C runtime's wide file functions and the Win32 API.
#include "os/os.h"

#include <windows.h>

#include <share.h>
#include <time.h>

#include <cstring>
#include <string>

#include "common/string_util.h"

namespace Qel::Os {

namespace {

// Name buffers, in UTF-16 units with the terminator: script file names get
// 512; the dump path, the executable's path where the reporter is looked up
// and the reporter's command line get MAX_PATH.
constexpr int kFileNameUnits = 512;
constexpr int kPathUnits = MAX_PATH;

// Converts text with its terminator into buffer. False when the text does not
// fit or is not UTF-8: the buffer then names something else than the caller
// asked for, so it must not be used.
bool ToUtf16(const char* text, wchar_t* buffer, int capacity) {
    const int length = static_cast<int>(std::strlen(text)) + 1;
    return CStringUtil::ConvertUTF8ToUTF16(text, length, buffer, capacity);
}

std::string ToUtf8(const wchar_t* text) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 1) return std::string();
    std::string result(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &result[0], bytes, nullptr, nullptr);
    result.resize(static_cast<size_t>(bytes) - 1);  // the terminator
    return result;
}

// The executable's directory (up to its last backslash) joined with
// "\ErrorReport.exe"; empty when the executable's path is not available.
std::wstring ReporterPath() {
    wchar_t executable[kPathUnits];
    const DWORD length = GetModuleFileNameW(nullptr, executable, kPathUnits);
    if (length == 0 || length >= static_cast<DWORD>(kPathUnits)) return std::wstring();
    std::wstring path(executable, length);
    const std::wstring::size_type backslash = path.rfind(L'\\');
    path.erase(backslash == std::wstring::npos ? 0 : backslash);
    return path + L"\\ErrorReport.exe";
}

}  // namespace

std::FILE* OpenFile(const char* utf8Name, const char* mode) {
    wchar_t name[kFileNameUnits];
    if (!ToUtf16(utf8Name, name, kFileNameUnits)) return nullptr;
    // Modes are ASCII ("r", "rb"): one unit per byte.
    std::wstring wideMode;
    for (const char* c = mode; *c != 0; ++c) wideMode += static_cast<wchar_t>(static_cast<unsigned char>(*c));
    return _wfopen(name, wideMode.c_str());
}

std::int64_t CurrentTime() { return static_cast<std::int64_t>(_time64(nullptr)); }

bool WriteTextFile(const std::string& utf8Path, const std::string& text) {
    wchar_t path[kPathUnits];
    if (!ToUtf16(utf8Path.c_str(), path, kPathUnits)) return false;
    // Text mode: every line feed is stored as CR LF. Other processes (the
    // reporter among them) may open the file while it is written.
    std::FILE* file = _wfsopen(path, L"wt", _SH_DENYNO);
    if (file == nullptr) return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && written;
}

std::string ExecutablePath() {
    // Long enough for any path the system hands out.
    std::wstring executable(32768, L'\0');
    const DWORD capacity = static_cast<DWORD>(executable.size());
    const DWORD length = GetModuleFileNameW(nullptr, &executable[0], capacity);
    if (length == 0 || length >= capacity) return std::string();
    return ToUtf8(executable.c_str());
}

std::string CrashReporterPath() { return ToUtf8(ReporterPath().c_str()); }

bool StartCrashReporter(const std::string& logDirectory, int& errorCode) {
    const std::wstring program = ReporterPath();
    if (program.empty()) {
        errorCode = static_cast<int>(GetLastError());
        return false;
    }
    // The command line is the quoted log directory and nothing else; the
    // buffer must be writable, CreateProcessW may change it.
    const std::string quoted = "\"" + logDirectory + "\"";
    wchar_t commandLine[kPathUnits];
    if (!ToUtf16(quoted.c_str(), commandLine, kPathUnits)) {
        errorCode = ERROR_FILENAME_EXCED_RANGE;
        return false;
    }
    STARTUPINFOW startup;
    std::memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    if (!CreateProcessW(program.c_str(), commandLine, nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process)) {
        errorCode = static_cast<int>(GetLastError());
        return false;
    }
    // The reporter runs on by itself; nothing waits for it.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

}  // namespace Qel::Os
