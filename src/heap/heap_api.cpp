// The heap operations behind the extension table and the Lua module. Every
// failure becomes an OrvaneHeapError; nothing throws out of here.
#include "heap/heap_api.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "heap/allocation_tracker.h"
#include "heap/heap_labels.h"
#include "heap/heap_report.h"
#include "heap/heap_snapshot.h"
#include "heap/heap_walk.h"
#include "heap/heapsnapshot_writer.h"
#include "heap/object_ids.h"
#include "lua/lua_objects.h"
#include "orvane/common/alloc_policy.h"

namespace Qel {

// Takes, keeps, describes and compares heap snapshots, and turns each failure into a status and a
// message through Fail. TakeSnapshot fills a snapshot in a fixed row of steps, and the text
// operations then read it without changing it. The Extension functions wrap these operations for
// callers that hold an opaque handle: they build the text in a local string and hand it to a sink.
// Shared state is the pair of kept snapshots of one VM and the tracker's generation, which a
// snapshot or a mark moves on. VmClosing has to run while the VM still exists, since it asks for
// its global state.
struct OrvaneHeapSnapshot : Heap::CHeapSnapshot {
    using CHeapSnapshot::CHeapSnapshot;
};

namespace Heap {

namespace {

// Owns up to two snapshots, both of the VM whose global state is at vm. That address is only
// compared here, never read through.
struct KeptSnapshots {
    const void* vm = nullptr;
    CHeapSnapshot* newest = nullptr;
    CHeapSnapshot* previous = nullptr;
};
KeptSnapshots kept;

// The conversion to the base keeps null as null, so the null checks can stay in the operations
// that the wrappers call.
const CHeapSnapshot* Inner(const OrvaneHeapSnapshot* snapshot) { return snapshot; }

// Copies the tracking records into the snapshot, their sites as its texts.
bool CopyAllocations(CHeapSnapshot& snapshot) {
    const std::uint32_t count = AllocationRecordCount();
    if (!snapshot.allocations.Reserve(count + 1)) return false;
    // Entry 0 stands for a block that was not recorded, so the tracker's record numbers index this
    // array unchanged: 3 records make 4 entries.
    snapshot.allocations.Push(AllocationRecord{0, 0});
    for (std::uint32_t record = 1; record <= count; ++record) {
        std::uint32_t site = 0;
        if (!snapshot.texts.Intern(AllocationSiteText(record), site)) return false;
        snapshot.allocations.Push(AllocationRecord{site, AllocationGeneration(record)});
    }
    return true;
}

// The text belongs to the caller's local string, so a sink has to copy what it wants to keep
// beyond the call. Without a sink the text is dropped and the operation still counts as done.
void Feed(const std::string& text, OrvaneTextSink sink, void* userData) {
    if (sink != nullptr) sink(text.data(), text.size(), userData);
}

// Runs a text operation; memory that runs out while the text grows is a
// kHeapOutOfMemory like any other.
template <typename Make>
int MakeText(std::string& text, OrvaneHeapError* error, Make&& make) {
    try {
        return make();
    } catch (const std::bad_alloc&) {
        // Drops a half-written text, along with whatever the string held before the operation.
        text.clear();
        return Fail(error, kHeapOutOfMemory, "not enough memory for the heap report");
    }
}

}  // namespace

// Returns the status it was given, so that a caller can report and return in one statement. A null
// error loses only the message.
int Fail(OrvaneHeapError* error, int status, const char* format, ...) {
    if (error != nullptr) {
        error->status = status;
        std::va_list arguments;
        va_start(arguments, format);
        // Cuts a message that is too long for the array and still ends it with a null character.
        std::vsnprintf(error->message, sizeof error->message, format, arguments);
        va_end(arguments);
    }
    return status;
}

// The caller owns the result and gives it back through FreeSnapshot or hands it to KeepSnapshot.
// On null the error holds the reason, and whatever had been built is freed.
CHeapSnapshot* TakeSnapshot(lua_State* L, std::size_t memoryLimit, OrvaneHeapError* error) {
    if (L == nullptr) {
        Fail(error, kHeapBadArgument, "no Lua state to take a heap snapshot of");
        return nullptr;
    }
    const char* reason = nullptr;
    // The walk depends on the layout of Lua's objects, so this has to pass before any of them is
    // read.
    if (!LuaObjects::LuaObjectsReadable(L, &reason)) {
        Fail(error, kHeapUnavailable, "heap snapshots are not available: this Lua's objects differ from Lua 5.1.5's (%s)",
             reason != nullptr ? reason : "unknown");
        return nullptr;
    }
    void* storage = StdAllocPolicy::allocateBytes(sizeof(OrvaneHeapSnapshot), nullptr, nullptr, 0, nullptr);
    if (storage == nullptr) {
        Fail(error, kHeapOutOfMemory, "not enough memory for a heap snapshot");
        return nullptr;
    }
    OrvaneHeapSnapshot* snapshot = new (storage) OrvaneHeapSnapshot(memoryLimit);
    snapshot->tracked = IsTrackingAllocations(L);
    if (!snapshot->tracked) snapshot->trackingStopped = TrackingStopReason();
    // Read before AdvanceGeneration below, so that the snapshot carries the generation that ends
    // with it: if that is 4, blocks allocated afterwards are recorded with 5.
    snapshot->generation = CurrentGeneration();
    bool taken = false;
    try {  // a label's text may throw
        // The row stops at the first step that fails, and whichever it was, the failure is
        // reported as memory running out.
        taken = WalkHeap(L, *snapshot) && CopyAllocations(*snapshot) && AssignObjectIds(L, *snapshot) &&
                LabelNodes(*snapshot);
    } catch (const std::bad_alloc&) {
        taken = false;
    }
    snapshot->walkPeakBytes = snapshot->budget.Peak();
    if (!taken) {
        // Taken before FreeSnapshot, because the budget is part of the snapshot and goes with it.
        const unsigned long long held = snapshot->budget.Peak();
        FreeSnapshot(snapshot);
        if (memoryLimit != 0)
            Fail(error, kHeapOutOfMemory,
                 "not enough memory for the heap snapshot (it had taken %llu bytes of its limit of %llu bytes; all of it is freed)",
                 held, static_cast<unsigned long long>(memoryLimit));
        else
            Fail(error, kHeapOutOfMemory, "not enough memory for the heap snapshot (it had taken %llu bytes; all of it is freed)",
                 held);
        return nullptr;
    }
    // What is reachable is a part of what the VM holds, so a larger sum means the walk's count
    // cannot be right, and the snapshot is refused instead of returned.
    if (snapshot->reachableBytes > snapshot->vmBytes) {
        FreeSnapshot(snapshot);
        Fail(error, kHeapUnavailable, "the heap walk counted more bytes than the VM holds");
        return nullptr;
    }
    // Reached only on success: a failed snapshot leaves the generation as it was.
    AdvanceGeneration();
    return snapshot;
}

void FreeSnapshot(CHeapSnapshot* snapshot) {
    if (snapshot == nullptr) return;
    // The cast holds because TakeSnapshot constructs each snapshot as an OrvaneHeapSnapshot. The
    // object was placed in raw bytes, so it is destroyed by hand and the bytes are released
    // separately.
    OrvaneHeapSnapshot* handle = static_cast<OrvaneHeapSnapshot*>(snapshot);
    handle->~OrvaneHeapSnapshot();
    StdAllocPolicy::deallocateBytes(handle);
}

int WriteSnapshot(const CHeapSnapshot* snapshot, const char* path, OrvaneHeapError* error) {
    if (snapshot == nullptr || path == nullptr) return Fail(error, kHeapBadArgument, "no heap snapshot or no file name");
    std::string reason;
    try {
        // The reason goes through "%s" so that a percent sign in it, from a file name for
        // instance, is not read as a format.
        if (!WriteHeapSnapshotFile(*snapshot, path, reason)) return Fail(error, kHeapCannotWrite, "%s", reason.c_str());
    } catch (const std::bad_alloc&) {
        return Fail(error, kHeapOutOfMemory, "not enough memory to write the heap snapshot");
    }
    return kHeapOk;
}

int SummaryText(const CHeapSnapshot* snapshot, std::string& text, OrvaneHeapError* error) {
    if (snapshot == nullptr) return Fail(error, kHeapBadArgument, "no heap snapshot");
    return MakeText(text, error, [&] {
        WriteSummary(*snapshot, text);
        return static_cast<int>(kHeapOk);
    });
}

int DiffText(const CHeapSnapshot* before, const CHeapSnapshot* after, std::string& text, OrvaneHeapError* error) {
    if (before == nullptr || after == nullptr) return Fail(error, kHeapBadArgument, "a heap diff needs two snapshots");
    return MakeText(text, error, [&] {
        // WriteDiff leaves its reason here when it refuses, so the result goes to a string of its
        // own and the caller's text gets only a finished diff.
        std::string out;
        if (!WriteDiff(*before, *after, out)) return Fail(error, kHeapDifferentVms, "cannot compare: %s", out.c_str());
        text += out;
        // The cast gives this return the same type as Fail's int; a lambda's deduced return type
        // has to agree in all its returns.
        return static_cast<int>(kHeapOk);
    });
}

// The mark is a generation number as Mark returned it, so a single snapshot is enough for the
// comparison.
int DiffSinceMarkText(const CHeapSnapshot* after, unsigned mark, std::string& text, OrvaneHeapError* error) {
    if (after == nullptr) return Fail(error, kHeapBadArgument, "no heap snapshot");
    return MakeText(text, error, [&] {
        std::string out;
        if (!WriteDiffSinceMark(*after, mark, out)) return Fail(error, kHeapNotTracking, "cannot compare: %s", out.c_str());
        text += out;
        return static_cast<int>(kHeapOk);
    });
}

int PathText(const CHeapSnapshot* snapshot, unsigned objectId, std::string& text, OrvaneHeapError* error) {
    if (snapshot == nullptr) return Fail(error, kHeapBadArgument, "no heap snapshot");
    const std::uint32_t node = snapshot->FindId(objectId);
    // kNoEdge doubles as the answer for a node that was not found, here and in ObjectIdOf.
    if (node == kNoEdge)
        return Fail(error, kHeapUnknownObject, "heap snapshot %u has no object @%u", snapshot->sequence, objectId);
    return MakeText(text, error, [&] {
        text += PathTo(*snapshot, node);
        return static_cast<int>(kHeapOk);
    });
}

int SetTracking(lua_State* L, bool on, OrvaneHeapError* error) {
    if (L == nullptr) return Fail(error, kHeapBadArgument, "no Lua state");
    if (!on) {
        // Only tracking of this VM is stopped. Asking for off while another VM is tracked, or
        // none, succeeds and changes nothing.
        if (IsTrackingAllocations(L)) StopAllocationTracking();
        return kHeapOk;
    }
    const char* reason = nullptr;
    if (!StartAllocationTracking(L, reason))
        return Fail(error, kHeapUnavailable, "allocation tracking cannot start: %s", reason);
    return kHeapOk;
}

unsigned Mark(lua_State* L, OrvaneHeapError* error) {
    if (!IsTrackingAllocations(L)) {
        Fail(error, kHeapNotTracking, "a mark needs allocation tracking on");
        return 0;
    }
    // Advancing first makes the returned number the first generation after the mark: at 3 it moves
    // to 4 and returns 4, so older blocks have 3 or less. 0 is left to mean failure.
    AdvanceGeneration();
    return CurrentGeneration();
}

// Takes over the snapshot, which the caller must not free afterwards. After keeping A, B and C in
// turn, C is the newest, B the previous one, and A is freed.
void KeepSnapshot(lua_State* L, CHeapSnapshot* snapshot) {
    const void* vm = LuaObjects::GlobalOf(L);
    if (kept.vm != vm) {  // snapshots of a VM gone
        FreeSnapshot(kept.newest);
        FreeSnapshot(kept.previous);
        kept = KeptSnapshots{};
    }
    kept.vm = vm;
    FreeSnapshot(kept.previous);
    kept.previous = kept.newest;
    kept.newest = snapshot;
}

// Age 0 asks for the newest, any other age for the one before it, which is null until two have
// been kept. The snapshot stays owned here, and later calls of KeepSnapshot free it.
const CHeapSnapshot* KeptSnapshot(lua_State* L, int age) {
    if (kept.vm != LuaObjects::GlobalOf(L)) return nullptr;
    return age == 0 ? kept.newest : kept.previous;
}

bool TakeForIde(lua_State* L, const std::string& path, bool compare, std::string& text, std::string& error) {
    OrvaneHeapError failure = {};
    try {
        // Checked before the walk, so that a refusal costs no snapshot and does not move the
        // generation on.
        if (compare && KeptSnapshot(L, 0) == nullptr) {
            error = "no earlier heap snapshot to compare with: take one first";
            return false;
        }
        CHeapSnapshot* snapshot = TakeSnapshot(L, 0, &failure);
        if (snapshot == nullptr) {
            error = failure.message;
            return false;
        }
        // From here the snapshot is kept even if its text or file fails, and the one that was
        // newest has become age 1, which the comparison below reads.
        KeepSnapshot(L, snapshot);
        const int status = compare ? DiffText(KeptSnapshot(L, 1), snapshot, text, &failure)
                                   : SummaryText(snapshot, text, &failure);
        if (status == kHeapOk && !path.empty()) WriteSnapshot(snapshot, path.c_str(), &failure);
        // Covers both the text and the file, as Fail sets failure in either case. It relies on the
        // zeroed status it started with being equal to kHeapOk.
        if (failure.status != kHeapOk) {
            error = failure.message;
            return false;
        }
        return true;
    } catch (const std::bad_alloc&) {
        error = "not enough memory for the heap snapshot";
        return false;
    }
}

void VmClosing(lua_State* L) {
    if (IsTrackingAllocations(L)) StopAllocationTracking();
    // Object ids and kept snapshots are tied to the global state's address. A later VM may be
    // given the same address and would then be taken for this one, so both are dropped here.
    ForgetObjectIds(LuaObjects::GlobalOf(L));
    if (kept.vm == LuaObjects::GlobalOf(L) || kept.vm == nullptr) {
        FreeSnapshot(kept.newest);
        FreeSnapshot(kept.previous);
        kept = KeptSnapshots{};
    }
}

// The handle belongs to the caller, not to the kept pair, and is released with
// ExtensionFreeHeapSnapshot.
OrvaneHeapSnapshot* ExtensionTakeHeapSnapshot(lua_State* L, std::size_t memoryLimit, OrvaneHeapError* error) {
    return static_cast<OrvaneHeapSnapshot*>(TakeSnapshot(L, memoryLimit, error));
}

void ExtensionFreeHeapSnapshot(OrvaneHeapSnapshot* snapshot) { FreeSnapshot(snapshot); }

int ExtensionGetHeapSnapshotInfo(const OrvaneHeapSnapshot* snapshot, OrvaneHeapSnapshotInfo* info) {
    // The caller sets structSize beforehand. A struct smaller than the one known here is refused,
    // since filling it would write past its end; a larger one is accepted and its extra fields are
    // left alone.
    if (snapshot == nullptr || info == nullptr || info->structSize < sizeof(OrvaneHeapSnapshotInfo))
        return kHeapBadArgument;
    std::size_t objects = 0;
    // The root and the VM's internal nodes are in the graph but are not counted as objects.
    for (const HeapNode& node : snapshot->nodes)
        objects += node.type != ObjectType::kRoot && node.type != ObjectType::kVmInternal ? 1 : 0;
    info->objectCount = objects;
    info->objectBytes = snapshot->reachableBytes;
    info->vmBytes = snapshot->vmBytes;
    info->snapshotBytes = snapshot->MemoryBytes();
    info->sequence = snapshot->sequence;
    info->tracked = snapshot->tracked ? 1 : 0;
    return kHeapOk;
}

int ExtensionWriteHeapSnapshot(const OrvaneHeapSnapshot* snapshot, const char* path, OrvaneHeapError* error) {
    return WriteSnapshot(Inner(snapshot), path, error);
}

// The sink is called once with the whole text, and not at all when the operation fails, so it
// never sees part of a report. The diffs and the path below work the same way.
int ExtensionDescribeHeapSnapshot(const OrvaneHeapSnapshot* snapshot, OrvaneTextSink sink, void* userData,
                                  OrvaneHeapError* error) {
    std::string text;
    const int status = SummaryText(Inner(snapshot), text, error);
    if (status == kHeapOk) Feed(text, sink, userData);
    return status;
}

int ExtensionDiffHeapSnapshots(const OrvaneHeapSnapshot* before, const OrvaneHeapSnapshot* after,
                               OrvaneTextSink sink, void* userData, OrvaneHeapError* error) {
    std::string text;
    const int status = DiffText(Inner(before), Inner(after), text, error);
    if (status == kHeapOk) Feed(text, sink, userData);
    return status;
}

int ExtensionHeapPathTo(const OrvaneHeapSnapshot* snapshot, unsigned objectId, OrvaneTextSink sink,
                        void* userData, OrvaneHeapError* error) {
    std::string text;
    const int status = PathText(Inner(snapshot), objectId, text, error);
    if (status == kHeapOk) Feed(text, sink, userData);
    return status;
}

// The address a value names in the VM: strings and userdata are reached
// through their contents, which follow their headers.
unsigned ObjectIdOf(const CHeapSnapshot* snapshot, lua_State* L, int index) {
    if (snapshot == nullptr || L == nullptr) return 0;
    const void* address = nullptr;
    // The type is tested first because lua_tostring would turn a number on the stack into a
    // string. Light userdata has a type of its own and falls to the default, as it has no header
    // to step back over.
    switch (lua_type(L, index)) {
        case LUA_TTABLE:
        case LUA_TFUNCTION:
        case LUA_TTHREAD: address = lua_topointer(L, index); break;
        case LUA_TUSERDATA:
            address = static_cast<const char*>(lua_touserdata(L, index)) - sizeof(LuaObjects::Udata);
            break;
        case LUA_TSTRING:
            address = lua_tostring(L, index) - sizeof(LuaObjects::TString);
            break;
        default: return 0;
    }
    const std::uint32_t node = snapshot->FindAddress(address);
    // An object the snapshot does not hold, such as one made after it was taken at a new address,
    // gives 0, the same as a value that is no heap object.
    return node == kNoEdge ? 0 : snapshot->nodes[node].id;
}

unsigned ExtensionHeapObjectId(const OrvaneHeapSnapshot* snapshot, lua_State* L, int index) {
    return ObjectIdOf(Inner(snapshot), L, index);
}

int ExtensionSetAllocationTracking(lua_State* L, int on, OrvaneHeapError* error) {
    return SetTracking(L, on != 0, error);
}

unsigned ExtensionMarkHeap(lua_State* L, OrvaneHeapError* error) { return Mark(L, error); }

int ExtensionDiffHeapSinceMark(const OrvaneHeapSnapshot* after, unsigned mark, OrvaneTextSink sink,
                               void* userData, OrvaneHeapError* error) {
    std::string text;
    const int status = DiffSinceMarkText(Inner(after), mark, text, error);
    if (status == kHeapOk) Feed(text, sink, userData);
    return status;
}

}  // namespace Heap
}  // namespace Qel
