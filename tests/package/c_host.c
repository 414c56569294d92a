/* A host application written in C: it reaches the utility library through
   its C interface only (archives, log directory, ticks), as a game built with
   another compiler than the library's would. */
#include <stdio.h>

#include "orvane/common/common_c.h"

int main(int argc, char** argv) {
    char error[512];
    char tiny[8];
    if (argc < 2) return 2;
    Qel_SetLogDirectory(".");
    printf("mount %s: %d\n", argv[1], Qel_MountArchive(argv[1], error, sizeof error));
    printf("mount missing.zip: %d\n", Qel_MountArchive("missing.zip", error, sizeof error));
    printf("error: %.32s\n", error); /* then the reason, worded by the system */
    printf("cut to fit: %d \"%s\"\n", Qel_MountArchive("missing.zip", tiny, sizeof tiny), tiny);
    printf("unmount: %d\n", Qel_UnmountArchive(argv[1]));
    printf("unmount again: %d\n", Qel_UnmountArchive(argv[1]));
    Qel_UnmountAllArchives();
    printf("ticks fired: %u\n", Qel_UpdateTicks(16));
    printf("ticks registered: %u\n", (unsigned)Qel_GetRegisteredTickCount());
    return 0;
}
