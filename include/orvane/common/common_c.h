/* A C interface to the utility library's host-facing calls: the tick update,
   mounting and unmounting script archives, and the log directory. For host
   applications built with another compiler than the library's, which cannot
   call the C++ classes; every function here is plain C and throws nothing. */
#pragma once

#include <stddef.h>

#include "orvane/common/common_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* GetTickMgr()->Update(elapsedMilliseconds): advances the process's tick
   manager and fires the due ticks on the calling thread. Returns the number
   of ticks fired (0 when called from inside a tick). */
QEL_COMMON_API unsigned int Qel_UpdateTicks(unsigned int elapsedMilliseconds);

/* The number of ticks registered with the process's tick manager. */
QEL_COMMON_API size_t Qel_GetRegisteredTickCount(void);

/* CPackedArchives::Mount: mounts the zip archive utf8Path above the archives
   mounted before. Returns 1 on success, with error emptied; 0 when the
   archive cannot be mounted (nothing is mounted then), with the message, cut
   to fit and always terminated, in error. error is written only when
   errorSize is not 0, and may be null when errorSize is 0. */
QEL_COMMON_API int Qel_MountArchive(const char* utf8Path, char* error, size_t errorSize);

/* CPackedArchives::Unmount: 1 when utf8Path was mounted and is now unmounted,
   0 when it was not mounted. */
QEL_COMMON_API int Qel_UnmountArchive(const char* utf8Path);

/* CPackedArchives::UnmountAll. */
QEL_COMMON_API void Qel_UnmountAllArchives(void);

/* CLogName::SetLogName: the directory (UTF-8) where the log file and crash
   dumps are written; it must exist, it is not created. Null means the
   current directory ("."). */
QEL_COMMON_API void Qel_SetLogDirectory(const char* utf8Directory);

#ifdef __cplusplus
}
#endif
