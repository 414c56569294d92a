// Fuzz target: the C interfaces (orvane/OrvaneC.h and
// orvane/common/common_c.h) as a game built with another compiler calls
// them: chunks that load, fail to load or fail when run, file names and
// search-path templates of every kind, value lookups, stack dumps, archives
// mounted from fuzzed bytes, an error observer that picks an action, ticks
// advanced, a protected call of a script function, and the host released
// and got again, each with a caller's buffer of any size (null when its size
// is 0). Checked: no crash, no sanitizer report (each buffer is allocated to
// its exact size, so a write past it is caught), every text returned is
// terminated and cut to fit with the whole length returned, a failure comes
// with Lua's message and a success with none, and the stack top is restored.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "orvane/OrvaneC.h"
#include "orvane/common/common_c.h"

namespace {

// Chunks a game runs: fine, syntax errors, runtime errors, ticks, globals.
const char* const kChunks[] = {
    "cfg = {speed = 1.5, name = 'n\\0ame', on = true, count = '7'}",
    "return 1 +",
    "error('runtime error')",
    "error({})",
    "error()",
    "local t = nil; t.x = 1",
    "RegisterLuaTick(function() frames = (frames or 0) + 1 end, 0)",
    "RegisterLuaTick(function() error('tick error') end, 0)",
    "function OnFrame(dt) return dt * 2 end",
    "x = EngineExport.utf8strlen('\\228\\184\\173')",
    "adb()",
    "local s = string.rep('long text ', 300) error(s)",
};
constexpr int kChunkCount = sizeof kChunks / sizeof kChunks[0];

const char* const kNames[] = {"cfg", "", "speed", "name", "on", "count", "a.b", "_G", "missing"};
constexpr int kNameCount = sizeof kNames / sizeof kNames[0];

int observerAction = ORVANE_ERROR_DEFAULT;
int observerCalls = 0;

int Observe(const OrvaneScriptError* error, void*) {
    ++observerCalls;
    FUZZ_CHECK(error->message != nullptr && error->traceback != nullptr && error->state != nullptr);
    FUZZ_CHECK(error->loadFailure == 0 || error->loadFailure == 1);
    return observerAction;
}

// A caller's buffer: exactly size bytes on the heap, or null for size 0 when
// the input says so.
struct Buffer {
    std::vector<char> bytes;
    char* data() { return bytes.empty() ? nullptr : bytes.data(); }
    std::size_t size() const { return bytes.size(); }
};

Buffer ConsumeBuffer(FuzzedDataProvider& input) {
    Buffer buffer;
    const int pick = input.ConsumeIntegralInRange(0, 4);
    const std::size_t sizes[] = {0, 1, 2, 17, 4096};
    buffer.bytes.assign(sizes[pick], '\x7f');
    return buffer;
}

// A text written into buffer is terminated and is the first bytes of a text
// of length `length`.
void CheckText(Buffer& buffer, std::size_t length) {
    if (buffer.size() == 0) return;
    const char* end = static_cast<const char*>(std::memchr(buffer.data(), '\0', buffer.size()));
    FUZZ_CHECK(end != nullptr);
    const std::size_t written = static_cast<std::size_t>(end - buffer.data());
    FUZZ_CHECK(written == (length < buffer.size() ? length : buffer.size() - 1));
}

const char* ConsumeName(FuzzedDataProvider& input, std::string& storage) {
    const int pick = input.ConsumeIntegralInRange(0, kNameCount + 1);
    if (pick < kNameCount) return kNames[pick];
    if (pick == kNameCount) return nullptr;
    storage = input.ConsumeRandomLengthString(24);
    return storage.c_str();
}

void RunChunk(OrvaneHost* host, FuzzedDataProvider& input) {
    std::string chunk = kChunks[input.ConsumeIntegralInRange(0, kChunkCount - 1)];
    // A fuzzed tail may break the chunk's syntax; it runs only after a line
    // comment, so it adds no code.
    if (input.ConsumeBool()) chunk += "\n--" + input.ConsumeRandomLengthString(40);
    if (input.ConsumeBool()) chunk += input.ConsumeRandomLengthString(8);
    Buffer message = ConsumeBuffer(input);
    const bool nullChunk = input.ConsumeIntegralInRange(0, 15) == 0;
    const int status = orvane_DoString(host, nullChunk ? nullptr : chunk.c_str(), message.data(), message.size());
    FUZZ_CHECK(status >= 0 && status <= 6 && status != 1);
    if (message.size() > 0 && status == 0) FUZZ_CHECK(message.data()[0] == '\0');
    if (message.size() > 1 && status != 0) FUZZ_CHECK(message.data()[0] != '\0');
}

void RunFile(OrvaneHost* host, FuzzedDataProvider& input) {
    std::string name;
    if (input.ConsumeBool()) {
        const std::string text = kChunks[input.ConsumeIntegralInRange(0, kChunkCount - 1)];
        name = OrvaneFuzz::WriteScratchFile("script.lua", text.data(), text.size());
    } else {
        name = input.ConsumeRandomLengthString(24);
    }
    Buffer message = ConsumeBuffer(input);
    const int status = orvane_DoFile(host, name.c_str(), message.data(), message.size());
    FUZZ_CHECK(status >= 0 && status <= 6 && status != 1);
    if (message.size() > 1 && status != 0) FUZZ_CHECK(message.data()[0] != '\0');
}

void Lookup(OrvaneHost* host, FuzzedDataProvider& input) {
    std::string tableStorage, keyStorage;
    const char* table = ConsumeName(input, tableStorage);
    const char* key = ConsumeName(input, keyStorage);
    switch (input.ConsumeIntegralInRange(0, 2)) {
        case 0: orvane_GetNumber(host, table, key); break;
        case 1: {
            Buffer buffer = ConsumeBuffer(input);
            CheckText(buffer, orvane_GetString(host, table, key, buffer.data(), buffer.size()));
            break;
        }
        default: {
            const int value = orvane_GetBool(host, table, key);
            FUZZ_CHECK(value == 0 || value == 1);
        }
    }
}

void Mount(FuzzedDataProvider& input) {
    const std::string bytes = input.ConsumeRandomLengthString(300);
    const std::string path = OrvaneFuzz::WriteScratchFile("archive.zip", bytes.data(), bytes.size());
    Buffer error = ConsumeBuffer(input);
    if (Qel_MountArchive(path.c_str(), error.data(), error.size()) != 0) {
        if (error.size() > 0) FUZZ_CHECK(error.data()[0] == '\0');
        Qel_UnmountArchive(path.c_str());
    } else if (error.size() > 1) {
        FUZZ_CHECK(error.data()[0] != '\0');
    }
}

// Calls the script's OnFrame with a number, when it exists, through the
// protected call of the C interface.
void CallOnFrame(OrvaneHost* host, FuzzedDataProvider& input) {
    lua_State* L = orvane_GetLuaState(host);
    lua_getglobal(L, "OnFrame");
    lua_pushnumber(L, input.ConsumeFloatingPoint<double>());
    const int status = orvane_ProtectedCall(L, 1, 1);
    FUZZ_CHECK(lua_gettop(L) == 1);  // one result, or the error value
    FUZZ_CHECK(status == 0 || status == 2 || status == 4 || status == 5);
    lua_settop(L, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    OrvaneFuzz::Host();  // the quiet console and the scratch log directory
    FuzzedDataProvider input(data, size);
    orvane_SetErrorObserver(Observe, nullptr);
    for (int calls = 0; input.remaining_bytes() > 0 && calls < 24; ++calls) {
        OrvaneHost* host = orvane_GetHost();
        FUZZ_CHECK(host != nullptr);
        orvane_SetDebugMode(host, 1);  // a debug stop meets the quiet console
        switch (input.ConsumeIntegralInRange(0, 9)) {
            case 0: case 1: RunChunk(host, input); break;
            case 2: RunFile(host, input); break;
            case 3: Lookup(host, input); break;
            case 4: {
                Buffer buffer = ConsumeBuffer(input);
                CheckText(buffer, orvane_DumpStack(host, buffer.data(), buffer.size()));
                break;
            }
            case 5: {
                const std::string path = input.ConsumeRandomLengthString(40);
                orvane_AddSearchPath(host, path.c_str());
                break;
            }
            case 6:
                Mount(input);
                if (input.ConsumeBool()) orvane_UsePackedFiles(host); else orvane_UsePlainFiles(host);
                break;
            case 7: observerAction = input.ConsumeIntegralInRange(-1, 3); break;
            case 8:
                if (input.ConsumeBool()) CallOnFrame(host, input); else Qel_UpdateTicks(input.ConsumeIntegralInRange(0u, 50u));
                break;
            default: orvane_ReleaseHost(); break;
        }
        FUZZ_CHECK(lua_gettop(orvane_GetLuaState(orvane_GetHost())) == 0);
    }
    // Nothing of one input lasts into the next: ticks, archives, file mode.
    Qel_UnmountAllArchives();
    orvane_ReleaseHost();
    Qel_UpdateTicks(1000);
    orvane_UsePlainFiles(orvane_GetHost());
    orvane_SetErrorObserver(nullptr, nullptr);
    return 0;
}
