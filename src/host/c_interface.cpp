// The C interface (orvane/OrvaneC.h): each entry checks its handle, calls
// the host or the extension table, and keeps every exception inside (the
// host's operations throw none; the texts built here are caught); texts go
// into the caller's buffers. It adds no behaviour of its own.
#include "orvane/OrvaneC.h"

#include <cstddef>
#include <sstream>
#include <string>

extern "C" {
#include <lua.h>
}

#include "base/text_buffer.h"
#include "host/extensions.h"
#include "host/orvane.h"

using Qel::COrvane;
using Qel::TextBuffer;

namespace {

// The handle is the IOrvane pointer that GetOrvaneSingleton gave.
COrvane* HostOf(OrvaneHost* host) {
    // Two steps, in this order: the first gives back the exact interface pointer that was handed
    // out, the second lets the compiler adjust it to the class. A direct reinterpret_cast to
    // COrvane would skip that adjustment. Null is the caller's to check.
    return static_cast<COrvane*>(reinterpret_cast<Qel::IOrvane*>(host));
}

// What orvane_DoString and orvane_DoFile give without a host.
int NoHost(TextBuffer message) {
    // The status is not 0, so a caller that tests only the result still sees that nothing ran.
    Qel::CopyToBuffer("no host", message);
    return LUA_ERRMEM;
}

// The C observer behind the C++ one that the library calls.
struct CObserverSlot {
    OrvaneErrorObserver observer;
    void* userData;
};
// Static, because its address is registered as the observer's userData and has to outlive the
// registration. There is one slot for the process, so a new observer replaces the former.
CObserverSlot cObserver = {nullptr, nullptr};

// Turns the C++ error into the C struct field by field, so these two types need not share a
// layout. The struct lives in this frame and its texts are the library's pointers: an observer
// that wants them later has to copy them before it returns.
int ForwardToCObserver(const Qel::ScriptError* error, void* userData) {
    const CObserverSlot* slot = static_cast<const CObserverSlot*>(userData);
    const OrvaneScriptError cError = {error->message, error->traceback, error->state,
                                      error->status, error->loadFailure};
    return slot->observer(&cError, slot->userData);
}

// The heap's C types are the extension table's, spelled for C.
static_assert(sizeof(OrvaneHeapError) == sizeof(Qel::OrvaneHeapError) &&
                  offsetof(OrvaneHeapError, message) == offsetof(Qel::OrvaneHeapError, message),
              "the C and C++ heap errors agree");
// The info pointer is cast and not copied, so the library writes straight into the caller's C
// struct. A field added to one declaration alone should stop the build here.
static_assert(sizeof(OrvaneHeapSnapshotInfo) == sizeof(Qel::OrvaneHeapSnapshotInfo) &&
                  offsetof(OrvaneHeapSnapshotInfo, tracked) == offsetof(Qel::OrvaneHeapSnapshotInfo, tracked),
              "the C and C++ snapshot figures agree");
// Statuses pass through as plain ints with no translation, so the numbers on both sides have to
// match.
static_assert(static_cast<int>(ORVANE_HEAP_NOT_TRACKING) == static_cast<int>(Qel::kHeapNotTracking),
              "the heap statuses agree");

// Reinterprets the caller's struct in place, which the layout checks above allow. A null error
// stays null.
Qel::OrvaneHeapError* ToCpp(OrvaneHeapError* error) { return reinterpret_cast<Qel::OrvaneHeapError*>(error); }
// Snapshots are handles that this file only passes on and never looks into, so unlike the error
// and info structs they need no layout check.
Qel::OrvaneHeapSnapshot* ToCpp(OrvaneHeapSnapshot* snapshot) {
    return reinterpret_cast<Qel::OrvaneHeapSnapshot*>(snapshot);
}
const Qel::OrvaneHeapSnapshot* ToCpp(const OrvaneHeapSnapshot* snapshot) {
    return reinterpret_cast<const Qel::OrvaneHeapSnapshot*>(snapshot);
}
OrvaneHeapSnapshot* ToC(Qel::OrvaneHeapSnapshot* snapshot) { return reinterpret_cast<OrvaneHeapSnapshot*>(snapshot); }

}  // namespace

