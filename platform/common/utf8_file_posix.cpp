// OpenUtf8File on Linux, where file names are UTF-8 bytes already.
#include "common/utf8_file.h"

namespace Qel {

std::FILE* OpenUtf8File(const std::string& utf8Name, const char* mode) {
    return std::fopen(utf8Name.c_str(), mode);
}

}  // namespace Qel
