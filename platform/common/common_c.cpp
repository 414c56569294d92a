// The C interface of the utility library (orvane/common/common_c.h): thin
// wrappers over the C++ classes that keep every exception inside.
#include "orvane/common/common_c.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>

#include "orvane/common/log_name.h"
#include "orvane/common/packed_archives.h"
#include "orvane/common/tick_mgr.h"

namespace {

const char* const kOutOfMemory = "cannot mount archive: out of memory";

// Copies message into buffer, cut to fit, always terminated.
void CopyMessage(const char* message, char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) return;
    const size_t length = std::min(std::strlen(message), size - 1);
    std::memcpy(buffer, message, length);
    buffer[length] = '\0';
}

}  // namespace

unsigned int Qel_UpdateTicks(unsigned int elapsedMilliseconds) {
    return GetTickMgr()->Update(elapsedMilliseconds);
}

size_t Qel_GetRegisteredTickCount(void) { return GetTickMgr()->GetRegisteredTickCount(); }

int Qel_MountArchive(const char* utf8Path, char* error, size_t errorSize) {
    if (utf8Path == nullptr) {
        CopyMessage("cannot mount archive: no file name", error, errorSize);
        return 0;
    }
    try {
        std::string message;
        const bool mounted = Qel::CPackedArchives::Mount(utf8Path, message);
        // Success empties the buffer: a message left from an earlier failure
        // must not read as this call's. An empty message had no room to be made.
        const char* text = mounted ? "" : !message.empty() ? message.c_str() : kOutOfMemory;
        CopyMessage(text, error, errorSize);
        return mounted ? 1 : 0;
    } catch (const std::exception&) {
        CopyMessage(kOutOfMemory, error, errorSize);
    }
    return 0;
}

int Qel_UnmountArchive(const char* utf8Path) {
    if (utf8Path == nullptr) return 0;
    return Qel::CPackedArchives::Unmount(utf8Path) ? 1 : 0;
}

void Qel_UnmountAllArchives(void) { Qel::CPackedArchives::UnmountAll(); }

void Qel_SetLogDirectory(const char* utf8Directory) {
    try {
        Qel::CLogName::GetSingletonPtr()->SetLogName(utf8Directory != nullptr ? utf8Directory : ".");
    } catch (const std::exception&) {
        // Out of memory for a path: the directory stays as it was.
    }
}
