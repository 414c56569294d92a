/* A game written in C, as one built with any compiler would be: it reaches
   Orvane through its C interfaces only (orvane/OrvaneC.h for the host,
   orvane/common/common_c.h for archives, log directory and ticks) and Lua's
   C API. It mounts its scripts' archive, runs a script that registers a tick
   and calls a C function, drives the tick, reads globals back, hears of a
   runtime error and a syntax error through its observer, calls a script
   function, counts the lines that ran, takes a heap snapshot, and releases
   the host. */
#include <stdio.h>
#include <string.h>

#include "lauxlib.h"
#include "lua.h"
#include "orvane/OrvaneC.h"
#include "orvane/OrvaneVersion.h"
#include "orvane/common/common_c.h"

/* GameAdd(a, b) -> a + b: the game's native function. */
static int GameAdd(lua_State* L) {
    lua_Number a = luaL_checknumber(L, 1);
    lua_Number b = luaL_checknumber(L, 2);
    lua_pushnumber(L, a + b);
    return 1;
}

/* Skips the console and the crash report: the game reports errors itself. */
static int OnScriptError(const OrvaneScriptError* error, void* userData) {
    int* errorCount = (int*)userData;
    ++*errorCount;
    printf("observer: %s %d: %s\n", error->loadFailure ? "load failure" : "script error",
           error->status, error->message);
    return ORVANE_ERROR_SKIP;
}

/* The archive's side: mounting, its messages cut to fit. */
static int MountScripts(const char* archive) {
    char error[512];
    char tiny[8];
    int mounted = Qel_MountArchive(archive, error, sizeof error);
    printf("mount %s: %d\n", archive, mounted);
    printf("mount missing.zip: %d\n", Qel_MountArchive("missing.zip", error, sizeof error));
    printf("error: %.32s\n", error); /* then the reason, worded by the system */
    printf("cut to fit: %d \"%s\"\n", Qel_MountArchive("missing.zip", tiny, sizeof tiny), tiny);
    return mounted;
}

/* The first line of a text file, without its line end. */
static const char* FirstLine(const char* path, char* line, int size) {
    FILE* file = fopen(path, "r");
    line[0] = '\0';
    if (file != NULL) {
        if (fgets(line, size, file) != NULL) line[strcspn(line, "\r\n")] = '\0';
        fclose(file);
    }
    return line;
}

static void StartCoverage(void) {
    const char* notValid[1] = {"scripts/[ab"};
    const char* none[1] = {"tests/*.lua"};
    char message[256];
    int status = orvane_StartCoverage(notValid, 1, NULL, 0, 0, message, sizeof message);
    printf("coverage of scripts/[ab: %d \"%s\"\n", status, message);
    status = orvane_StartCoverage(NULL, 0, none, 1, 0, message, sizeof message);
    printf("coverage: %d \"%s\"\n", status, message);
}

static void WriteCoverage(void) {
    char message[256];
    char line[64];
    int status;
    orvane_StopCoverage();
    status = orvane_WriteCoverage("coverage.info", message, sizeof message);
    printf("coverage.info: %d \"%s\", %s\n", status, message, FirstLine("coverage.info", line, sizeof line));
}

/* Keeps the first line of a text, for the transcript. */
static void KeepFirstLine(const char* text, size_t length, void* userData) {
    char* line = (char*)userData;
    size_t used = strlen(line);
    size_t i;
    if (strchr(line, '\n') != NULL) return;
    for (i = 0; i < length && used + 1 < 128; ++i) line[used++] = text[i];
    line[used] = '\0';
}

/* A heap snapshot after the game: the path to its table, a file, and a
   summary that starts as summaries do. */
