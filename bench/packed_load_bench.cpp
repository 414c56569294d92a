// Reading a 100 KB script whole, and loading (compiling) it, through the plain
// and the packed file callbacks, side by side in one run: packed entries
// deflated and stored, and beside them minizip's own reading loop (which
// copies stored data byte by byte) on the same entries. Rounds interleave the
// variants; each ratio is the median of the per-round ratios.
// Options: --rounds=N (default 15).
#include <zip.h>
#include <unzip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lualib.h>
}

#include "orvane/common/packed_archives.h"
#include "lua/lua_ex.h"
#include "services/file_access.h"

namespace {

constexpr std::size_t kScriptBytes = 100 * 1024;

// About 100 KB of ordinary script: functions, tables and strings.
std::string MakeScript() {
    std::string script = "local handlers = {}\n";
    // The size is tested before each append, so the script passes 102400 bytes by less than one
    // function, under 200 bytes. The number in each function keeps names and constants distinct,
    // so the compiler meets new strings throughout.
    for (int i = 0; script.size() < kScriptBytes; ++i) {
        const std::string n = std::to_string(i);
        script += "function handlers.on" + n + "(self, event, value)\n"
                  "  if event == 'click' then self.count = (self.count or 0) + value end\n"
                  "  return { id = " + n + ", name = 'handler" + n + "', scale = " + n + " * 0.5 }\n"
                  "end\n";
    }
    return script + "return handlers\n";
}

// Method 0 stores the bytes as they are and Z_DEFLATED compresses them. The archive is complete
// only after zipClose writes the central directory, so mounting or opening it has to come later.
void WriteArchive(const std::string& path, const char* name, const std::string& bytes, int method) {
    zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    zip_fileinfo info{};
    zipOpenNewFileInZip64(zip, name, &info, nullptr, 0, nullptr, 0, nullptr, method,
                          method == 0 ? 0 : Z_DEFAULT_COMPRESSION, 0);
    zipWriteInFileInZip(zip, bytes.data(), static_cast<unsigned>(bytes.size()));
    zipCloseFileInZip(zip);
    zipClose(zip, nullptr);
}

struct Files {
    std::filesystem::path directory;
    std::string plainPath, deflatedZip, storedZip;

    Files() {
        directory = std::filesystem::temp_directory_path() / ("orvane-bench-" + std::to_string(std::rand()));
        std::filesystem::create_directories(directory);
        const std::string script = MakeScript();
        plainPath = (directory / "script.lua").string();
        deflatedZip = (directory / "deflated.zip").string();
        storedZip = (directory / "stored.zip").string();
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before anything reads it.
        std::ofstream(plainPath, std::ios::binary) << script;
        // The entry names differ because both archives are mounted together and a packed read
        // passes only the entry name, which thus selects deflated or stored data.
        WriteArchive(deflatedZip, "deflated.lua", script, Z_DEFLATED);
        WriteArchive(storedZip, "stored.lua", script, 0);
        std::string error;
        Qel::CPackedArchives::Mount(deflatedZip.c_str(), error);
        Qel::CPackedArchives::Mount(storedZip.c_str(), error);
    }
    ~Files() {
        Qel::CPackedArchives::UnmountAll();
        std::filesystem::remove_all(directory);
    }
};

void UsePlain() { luaex_setiofunc(Qel::PlainFileOpen, nullptr, nullptr, nullptr, nullptr, nullptr); }
// Installing callbacks takes no Lua state, and the last set installed serves whatever runs next.
// Variants are interleaved, so each timed operation installs its own set first.
void UsePacked() {
    luaex_setiofunc(Qel::PackedFileOpen, Qel::PackedFileSeek, Qel::PackedFileRead,
                    Qel::PackedFileClose, Qel::PackedFileTell, Qel::PackedFileSize);
}

// Shared by both ways of reading, which run one at a time. It must stay larger than the script: a
// longer one would be cut off at 128 KB and still count as a success.
char readBuffer[128 * 1024];

bool ReadThroughCallbacks(const std::string& name) {
    void* handle = luaex_fopen(name.c_str(), "rb");
    if (handle == nullptr) return false;
    const std::size_t count = luaex_fread(readBuffer, 1, sizeof readBuffer, handle);
    luaex_fclose(handle);
    return count > 0;
}

// minizip's reading loop on an archive it keeps open, as a packed read did
// before entries were read straight from the archive file.
struct MinizipReader {
    // Owned by the reader and closed in its destructor, so a reader must not be copied; the
    // variants refer to it by reference.
    unzFile zip;
    explicit MinizipReader(const std::string& path) : zip(unzOpen64(path.c_str())) {}
    ~MinizipReader() { unzClose(zip); }
    bool Read(const char* name) {
        if (unzLocateFile(zip, name, 0) != UNZ_OK || unzOpenCurrentFile(zip) != UNZ_OK) return false;
        int total = 0, count;
        while ((count = unzReadCurrentFile(zip, readBuffer + total, sizeof readBuffer - total)) > 0) total += count;
        // The loop also stops on a negative error code. Closing an entry that was read to its end
        // reports a CRC mismatch, so a damaged entry fails here.
        return unzCloseCurrentFile(zip) == UNZ_OK && total > 0;
    }
};

struct Variant {
    Variant(const char* name, std::function<bool()> once) : name(name), once(std::move(once)) {}
    const char* name;
    std::function<bool()> once;
    // Set by Calibrate before the first round; TimeOnce divides by it.
    std::size_t iterations = 0;
    std::vector<double> microseconds;  // per operation, one per round
};

double TimeOnce(Variant& variant) {
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < variant.iterations; ++i) {
        if (!variant.once()) {
            std::fprintf(stderr, "packed_load_bench: %s failed\n", variant.name);
            std::exit(1);
        }
    }
    const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
    return spent.count() / static_cast<double>(variant.iterations);
}

