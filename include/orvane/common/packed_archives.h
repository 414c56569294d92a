// The archives that CReadFile::createReadFile(name, true) reads from: zip
// archives that the host application mounts, read through minizip. Mounting
// reads an archive's directory only; an entry's data is read and checked when
// a reader opens it. Used on the host application's thread only.
#pragma once

#include <string>

#include "orvane/common/common_export.h"

namespace Qel {

class QEL_COMMON_API CPackedArchives {
public:
    // Entries larger than this are refused when opened (errno EFBIG; see
    // CReadFile::createReadFile for every reason an entry does not open).
    static constexpr long kMaxEntryBytes = 64L * 1024 * 1024;

    // Mounts the zip archive at utf8Path (a UTF-8 file name) above those
    // mounted before: for a name that several archives hold, the one mounted
    // last wins. The archive stays open until it is unmounted.
    //
    // Entry names are matched with "/" and "\" alike, runs of separators and
    // "." segments ignored, and ASCII letters compared without case (as the
    // file systems of the shipping platform do); other bytes must match
    // exactly. A name asked for that starts with a separator matches nothing;
    // a stored name that starts with one is taken as relative ("/x.lua" is
    // found as "x.lua"). Folder entries are skipped. When one archive holds
    // two names that match alike, the first in its directory wins.
    //
    // An archive with no entries (22 bytes, as "zip -d" leaves after deleting
    // the last entry) mounts and holds nothing.
    //
    // Returns false and leaves the mounts unchanged when the file cannot be
    // opened, is not a readable zip archive (missing, truncated, damaged
    // directory) or memory runs out; error then holds a message naming the
    // archive and the cause ("out of memory" for the last), or is empty when
    // not even the message could be made.
    static bool Mount(const char* utf8Path, std::string& error);

    // Unmounts every mount of utf8Path (as given to Mount). Readers already
    // open keep working: they hold their data. False when none was mounted.
    static bool Unmount(const char* utf8Path);

    // Unmounts everything.
    static void UnmountAll();

    // The number of archives mounted now.
    static int MountedCount();
};

}  // namespace Qel