static void SnapshotHeap(lua_State* L) {
    OrvaneHeapError error;
    OrvaneHeapSnapshotInfo info;
    char line[128] = "";
    unsigned id;
    OrvaneHeapSnapshot* snapshot = orvane_TakeHeapSnapshot(L, 0, &error);
    if (snapshot == NULL) {
        printf("heap snapshot: %s\n", error.message);
        return;
    }
    info.structSize = sizeof info;
    orvane_GetHeapSnapshotInfo(snapshot, &info);
    printf("heap snapshot: %s objects, their bytes %s the VM's count\n", info.objectCount > 100 ? "many" : "few",
           info.objectBytes <= info.vmBytes ? "within" : "beyond");
    lua_getglobal(L, "game");
    id = orvane_HeapObjectId(snapshot, L, -1);
    lua_pop(L, 1);
    orvane_HeapPathTo(snapshot, id, KeepFirstLine, line, &error);
    printf("path to game: %s\n", line);
    printf("write: %d\n", orvane_WriteHeapSnapshot(snapshot, "c_host.heapsnapshot", &error));
    line[0] = '\0';
    orvane_DescribeHeapSnapshot(snapshot, KeepFirstLine, line, &error);
    printf("summary: %.14s\n", line);
    printf("unknown object: %d\n", orvane_HeapPathTo(snapshot, 2, KeepFirstLine, line, &error));
    orvane_FreeHeapSnapshot(snapshot);
}

static void RunGame(OrvaneHost* host) {
    char message[256];
    char title[4];
    size_t length;
    lua_State* L = orvane_GetLuaState(host);
    int status;
    int frame;

    lua_register(L, "GameAdd", GameAdd);
    orvane_UsePackedFiles(host);
    StartCoverage();
    status = orvane_DoFile(host, "game.lua", message, sizeof message);
    printf("game.lua: %d \"%s\"\n", status, message);
    for (frame = 0; frame < 100 && !orvane_GetBool(host, "game", "done"); ++frame)
        Qel_UpdateTicks(16);

    length = orvane_GetString(host, "game", "title", title, sizeof title); /* cut to fit */
    printf("title: \"%s\" of %u bytes, score %g, rounds %g\n", title, (unsigned)length,
           orvane_GetNumber(host, "game", "score"), orvane_GetNumber(host, "game", "rounds"));

    status = orvane_DoFile(host, "broken.lua", message, sizeof message);
    printf("broken.lua: %d \"%s\"\n", status, message);

    /* A script function through the protected call, as a frame would call it. */
    lua_getglobal(L, "game");
    lua_getfield(L, -1, "summary");
    lua_pushinteger(L, frame);
    status = orvane_ProtectedCall(L, 1, 1);
    printf("summary: %d \"%s\"\n", status, lua_tostring(L, -1));
    lua_pop(L, 2); /* the result, game */
    printf("stack top: %d, memory in use: %s\n", lua_gettop(L),
           orvane_GetMemoryUsage(host) > 0 ? "yes" : "no");
    WriteCoverage();
    SnapshotHeap(L);
}

int main(int argc, char** argv) {
    int errorCount = 0;
    OrvaneHost* host;
    if (argc < 2) return 2;
    /* The library prints too: keep the two outputs in order. */
    setvbuf(stdout, NULL, _IONBF, 0);
    Qel_SetLogDirectory(".");
    if (!MountScripts(argv[1])) return 1;

    host = orvane_GetHost();
    if (host == NULL) return 1;
    printf("version: %s\n", strcmp(orvane_GetVersion(), ORVANE_VERSION) == 0 ? "as built" : "other");
    orvane_SetErrorObserver(OnScriptError, &errorCount);
    RunGame(host);
    orvane_SetErrorObserver(NULL, NULL);
    orvane_ReleaseHost();
    printf("errors observed: %d\n", errorCount);

    printf("unmount: %d\n", Qel_UnmountArchive(argv[1]));
    printf("unmount again: %d\n", Qel_UnmountArchive(argv[1]));
    Qel_UnmountAllArchives();
    printf("ticks fired: %u\n", Qel_UpdateTicks(16));
    printf("ticks registered: %u\n", (unsigned)Qel_GetRegisteredTickCount());

    /* A game may end with its host kept and a profile running: the process
       ends with the game's own status. */
    host = orvane_GetHost();
    if (host == NULL) return 1;
    printf("profile at exit: %d\n", orvane_StartProfile(NULL));
    orvane_DoString(host, "local s = 0 for i = 1, 1e5 do s = s + i end", NULL, 0);
    return 0;
}