extern "C" {

// The cast hides the interface type from C. HostOf undoes it, so the two have to name the same
// type, IOrvane.
OrvaneHost* orvane_GetHost(void) { return reinterpret_cast<OrvaneHost*>(GetOrvaneSingleton()); }

void orvane_ReleaseHost(void) { ReleaseOrvaneSingleton(); }

// Gives up the host through the handle itself, where orvane_ReleaseHost goes through the library's
// singleton and takes no handle. Null is ignored.
void orvane_Release(OrvaneHost* host) {
    if (host != nullptr) HostOf(host)->Release();
}

void orvane_SetDebugMode(OrvaneHost* host, int enabled) {
    if (host != nullptr) HostOf(host)->SetDebugMode(enabled != 0);
}

int orvane_GetDebugMode(OrvaneHost* host) {
    // C gets exactly 1 or 0. A null host reads as debug mode off.
    return host != nullptr && HostOf(host)->GetDebugMode() ? 1 : 0;
}

lua_State* orvane_GetLuaState(OrvaneHost* host) {
    return host != nullptr ? HostOf(host)->GetLuaState() : nullptr;
}

void orvane_AddSearchPath(OrvaneHost* host, const char* path) {
    if (host != nullptr) HostOf(host)->AddSearchPath(path);
}

int orvane_DoString(OrvaneHost* host, const char* chunk, char* message, size_t messageSize) {
    const TextBuffer buffer = {message, messageSize};
    if (host == nullptr) return NoHost(buffer);
    // The host writes its message into the caller's buffer through the TextBuffer, and only the
    // status is taken from the result. The chunk goes on unchecked.
    return HostOf(host)->RunString(chunk, buffer).status;
}

int orvane_DoFile(OrvaneHost* host, const char* fileName, char* message, size_t messageSize) {
    const TextBuffer buffer = {message, messageSize};
    if (host == nullptr) return NoHost(buffer);
    return HostOf(host)->RunFile(fileName, buffer).status;
}

int orvane_GetMemoryUsage(OrvaneHost* host) {
    // A null host gives 0, with no separate sign of the error.
    return host != nullptr ? HostOf(host)->GetMemoryUsage() : 0;
}

void orvane_UsePackedFiles(OrvaneHost* host) {
    if (host != nullptr) HostOf(host)->UsePackedFiles();
}

void orvane_UsePlainFiles(OrvaneHost* host) {
    if (host != nullptr) HostOf(host)->UsePlainFiles();
}

double orvane_GetNumber(OrvaneHost* host, const char* tableName, const char* key) {
    // A null host gives 0.0, which the caller cannot tell from a stored zero.
    return host != nullptr ? HostOf(host)->GetNumber(tableName, key) : 0.0;
}

size_t orvane_GetString(OrvaneHost* host, const char* tableName, const char* key, char* buffer,
                        size_t bufferSize) {
    const TextBuffer text = {buffer, bufferSize};
    if (host == nullptr) return Qel::CopyToBuffer("", text);
    // The value goes through a std::string, which may throw when it grows, and an exception must
    // not cross into C. The copy uses the string's size, so a zero byte inside the value does not
    // cut it short at this step.
    try {
        std::string value;
        HostOf(host)->GetString(tableName, key, value);
        return Qel::CopyToBuffer(value.data(), value.size(), text);
    } catch (...) {
        return Qel::CopyToBuffer("", text);  // no memory for the text
    }
}

int orvane_GetBool(OrvaneHost* host, const char* tableName, const char* key) {
    // The null test comes first and && stops there, so HostOf never sees a null handle. The result
    // is 1 or 0.
    return host != nullptr && HostOf(host)->GetBool(tableName, key) ? 1 : 0;
}

size_t orvane_DumpStack(OrvaneHost* host, char* buffer, size_t bufferSize) {
    const TextBuffer text = {buffer, bufferSize};
    if (host == nullptr) return Qel::CopyToBuffer("", text);
    try {
        std::stringstream report;
        HostOf(host)->DumpStack(&report);
        // A named copy, because str() returns a temporary and the pointer passed on below has to
        // stay valid through the copy. Building the stream and this string can both throw, hence
        // the try.
        const std::string written = report.str();
        return Qel::CopyToBuffer(written.data(), written.size(), text);
    } catch (...) {
        return Qel::CopyToBuffer("", text);
    }
}

const char* orvane_GetVersion(void) { return Qel::Extensions().GetVersion(); }

void orvane_SetErrorObserver(OrvaneErrorObserver observer, void* userData) {
    // Clearing registers a null observer with the library and leaves the slot as it was, since the
    // forwarder that reads it is no longer registered.
    if (observer == nullptr) {
        Qel::Extensions().SetErrorObserver(nullptr, nullptr);
        return;
    }
    // The slot is filled before the forwarder is registered: an error reported right after
    // registration would otherwise call through a null observer. While a forwarder is already
    // registered, this assignment alone switches it to the new observer.
    cObserver = {observer, userData};
    Qel::Extensions().SetErrorObserver(ForwardToCObserver, &cObserver);
}

int orvane_StartDebugServer(int port, int waitForClient) {
    return Qel::Extensions().StartDebugServer(port, waitForClient != 0);
}

void orvane_StopDebugServer(void) { Qel::Extensions().StopDebugServer(); }

int orvane_ProtectedCall(lua_State* L, int nargs, int nresults) {
    // Without a state there is no stack to take the arguments from or leave a message on, so the
    // status is all the caller gets.
    if (L == nullptr) return LUA_ERRRUN;
    return Qel::Extensions().ProtectedCall(L, nargs, nresults);
}

void orvane_AllowNativeModulesWithPackedFiles(int allowed) {
    Qel::Extensions().AllowNativeModulesWithPackedFiles(allowed != 0);
}

void orvane_AllowPrecompiledStrings(int allowed) { Qel::Extensions().AllowPrecompiledStrings(allowed != 0); }
OrvaneHeapSnapshot* orvane_TakeHeapSnapshot(lua_State* L, size_t memoryLimit, OrvaneHeapError* error) {
    // The handle that comes back is the one to pass to orvane_FreeHeapSnapshot. Neither L nor
    // error is checked here; both go on to the extension table as given.
    return ToC(Qel::Extensions().TakeHeapSnapshot(L, memoryLimit, ToCpp(error)));
}

void orvane_FreeHeapSnapshot(OrvaneHeapSnapshot* snapshot) { Qel::Extensions().FreeHeapSnapshot(ToCpp(snapshot)); }

int orvane_GetHeapSnapshotInfo(const OrvaneHeapSnapshot* snapshot, OrvaneHeapSnapshotInfo* info) {
    // Fills the caller's own struct through the cast, with no copy in between; the size and offset
    // checks near the top of the file stand behind it.
    return Qel::Extensions().GetHeapSnapshotInfo(ToCpp(snapshot), reinterpret_cast<Qel::OrvaneHeapSnapshotInfo*>(info));
}

int orvane_WriteHeapSnapshot(const OrvaneHeapSnapshot* snapshot, const char* path, OrvaneHeapError* error) {
    return Qel::Extensions().WriteHeapSnapshot(ToCpp(snapshot), path, ToCpp(error));
}

int orvane_DescribeHeapSnapshot(const OrvaneHeapSnapshot* snapshot, OrvaneTextSink sink, void* userData,
                                OrvaneHeapError* error) {
    // The sink and its userData go through as they are. Unlike the error observer it needs no
    // forwarding slot, because the C function type is accepted directly.
    return Qel::Extensions().DescribeHeapSnapshot(ToCpp(snapshot), sink, userData, ToCpp(error));
}

int orvane_DiffHeapSnapshots(const OrvaneHeapSnapshot* before, const OrvaneHeapSnapshot* after, OrvaneTextSink sink,
                             void* userData, OrvaneHeapError* error) {
    // The order matters: the earlier snapshot first, the later one second.
    return Qel::Extensions().DiffHeapSnapshots(ToCpp(before), ToCpp(after), sink, userData, ToCpp(error));
}

int orvane_HeapPathTo(const OrvaneHeapSnapshot* snapshot, unsigned objectId, OrvaneTextSink sink, void* userData,
                      OrvaneHeapError* error) {
    return Qel::Extensions().HeapPathTo(ToCpp(snapshot), objectId, sink, userData, ToCpp(error));
}

unsigned orvane_HeapObjectId(const OrvaneHeapSnapshot* snapshot, lua_State* L, int index) {
    return Qel::Extensions().HeapObjectId(ToCpp(snapshot), L, index);
}

int orvane_SetAllocationTracking(lua_State* L, int on, OrvaneHeapError* error) {
    return Qel::Extensions().SetAllocationTracking(L, on, ToCpp(error));
}

// The number returned is what orvane_DiffHeapSinceMark takes as its mark, so a comparison can
// start from it without an earlier snapshot handle.
unsigned orvane_MarkHeap(lua_State* L, OrvaneHeapError* error) { return Qel::Extensions().MarkHeap(L, ToCpp(error)); }

int orvane_DiffHeapSinceMark(const OrvaneHeapSnapshot* after, unsigned mark, OrvaneTextSink sink, void* userData,
                             OrvaneHeapError* error) {
    return Qel::Extensions().DiffHeapSinceMark(ToCpp(after), mark, sink, userData, ToCpp(error));
}

// orvane_StartProfile casts the options pointer, so both structs must agree in size and in the
// offsets of these fields. A change to ProfileOptions has to be made in the C header too.
static_assert(sizeof(OrvaneProfileOptions) == sizeof(Qel::ProfileOptions) &&
                  offsetof(OrvaneProfileOptions, budgetMilliseconds) ==
                      offsetof(Qel::ProfileOptions, budgetMilliseconds) &&
                  offsetof(OrvaneProfileOptions, maxSamples) == offsetof(Qel::ProfileOptions, maxSamples),
              "the C options are the C++ ones");

int orvane_StartProfile(const OrvaneProfileOptions* options) {
    // Null options stay null through the cast and are left to the extension table.
    return Qel::Extensions().StartProfile(reinterpret_cast<const Qel::ProfileOptions*>(options));
}

int orvane_StopProfile(void) { return Qel::Extensions().StopProfile(); }

int orvane_WriteProfile(const char* path) { return Qel::Extensions().WriteProfile(path); }

int orvane_TakeProfile(int format, OrvaneProfileSink sink, void* userData) {
    return Qel::Extensions().TakeProfile(format, sink, userData);
}

int orvane_SetCollectionBudget(int microseconds) { return Qel::Extensions().SetCollectionBudget(microseconds); }


int orvane_StartCoverage(const char* const* includePatterns, int includeCount,
                         const char* const* excludePatterns, int excludeCount, int countStringChunks,
                         char* message, size_t messageSize) {
    // The first field carries the struct's own size, and the rest are set by position, so their
    // order has to follow the declaration of OrvaneCoverageSettings. The struct lives only for
    // this call and holds the caller's pattern arrays by pointer, not as copies.
    const Qel::OrvaneCoverageSettings settings = {sizeof settings,   includePatterns,
                                                  includeCount,      excludePatterns,
                                                  excludeCount,      countStringChunks};
    // Written before the call, so that the buffer does not keep its earlier contents if
    // StartCoverage writes no message.
    Qel::CopyToBuffer("", TextBuffer{message, messageSize});
    return Qel::Extensions().StartCoverage(&settings, message, messageSize);
}

void orvane_StopCoverage(void) { Qel::Extensions().StopCoverage(); }

int orvane_WriteCoverage(const char* utf8Path, char* message, size_t messageSize) {
    // Set first for the same reason as in orvane_StartCoverage; the call below may then overwrite
    // it.
    Qel::CopyToBuffer("", TextBuffer{message, messageSize});
    return Qel::Extensions().WriteCoverage(utf8Path, message, messageSize);
}

}  // extern "C"
