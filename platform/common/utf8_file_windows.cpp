// OpenUtf8File on Windows: the name and mode become UTF-16 for _wfopen, since
// the narrow fopen reads names in the ANSI code page.
#include "common/utf8_file.h"

#include <cwchar>

#include "common/string_util.h"

namespace Qel {

namespace {

// False when text is not UTF-8. UTF-16 never needs more units than UTF-8
// has bytes, so the buffer always holds the whole text.
bool Widen(const std::string& text, std::wstring& wide) {
    const int length = static_cast<int>(text.size()) + 1;  // with the terminator
    wide.assign(static_cast<size_t>(length), L'\0');
    const bool valid = CStringUtil::ConvertUTF8ToUTF16(text.c_str(), length, &wide[0], length);
    wide.resize(std::wcslen(wide.c_str()));
    return valid;
}

}  // namespace

std::FILE* OpenUtf8File(const std::string& utf8Name, const char* mode) {
    std::wstring name, wideMode;
    if (!Widen(utf8Name, name) || !Widen(mode, wideMode) || name.empty()) return nullptr;
    return _wfopen(name.c_str(), wideMode.c_str());
}

}  // namespace Qel
