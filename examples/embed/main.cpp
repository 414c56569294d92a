// A game embedding Orvane, in one file: it creates the host, gives the scripts
// a native function, mounts its scripts' archive, runs them, calls a script
// function and drives the scripts' ticks from its frame loop, watches for
// script errors and scripts that do not load, reads the scripts' results back
// and releases the host. docs/embedding.md walks through it.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include <orvane/Orvane.h>
#include <orvane/OrvaneExtensions.h>  // Lua's lua.h comes with it
#include <orvane/common/log_name.h>
#include <orvane/common/packed_archives.h>
#include <orvane/common/tick_mgr.h>

extern "C" {
#include <lauxlib.h>
}

namespace {

// GameSpawn(name) -> id: a native function that scripts call. Lua errors are
// longjmps, so luaL_checkstring raises before any C++ object with a destructor
// exists in this frame.
int GameSpawn(lua_State* L) {
    static int nextId = 100;
    const char* name = luaL_checkstring(L, 1);
    std::printf("game: spawned %s\n", name);
    lua_pushinteger(L, nextId++);
    return 1;
}

// Every script error reaches this observer first. Skipping the default keeps
// the debug console closed: the game logs the error and plays on. A script
// that does not load (a syntax error) comes here too, with Lua's message
// "name:line: what": the game shows it and keeps the code it has.
int OnScriptError(const Qel::ScriptError* error, void* userData) {
    if (error->loadFailure) {
        std::printf("game: a script did not load: %s\n", error->message);
        return Qel::kScriptErrorDefault;  // not used for load failures
    }
    int* errorCount = static_cast<int*>(userData);
    ++*errorCount;
    std::printf("game: script error: %s\n", error->message);
    return Qel::kScriptErrorSkip;
}

// Calls the scripts' game.on_frame(seconds) through the library's protected
// call, so that an error in it meets the observer like any script error.
void CallOnFrame(Qel::IOrvane* host, double seconds) {
    lua_State* L = host->GetLuaState();
    lua_getglobal(L, "game");
    lua_getfield(L, -1, "on_frame");
    lua_pushnumber(L, seconds);
    if (Qel::ProtectedCall(host, L, 1, 0) != 0) lua_pop(L, 1);  /* the error value */
    lua_pop(L, 1);  /* game */
}

// The log file Orvane.log goes to this folder; it must exist.
void UseLogDirectory(const char* directory) {
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    Qel::CLogName::GetSingletonPtr()->SetLogName(error ? "." : directory);
}

}  // namespace

int main(int argc, char** argv) {
    const char* archive = argc > 1 ? argv[1] : "scripts.zip";
    UseLogDirectory("logs");

    std::string mountError;
    if (!Qel::CPackedArchives::Mount(archive, mountError)) {
        std::fprintf(stderr, "game: %s\n", mountError.c_str());
        return 1;
    }

    Qel::IOrvane* host = GetOrvaneSingleton();
    if (host == nullptr) {
        std::fprintf(stderr, "game: the script host could not be created\n");
        return 1;
    }
    const char* version = Qel::GetOrvaneVersion(host);
    std::printf("game: Orvane %s\n",
                version != nullptr && std::strcmp(version, ORVANE_VERSION) == 0
                    ? "matches its headers" : "differs from its headers");

    int errorCount = 0;
    Qel::SetErrorObserver(host, OnScriptError, &errorCount);
    lua_register(host->GetLuaState(), "GameSpawn", GameSpawn);

    host->UsePackedFiles();
    host->AddSearchPath("?.lua");  // require("enemies") finds enemies.lua
    if (host->DoFile("main.lua") != 0) {
        std::fprintf(stderr, "game: main.lua could not be loaded\n");
        ReleaseOrvaneSingleton();
        return 1;
    }

    // A patch that does not compile: DoFile returns LUA_ERRSYNTAX, the
    // observer has the message, and the game plays on with what it has.
    if (host->DoFile("patch.lua") == LUA_ERRSYNTAX)
        std::printf("game: patch.lua skipped, playing on\n");

    // The frame loop: 60 frames a second of simulated time, until the
    // scripts say they are done (or ten seconds have gone by).
    const unsigned int frameMilliseconds = 16;
    int frame = 0;
    for (; frame < 600 && !host->GetBool("game", "done"); ++frame) {
        CallOnFrame(host, frameMilliseconds / 1000.0);
        GetTickMgr()->Update(frameMilliseconds);
    }

    std::string title;
    host->GetString("game", "title", title);
    std::printf("game: \"%s\" ended after %d frames (%.2f s of game time) with score %g and %d "
                "script error(s)\n",
                title.c_str(), frame, host->GetNumber("game", "clock"),
                host->GetNumber("game", "score"), errorCount);

    Qel::SetErrorObserver(host, nullptr, nullptr);
    ReleaseOrvaneSingleton();
    Qel::CPackedArchives::UnmountAll();
    return 0;
}