// Enough iterations for about 20 ms a round.
void Calibrate(Variant& variant) {
    // Doubles the count until one batch takes over 20 ms: at 300 us each, 64 iterations take 19.2
    // ms and 128 take 38.4 ms, so 128 is kept. The cap ends the search at 2^20 for very fast
    // operations.
    variant.iterations = 1;
    while (variant.iterations < (1u << 20)) {
        const double each = TimeOnce(variant);
        if (each * static_cast<double>(variant.iterations) > 20000) break;
        variant.iterations *= 2;
    }
}

// Takes a copy, because sorting the caller's vector would break the pairing by round in
// MedianRatio. Needs at least one value; an even count averages the middle two, so 1, 2, 4, 9
// gives 3.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Divides times from the same round, so a slow spell that hits both variants cancels out. With a =
// 10, 30, 14 and b = 5, 20, 14 the ratios are 2, 1.5 and 1, giving 1.5, where the ratio of medians
// would be 1.
double MedianRatio(const Variant& a, const Variant& b) {
    std::vector<double> ratios;
    for (std::size_t r = 0; r < a.microseconds.size(); ++r) ratios.push_back(a.microseconds[r] / b.microseconds[r]);
    return Median(ratios);
}

void RunRounds(std::vector<Variant>& variants, int rounds) {
    for (Variant& variant : variants) Calibrate(variant);
    for (int round = 0; round < rounds; ++round) {
        for (Variant& variant : variants) variant.microseconds.push_back(TimeOnce(variant));
    }
}

// One table: time per operation and its ratio to the row named reference.
void PrintTable(const char* title, const std::vector<Variant>& variants, std::size_t reference) {
    std::printf("%s%*s us/op   vs %s\n", title, static_cast<int>(36 - std::strlen(title)), "",
                variants[reference].name);
    for (const Variant& variant : variants) {
        std::printf("  %-34s %8.1f   %6.2fx\n", variant.name, Median(variant.microseconds),
                    MedianRatio(variant, variants[reference]));
    }
}

int ParseRounds(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        // Text that is not a number parses as 0 and becomes 1, which keeps the medians from
        // running on empty vectors.
        if (std::strncmp(argv[i], "--rounds=", 9) == 0) return std::max(1, std::atoi(argv[i] + 9));
    }
    return 15;
}

lua_State* loadState = nullptr;

// Compiles name through the installed callbacks; the garbage of one load is
// collected before the next so that variants do not pay for each other.
bool LoadOnce(const std::string& name) {
    const bool loaded = luaex_loadfile(loadState, name.c_str()) == 0;
    // Drops the compiled chunk or the error message; while on the stack it would stay reachable
    // and survive the collection. That full collection is part of the measured time.
    lua_settop(loadState, 0);
    lua_gc(loadState, LUA_GCCOLLECT, 0);
    return loaded;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = ParseRounds(argc, argv);
    Files files;
    // Declared after files, so both readers close their archives before the directory is removed.
    MinizipReader minizipDeflated(files.deflatedZip), minizipStored(files.storedZip);
    const auto plain = [](const std::string& name) { return [name] { UsePlain(); return ReadThroughCallbacks(name); }; };
    const auto packed = [](const char* name) { return [name] { UsePacked(); return ReadThroughCallbacks(name); }; };
    // Order matters: row 0 is the reference of the table, and rows 1 and 4 are compared by index
    // after it.
    std::vector<Variant> reads = {
        {"packed, deflated", packed("deflated.lua")},
        {"packed, stored", packed("stored.lua")},
        {"plain file", plain(files.plainPath)},
        {"minizip's loop, deflated", [&] { return minizipDeflated.Read("deflated.lua"); }},
        {"minizip's loop, stored", [&] { return minizipStored.Read("stored.lua"); }},
    };
    // No libraries are opened, since the script is only compiled and never run. The state must
    // exist before the load variants are calibrated.
    loadState = luaL_newstate();
    const auto load = [](void (*mode)(), const std::string& name) { return [mode, name] { mode(); return LoadOnce(name); }; };
    std::vector<Variant> loads = {
        {"packed, deflated", load(UsePacked, "deflated.lua")},
        {"packed, stored", load(UsePacked, "stored.lua")},
        {"plain file", load(UsePlain, files.plainPath)},
    };
    RunRounds(reads, rounds);
    RunRounds(loads, rounds);
    lua_close(loadState);
    std::printf("packed_load_bench: a %zu KB script, medians of %d rounds\n", kScriptBytes / 1024, rounds);
    PrintTable("open and read whole", reads, 0);
    std::printf("  stored against minizip's loop on it: %.2fx\n", MedianRatio(reads[1], reads[4]));
    PrintTable("load (compile)", loads, 0);
    return 0;
}
