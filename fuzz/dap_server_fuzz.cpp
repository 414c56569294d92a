// Fuzz target: what a client sends the debug server. The input is a byte
// stream from the client: it is framed as the server's I/O thread frames
// it, cut into pieces of the sizes its first bytes say, and the messages
// go to a session in process (its client played from memory), which serves
// those up to configurationDone between frames and the rest from the stops
// of a small script that runs once (after it, when it never stops). A session that waits with nothing left to serve hears that its
// client left. Checked: no crash, no sanitizer report, the stack top, and
// that every request got exactly one response while the client stayed.
//
// The server runs the Lua a client sends (evaluate, setVariable, breakpoint
// conditions), as a debugger must; Lua that loops, builds functions or joins
// strings is set aside, being a client's doing rather than the server's, and
// the state loses the functions that reach files, programs and unbounded
// memory.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "dap/memory_link.h"
#include "debugger/dap/debug_server.h"
#include "debugger/dap/json_value.h"
#include "debugger/dap/message_framing.h"
#include "fuzz_support.h"
#include "orvane/Orvane.h"
#include "orvane/OrvaneExtensions.h"

namespace {

using OrvaneFuzz::HostState;
using Qel::Dap::CJsonValue;

// A script with a function, a table with a GBK key, a coroutine and a
// caught error, for breakpoints, steps, variables and exception stops.
const char* const kScript =
    "local t = {1, 2, name = 'n', ['\\214\\208'] = true}\n"   // 1
    "local function f(x)\n"                                     // 2
    "  local y = x * 2\n"                                       // 3
    "  t[x] = y\n"                                              // 4
    "  return y\n"                                              // 5
    "end\n"                                                     // 6
    "f(1)\n"                                                    // 7
    "f(2)\n"                                                    // 8
    "local co = coroutine.wrap(function(a) coroutine.yield(a) return f(a) end)\n"  // 9
    "co(3)\n"                                                   // 10
    "co(4)\n"                                                   // 11
    "pcall(error, 'caught')\n";                                 // 12

const char* const kSandboxChunk =
    "os = nil io = nil loadstring = nil load = nil dofile = nil loadfile = nil\n"
    "require = nil string.rep = nil package.loadlib = nil package.cpath = ''\n"
    "package.path = '?' collectgarbage = nil\n";

void SetUp() {
    static const bool done = [] {
        lua_State* L = HostState();
        FUZZ_CHECK(luaL_loadstring(L, kSandboxChunk) == 0 && lua_pcall(L, 0, 0, 0) == 0);
        return true;
    }();
    (void)done;
}

// The script, as a chunk named as a file main.lua below the source root:
// the seeds' breakpoints on <root>/main.lua bind to it.
void RunScript(lua_State* L) {
    FUZZ_CHECK(luaL_loadbuffer(L, kScript, std::strlen(kScript), "@main.lua") == 0);
    Qel::ProtectedCall(OrvaneFuzz::Host(), L, 0, 0);
    lua_settop(L, 0);  /* an error value */
}

bool IsWordCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Whether the stream holds one of Lua's words for loops and functions, or
// its concatenation, anywhere.
bool SetAside(const std::string& stream) {
    if (stream.find("..") != std::string::npos) return true;
    for (const char* word : {"while", "repeat", "for", "function", "goto"}) {
        const std::size_t length = std::strlen(word);
        for (std::size_t at = stream.find(word); at != std::string::npos; at = stream.find(word, at + 1)) {
            const bool before = at > 0 && IsWordCharacter(stream[at - 1]);
            const bool after = at + length < stream.size() && IsWordCharacter(stream[at + length]);
            if (!before && !after) return true;
        }
    }
    return false;
}

// Whether a message is one the server must answer: a JSON object that is
// not a response or event of the client's.
bool WantsResponse(const std::string& body) {
    CJsonValue message;
    std::string error;
    if (Qel::Dap::ParseJson(body, message, error) == Qel::Dap::JsonParse::kMalformed || !message.IsObject())
        return false;
    const CJsonValue* type = message.Find("type");
    return type == nullptr || !type->IsString() || (type->Text() != "response" && type->Text() != "event");
}

std::size_t CountResponses(const std::vector<std::string>& sent) {
    std::size_t responses = 0;
    for (const std::string& body : sent) {
        CJsonValue message;
        std::string error;
        FUZZ_CHECK(Qel::Dap::ParseJson(body, message, error) == Qel::Dap::JsonParse::kParsed);
        const CJsonValue* type = message.Find("type");
        if (type != nullptr && type->IsString() && type->Text() == "response") ++responses;
    }
    return responses;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    SetUp();
    const std::string stream(reinterpret_cast<const char*>(data), size);
    if (SetAside(stream)) return 0;
    lua_State* L = HostState();

    // Framing, in pieces of 1 to 64 bytes as the first bytes say.
    Qel::Dap::CMessageReader reader;
    std::vector<std::string> bodies;
    bool malformed = false;
    std::size_t position = 0, piece = 0;
    while (position < stream.size() && !malformed) {
        const std::size_t length = 1 + static_cast<unsigned char>(stream[piece++ % stream.size()]) % 64;
        const std::size_t taken = std::min(length, stream.size() - position);
        reader.Append(stream.data() + position, taken);
        position += taken;
        std::string body, error;
        Qel::Dap::CMessageReader::Result result;
        while ((result = reader.Next(body, error)) == Qel::Dap::CMessageReader::Result::kMessage)
            bodies.push_back(body);
        malformed = result == Qel::Dap::CMessageReader::Result::kMalformed;
        FUZZ_CHECK(!malformed || !error.empty());
    }

    OrvaneTest::CMemoryLink link(true);
    FUZZ_CHECK(Qel::Dap::StartDebugServerWithLink(L, link));
    link.Connect();
    // What follows configurationDone comes when the session first waits
    // (a client sends it once it sees the stop), or after the run when the
    // script never stopped.
    std::size_t wanted = 0;
    bool configured = false;
    for (const std::string& body : bodies) {
        if (configured) {
            link.ReceiveWhenWaiting(body);
        } else {
            link.Receive(body);
        }
        configured = configured || body.find("\"configurationDone\"") != std::string::npos;
        if (WantsResponse(body)) ++wanted;
    }
    Qel::Dap::ServeDebugClient();
    FUZZ_CHECK(lua_gettop(L) == 0);
    RunScript(L);
    FUZZ_CHECK(lua_gettop(L) == 0);
    link.ReleaseHeld();
    Qel::Dap::ServeDebugClient();
    const std::vector<std::string> sent = link.SentSince(0);
    const std::size_t responses = CountResponses(sent);
    FUZZ_CHECK(responses <= wanted);
    // A client the server kept to the end had every request answered.
    if (!link.DroppedByServer()) FUZZ_CHECK(responses == wanted);
    Qel::Dap::StopDebugServer();
    lua_sethook(L, nullptr, 0, 0);
    FUZZ_CHECK(lua_gettop(L) == 0);
    return 0;
}
