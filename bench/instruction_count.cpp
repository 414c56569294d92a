// Runs this program again under callgrind and reads the count it prints.
#include "instruction_count.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

extern "C" __attribute__((noinline)) void orvane_bench_measured(lua_State* L, const char* function,
                                                                 int units) {
    lua_getfield(L, LUA_GLOBALSINDEX, function);
    lua_pushinteger(L, units);
    lua_pcall(L, 1, 0, 0);
    lua_settop(L, 0);
}

namespace OrvaneBench {

void CountOneRun(lua_State* L, const char* function, int units) {
    lua_getfield(L, LUA_GLOBALSINDEX, function);
    lua_pushinteger(L, units);
    lua_pcall(L, 1, 0, 0);
    lua_settop(L, 0);
    lua_gc(L, LUA_GCCOLLECT, 0);
    lua_gc(L, LUA_GCSTOP, 0);
    orvane_bench_measured(L, function, units);
    lua_gc(L, LUA_GCRESTART, 0);
}

bool CanCountInstructions() { return std::system("valgrind --version >/dev/null 2>&1") == 0; }

double CountedInstructions(const std::string& arguments) {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return 0;
    const std::string command =
        "valgrind --tool=callgrind --callgrind-out-file=/dev/null --collect-atstart=no "
        "--toggle-collect=orvane_bench_measured '" + self.string() + "' " + arguments + " 2>&1";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return 0;
    char line[512];
    double collected = 0;
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        const char* mark = std::strstr(line, "Collected :");
        if (mark != nullptr) collected = std::atof(mark + std::strlen("Collected :"));
    }
    pclose(pipe);
    return collected;
}

}  // namespace OrvaneBench
