// Fuzz target: the script file loader with arbitrary names and package.path
// templates, over a mounted archive of small scripts. The input picks a
// package.path (or a value of another type there), a name and a way in:
// LoadScriptFile itself, the Lua global OrvaneLoadFile, require, loadfile,
// or AddSearchPath followed by OrvaneLoadFile. Checked: the loader's result
// contract, package.path after AddSearchPath, and the stack top after each.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "fuzz_support.h"
#include "orvane/Orvane.h"
#include "orvane/common/packed_archives.h"
#include "services/script_loader.h"
#include "support/zip_writer.h"
#include "texts/texts.h"

namespace {

using OrvaneFuzz::HostState;

// The scripts only return values, so that require and dofile run nothing
// that outlives the input.
const std::vector<OrvaneTest::ZipEntry> kScripts = {
    {"scripts/ui/main.lua", "return 'main'"},
    {"scripts/ui/main/init.lua", "return 'init'"},
    {"scripts/Mixed Case/file.lua", "return ..."},
    {"init.lua", "return 1", true},
    {"broken.lua", "return +"},
    {"7.lua", "return 7"},
    {"a/b.lua", "local t = {} for i = 1, 3 do t[i] = i end return t"},
    {"empty.lua", ""},
    {"folder/", ""},
};

int packageRef = LUA_NOREF;  // the package table, put back after each input

void SetUp() {
    static const bool done = [] {
        lua_State* L = HostState();
        const std::string archive = OrvaneFuzz::ScratchDirectory() + "/scripts.zip";
        FUZZ_CHECK(OrvaneTest::WriteZip(archive, kScripts));
        std::string error;
        FUZZ_CHECK(Qel::CPackedArchives::Mount(archive.c_str(), error));
        OrvaneFuzz::Host()->UsePackedFiles();
        lua_getglobal(L, "package");
        // No C modules: require must never load a library from the disk.
        lua_pushliteral(L, "");
        lua_setfield(L, -2, "cpath");
        packageRef = luaL_ref(L, LUA_REGISTRYINDEX);
        return true;
    }();
    (void)done;
}

void PushPackage(lua_State* L) { lua_rawgeti(L, LUA_REGISTRYINDEX, packageRef); }

// Sets package.path to one of the kinds of value a script could leave there.
void SetPackagePath(lua_State* L, int kind, const std::string& path) {
    PushPackage(L);
    switch (kind) {
        case 0: lua_pushlstring(L, path.data(), path.size()); break;
        case 1: lua_pushnumber(L, static_cast<lua_Number>(path.size()) - 3.5); break;
        case 2: lua_newtable(L); break;
        default: lua_pushnil(L); break;
    }
    lua_setfield(L, -2, "path");
    lua_pop(L, 1);  // package
}

std::string PackagePath(lua_State* L) {
    PushPackage(L);
    lua_getfield(L, -1, "path");
    size_t length = 0;
    const char* text = lua_tolstring(L, -1, &length);
    std::string path = text != nullptr ? std::string(text, length) : std::string();
    lua_pop(L, 2);
    return path;
}

// Runs LoadScriptFile on the name at index 1 and checks its contract; any
// Lua error it raises is the protected call's.
int CheckedLoadScriptFile(lua_State* L) {
    const char* name = lua_tostring(L, 1);
    const int top = lua_gettop(L);
    const int status = Qel::LoadScriptFile(L, name);
    FUZZ_CHECK(lua_gettop(L) == top + 1);
    FUZZ_CHECK(status == 0 || status == LUA_ERRSYNTAX || status == LUA_ERRMEM ||
               status == LUA_ERRFILE);
    FUZZ_CHECK(lua_isfunction(L, -1) == (status == 0));
    FUZZ_CHECK(status == 0 || lua_type(L, -1) == LUA_TSTRING);
    if (status == LUA_ERRFILE) {
        lua_pushfstring(L, Qel::Texts::kFileNotFoundFormat, name);
        FUZZ_CHECK(lua_rawequal(L, -1, -2));
    }
    return 0;
}

// Calls the global function with the name as its one argument, protected;
// what it returns or raises is left on the stack.
void CallWithName(lua_State* L, const char* function, const std::string& name) {
    lua_getglobal(L, function);
    lua_pushlstring(L, name.data(), name.size());
    lua_pcall(L, 1, LUA_MULTRET, 0);
}

void CheckAddSearchPath(lua_State* L, const std::string& pathTemplate) {
    SetPackagePath(L, 0, "?.lua");
    OrvaneFuzz::Host()->AddSearchPath(pathTemplate.c_str());
    const std::string given = pathTemplate.c_str();  // what a C string carries
    const bool refused = given.find_first_of("\"\r\n") != std::string::npos;
    FUZZ_CHECK(PackagePath(L) == (refused ? std::string("?.lua") : "?.lua;" + given));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    SetUp();
    lua_State* L = HostState();
    FuzzedDataProvider input(data, size);
    const int way = input.ConsumeIntegralInRange(0, 4);
    const int pathKind = input.ConsumeIntegralInRange(0, 7);  // mostly strings
    const std::string path = input.ConsumeRandomLengthString(256);
    const std::string name = input.ConsumeRemainingBytesAsString();
    const int top = lua_gettop(L);

    SetPackagePath(L, pathKind < 4 ? 0 : pathKind - 3, path);
    switch (way) {
        case 0:
            lua_pushcfunction(L, CheckedLoadScriptFile);
            lua_pushstring(L, name.c_str());
            lua_pcall(L, 1, 0, 0);
            break;
        case 1: CallWithName(L, "OrvaneLoadFile", name); break;
        case 2:
            CallWithName(L, "require", name);
            PushPackage(L);
            lua_getfield(L, -1, "loaded");
            lua_pushlstring(L, name.data(), name.size());
            lua_pushnil(L);
            lua_rawset(L, -3);  // package.loaded[name] = nil
            break;
        case 3: CallWithName(L, "loadfile", name); break;
        default:
            CheckAddSearchPath(L, path);
            CallWithName(L, "OrvaneLoadFile", name);
            break;
    }
    lua_settop(L, top);
    FUZZ_CHECK(lua_gettop(L) == 0);
    SetPackagePath(L, 0, "?.lua");
    return 0;
}
