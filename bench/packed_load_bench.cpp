// Loading (compiling) a 100 KB script through the plain and the packed file
// callbacks, and reading it whole without compiling, side by side. The packed
// variants open an entry of a mounted archive: deflated and stored.
#include <benchmark/benchmark.h>

#include <zip.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

extern "C" {
#include <lauxlib.h>
#include <lualib.h>
}

#include "orvane/common/packed_archives.h"
#include "lua/lua_ex.h"
#include "services/file_access.h"

namespace {

// About 100 KB of ordinary script: functions, tables and strings.
std::string MakeScript() {
    std::string script = "local handlers = {}\n";
    for (int i = 0; script.size() < 100 * 1024; ++i) {
        const std::string n = std::to_string(i);
        script += "function handlers.on" + n + "(self, event, value)\n"
                  "  if event == 'click' then self.count = (self.count or 0) + value end\n"
                  "  return { id = " + n + ", name = 'handler" + n + "', scale = " + n + " * 0.5 }\n"
                  "end\n";
    }
    return script + "return handlers\n";
}

struct Fixture {
    std::filesystem::path directory;
    std::string plainPath;

    Fixture() {
        directory = std::filesystem::temp_directory_path() / ("orvane-bench-" + std::to_string(std::rand()));
        std::filesystem::create_directories(directory);
        const std::string script = MakeScript();
        plainPath = (directory / "script.lua").string();
        std::ofstream(plainPath, std::ios::binary) << script;
        WriteArchive((directory / "deflated.zip").string(), "deflated.lua", script, Z_DEFLATED);
        WriteArchive((directory / "stored.zip").string(), "stored.lua", script, 0);
        std::string error;
        Qel::CPackedArchives::Mount((directory / "deflated.zip").string().c_str(), error);
        Qel::CPackedArchives::Mount((directory / "stored.zip").string().c_str(), error);
    }
    ~Fixture() {
        Qel::CPackedArchives::UnmountAll();
        std::filesystem::remove_all(directory);
    }

    static void WriteArchive(const std::string& path, const char* name, const std::string& bytes, int method) {
        zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
        zip_fileinfo info{};
        zipOpenNewFileInZip64(zip, name, &info, nullptr, 0, nullptr, 0, nullptr, method,
                              method == 0 ? 0 : Z_DEFAULT_COMPRESSION, 0);
        zipWriteInFileInZip(zip, bytes.data(), static_cast<unsigned>(bytes.size()));
        zipCloseFileInZip(zip);
        zipClose(zip, nullptr);
    }
};

Fixture& Files() {
    static Fixture fixture;
    return fixture;
}

void UsePlain() { luaex_setiofunc(Qel::PlainFileOpen, nullptr, nullptr, nullptr, nullptr, nullptr); }
void UsePacked() {
    luaex_setiofunc(Qel::PackedFileOpen, Qel::PackedFileSeek, Qel::PackedFileRead,
                    Qel::PackedFileClose, Qel::PackedFileTell, Qel::PackedFileSize);
}

// Each load starts with no garbage left by the one before, so that the
// variants do not pay for each other's collections.
void Load(benchmark::State& state, void (*useMode)(), const std::string& name) {
    Files();
    useMode();
    lua_State* L = luaL_newstate();
    for (auto _ : state) {
        if (luaex_loadfile(L, name.c_str()) != 0) state.SkipWithError(lua_tostring(L, -1));
        state.PauseTiming();
        lua_settop(L, 0);
        lua_gc(L, LUA_GCCOLLECT, 0);
        state.ResumeTiming();
    }
    lua_close(L);
    state.SetBytesProcessed(state.iterations() * 100 * 1024);
}

void Read(benchmark::State& state, void (*useMode)(), const std::string& name) {
    Files();
    useMode();
    static char buffer[128 * 1024];
    for (auto _ : state) {
        void* handle = luaex_fopen(name.c_str(), "rb");
        if (handle == nullptr) {
            state.SkipWithError("not opened");
            break;
        }
        benchmark::DoNotOptimize(luaex_fread(buffer, 1, sizeof buffer, handle));
        luaex_fclose(handle);
    }
}

void BM_LoadPlain(benchmark::State& state) { Load(state, UsePlain, Files().plainPath); }
void BM_LoadPackedDeflated(benchmark::State& state) { Load(state, UsePacked, "deflated.lua"); }
void BM_LoadPackedStored(benchmark::State& state) { Load(state, UsePacked, "stored.lua"); }
void BM_ReadPlain(benchmark::State& state) { Read(state, UsePlain, Files().plainPath); }
void BM_ReadPackedDeflated(benchmark::State& state) { Read(state, UsePacked, "deflated.lua"); }
void BM_ReadPackedStored(benchmark::State& state) { Read(state, UsePacked, "stored.lua"); }

}  // namespace

BENCHMARK(BM_LoadPlain);
BENCHMARK(BM_LoadPackedDeflated);
BENCHMARK(BM_LoadPackedStored);
BENCHMARK(BM_ReadPlain);
BENCHMARK(BM_ReadPackedDeflated);
BENCHMARK(BM_ReadPackedStored);

BENCHMARK_MAIN();
