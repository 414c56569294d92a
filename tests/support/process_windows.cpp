// RunProcess on Windows: CreateProcessW with three pipes; standard output and
// standard error are drained by a thread each while standard input is written.
#include <windows.h>

#include <cwchar>
#include <string>
#include <thread>

#include "common/string_util.h"
#include "os/os.h"
#include "support/process.h"

namespace OrvaneTest {

namespace {

// UTF-16 never needs more units than UTF-8 has bytes.
std::wstring Widen(const std::string& utf8) {
    const int length = static_cast<int>(utf8.size()) + 1;  // with the terminator
    std::wstring wide(static_cast<size_t>(length), L'\0');
    Qel::CStringUtil::ConvertUTF8ToUTF16(utf8.c_str(), length, &wide[0], length);
    wide.resize(std::wcslen(wide.c_str()));
    return wide;
}

// One command-line token that the C runtime's argument parser reads back as
// argument: quoted when needed, with backslashes doubled before a quote.
std::wstring QuoteArgument(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, L'\\');
    return quoted + L"\"";
}

void CloseIfOpen(HANDLE& handle) {
    if (handle != nullptr) CloseHandle(handle);
    handle = nullptr;
}

// A pipe whose child end is inheritable and whose parent end is not.
bool MakePipe(HANDLE& childEnd, HANDLE& parentEnd, bool childReads) {
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, nullptr, TRUE};
    HANDLE readEnd, writeEnd;
    if (!CreatePipe(&readEnd, &writeEnd, &attributes, 0)) return false;
    childEnd = childReads ? readEnd : writeEnd;
    parentEnd = childReads ? writeEnd : readEnd;
    SetHandleInformation(parentEnd, HANDLE_FLAG_INHERIT, 0);
    return true;
}

// Reads the pipe to its end as text: the C runtime writes each line feed of
// a text-mode stream as CR LF, which becomes a line feed again here.
void Drain(HANDLE pipe, std::string* text) {
    std::string bytes;
    char buffer[4096];
    DWORD count;
    while (ReadFile(pipe, buffer, sizeof buffer, &count, nullptr) && count > 0) bytes.append(buffer, count);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '\r' || i + 1 == bytes.size() || bytes[i + 1] != '\n') *text += bytes[i];
    }
}

}  // namespace

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& input, const std::string& workingDirectory) {
    ProcessResult result;
    HANDLE childIn = nullptr, childOut = nullptr, childErr = nullptr;
    HANDLE inWrite = nullptr, outRead = nullptr, errRead = nullptr;
    if (!MakePipe(childIn, inWrite, true) || !MakePipe(childOut, outRead, false) ||
        !MakePipe(childErr, errRead, false)) {
        for (HANDLE* h : {&childIn, &childOut, &childErr, &inWrite, &outRead, &errRead}) CloseIfOpen(*h);
        return result;
    }
    std::wstring commandLine = QuoteArgument(Widen(program));
    for (const std::string& argument : arguments) commandLine += L" " + QuoteArgument(Widen(argument));
    const std::wstring directory = Widen(workingDirectory);

    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childIn;
    startup.hStdOutput = childOut;
    startup.hStdError = childErr;
    PROCESS_INFORMATION process = {};
    const BOOL started = CreateProcessW(Widen(program).c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0,
                                        nullptr, directory.empty() ? nullptr : directory.c_str(), &startup,
                                        &process);
    // Only the child may hold its ends now, so the reads end when it (and
    // whatever it started with them) is gone.
    for (HANDLE* h : {&childIn, &childOut, &childErr}) CloseIfOpen(*h);
    if (!started) {
        for (HANDLE* h : {&inWrite, &outRead, &errRead}) CloseIfOpen(*h);
        return result;
    }
    CloseHandle(process.hThread);

    std::thread outReader(Drain, outRead, &result.out);
    std::thread errReader(Drain, errRead, &result.err);
    std::size_t written = 0;
    while (written < input.size()) {
        DWORD count;
        const DWORD chunk = static_cast<DWORD>(input.size() - written);
        if (!WriteFile(inWrite, input.data() + written, chunk, &count, nullptr)) break;  // it stopped reading
        written += count;
    }
    CloseIfOpen(inWrite);
    outReader.join();
    errReader.join();
    for (HANDLE* h : {&outRead, &errRead}) CloseIfOpen(*h);

    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exitCode;
    if (GetExitCodeProcess(process.hProcess, &exitCode)) result.exitStatus = static_cast<int>(exitCode);
    CloseHandle(process.hProcess);
    return result;
}

std::string BinDirectory() {
    const std::string executable = Qel::Os::ExecutablePath();
    return executable.substr(0, executable.find_last_of("\\/"));
}

std::string BuiltProgram(const std::string& baseName) { return BinDirectory() + "\\" + baseName + ".exe"; }

}  // namespace OrvaneTest
