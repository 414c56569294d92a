// Files named in UTF-8, for the utility library's own files (the log). One
// implementation per OS; not exported.
#pragma once

#include <cstdio>
#include <string>

namespace Qel {

// fopen for a UTF-8 name; null when the file cannot be opened or the name is
// not UTF-8 where the system needs it converted.
std::FILE* OpenUtf8File(const std::string& utf8Name, const char* mode);

}  // namespace Qel
