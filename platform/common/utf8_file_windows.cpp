// OpenUtf8File on Windows: the name and mode become UTF-16 for _wfopen, since
// the narrow fopen reads names in the ANSI code page.
#include "common/utf8_file.h"

#include <windows.h>

namespace Qel {

namespace {

std::wstring Widen(const std::string& utf8, bool& valid) {
    const int length = static_cast<int>(utf8.size());
    const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, nullptr, 0);
    valid = units > 0 || length == 0;
    std::wstring wide(static_cast<size_t>(units > 0 ? units : 0), L'\0');
    if (units > 0) MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, &wide[0], units);
    return wide;
}

}  // namespace

std::FILE* OpenUtf8File(const std::string& utf8Name, const char* mode) {
    bool nameValid, modeValid;
    const std::wstring name = Widen(utf8Name, nameValid);
    const std::wstring wideMode = Widen(mode, modeValid);
    if (!nameValid || !modeValid || name.empty()) return nullptr;
    return _wfopen(name.c_str(), wideMode.c_str());
}

}  // namespace Qel
