// The profile session: the recorder, the stack walker and the sampler
// thread, the probes that ticks and the debuggers call, and the kept
// profile. Everything but the sampler thread runs on the thread that runs
// Lua; the sampler only reads an atomic flag and arms the one-shot hook.
#include "profiler/profiler.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <unordered_map>

#include "base/span_probes.h"
#include "os/os.h"
#include "os/periodic_timer.h"
#include "os/thread_cpu_clock.h"
#include "profiler/profile_writers.h"
#include "profiler/sample_arming.h"
#include "profiler/stack_walker.h"

namespace Qel {
namespace Profiler {

namespace {

// A sample taken after the script thread ran this long since it was asked
// for waited for the thread to leave code that has no hook events: a native
// function that does not call back into Lua, or one long instruction (a
// collection step, a large concatenation). Its time is charged to "[C]
// native code" under the Lua function that made the call. The thread's own
// processor time is what counts where the system keeps it: a thread that
// the system put aside meanwhile ran no native code. Elsewhere wall time
// stands for it.
constexpr std::int64_t kLateSampleNs = 100000;

struct Session {
    Session(const RecorderSettings& settings, ByteCountReader readCounts, const void* countSource)
        : recorder(settings, readCounts, countSource), walker(recorder.Data()) {}
    // A process that ends with a profile running (exit() from a script or
    // from a game that keeps its host) destroys the session with its
    // sampler still running, which must be stopped first. Where the system
    // ended every other thread before the library's destructors (Windows),
    // the join finds it finished.
    ~Session() {
        stopSampler.store(true);
        if (sampler.joinable()) sampler.join();
    }
    CRecorder recorder;
    CStackWalker walker;
    std::unordered_map<lua_State*, std::uint32_t> threadNumbers;
    lua_State* mainState = nullptr;
    // Made before the sampler thread starts: making one may take a while
    // (on Windows it loads a system DLL), and the first period must not.
    std::unique_ptr<Os::CPeriodicTimer> timer;
    std::thread sampler;
    std::atomic<bool> stopSampler{false};
    std::atomic<bool> requestPending{false};
    std::atomic<std::int64_t> requestNs{0};  // when the pending request was made
    Os::CThreadCpuClock scriptCpu;  // of the thread that started the profile, which runs Lua
    std::atomic<std::int64_t> requestCpuNs{0};  // its processor time then
    std::uint32_t nativeFrame = 0;
    bool running = false;
};

std::unique_ptr<Session> session;  // the running or the kept profile

std::uint32_t ThreadNumber(Session& s, lua_State* L) {
    if (L == s.mainState) return 0;
    const auto found = s.threadNumbers.find(L);
    if (found != s.threadNumbers.end()) return found->second;
    const std::uint32_t number = static_cast<std::uint32_t>(s.threadNumbers.size()) + 1;
    s.threadNumbers.emplace(L, number);
    return number;
}

// On the Lua thread, inside the one-shot hook. While the developer steps,
// the script runs under the step's hook events: that time is the
// debugger's, not the script's, and is not sampled.
void TakeSample(lua_State* L, lua_Debug*) {
    Session* s = session.get();
    if (s == nullptr) return;
    const std::int64_t requested = s->requestNs.load(std::memory_order_relaxed);
    s->requestPending.store(false);
    if (!s->running || !s->recorder.IsSampling() || IsAnyStepArmed()) return;
    try {
        std::uint32_t node = s->walker.Walk(L, s->recorder.SpanPrefix());
        const std::int64_t latency = s->scriptCpu.IsAvailable()
                                         ? s->scriptCpu.Nanoseconds() - s->requestCpuNs.load(std::memory_order_relaxed)
                                         : s->recorder.Now() - requested;
        // A request from before the latest span edge waited for Lua to run
        // again, not for native code.
        if (latency > kLateSampleNs && requested >= s->recorder.LastEdge())
            node = s->recorder.Data().NodeId(node, s->nativeFrame);
        s->recorder.AddSample(node, ThreadNumber(*s, L));
    } catch (const std::exception&) {
        // Memory ran out: the sample is lost, the script goes on.
    }
}

void RunSampler(Session* s) {
    while (!s->stopSampler.load(std::memory_order_relaxed)) {
        s->timer->Wait();
        // One request at a time, so that a late sample is seen as late.
        if (!s->recorder.IsSampling() || s->requestPending.exchange(true)) continue;
        s->requestNs.store(s->recorder.Now(), std::memory_order_relaxed);
        s->requestCpuNs.store(s->scriptCpu.Nanoseconds(), std::memory_order_relaxed);
        ArmSample();
    }
}

// The label frames of spans.
std::uint32_t LabelFrame(const std::string& label) {
    return session->recorder.Data().FrameId({Frame::Kind::kSpan, label, "", 0});
}

void BeginSpan(SpanKind kind, const std::string& label) {
    if (session == nullptr || !session->running) return;
    try {
        session->recorder.BeginSpan(kind, LabelFrame(label));
    } catch (const std::exception&) {
        // Memory ran out: the span is left out, and its end closes the span
        // that holds it early; the frame's end closes the rest.
    }
}

// A tick is shown by RegisterLuaTickEx's name, or by where its function
// is defined. The function is at the top of L.
void TickBegins(lua_State* L, const char* tickName) {
    if (session == nullptr || !session->running) return;
    std::string label = "tick ";
    if (tickName != nullptr && *tickName != '\0') {
        label += tickName;
    } else {
        lua_Debug ar;
        lua_pushvalue(L, -1);
        if (lua_getinfo(L, ">S", &ar) != 0) {  /* pops the copy */
            label += DisplaySource(ar.source, ar.short_src) + ":" + std::to_string(ar.linedefined);
        } else {
            label += "?";
        }
    }
    BeginSpan(SpanKind::kTick, label);
}

void StopBegins() { BeginSpan(SpanKind::kStop, "debugger stop"); }

const SpanProbes kProbes = {TickBegins, StopBegins, SpanEnds};

std::string Lowered(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool EndsWith(const std::string& text, const char* suffix) {
    const std::size_t length = std::strlen(suffix);
    return text.size() >= length && text.compare(text.size() - length, length, suffix) == 0;
}

}  // namespace

Format FormatOfPath(const std::string& path) {
    const std::string lowered = Lowered(path);
    if (EndsWith(lowered, ".cpuprofile")) return Format::kCpuProfile;
    if (EndsWith(lowered, ".folded")) return Format::kFolded;
    if (EndsWith(lowered, ".json")) return Format::kTraceEvents;
    return Format::kUnknown;
}

bool CheckSettings(const ProfileSettings& settings, std::string& message) {
    if (settings.sampleRate < 1 || settings.sampleRate > kMaxSampleRate) {
        message = "the sample rate must be a whole number from 1 to " + std::to_string(kMaxSampleRate) + " per second";
        return false;
    }
    if (!std::isfinite(settings.budgetMilliseconds) || settings.budgetMilliseconds < 0 ||
        settings.budgetMilliseconds > kMaxBudgetMilliseconds) {
        message = "the frame budget must be a number of milliseconds above 0, at most " +
                  std::to_string(static_cast<int>(kMaxBudgetMilliseconds));
        return false;
    }
    return true;
}

Status Start(lua_State* mainState, const ProfileSettings& settings, ByteCountReader readCounts,
             const void* countSource) {
    if (session != nullptr && session->running) return Status::kAlreadyRunning;
    std::string message;
    if (mainState == nullptr || !CheckSettings(settings, message)) return Status::kBadSettings;
    const std::size_t maxSamples = settings.maxSamples != 0 ? settings.maxSamples : kDefaultMaxSamples;
    const std::size_t maxSpans = maxSamples <= SIZE_MAX / 4 ? 4 * maxSamples : SIZE_MAX;
    const RecorderSettings recorderSettings = {settings.sampleRate, settings.budgetMilliseconds, maxSamples,
                                               maxSpans};
    session.reset();
    try {
        session.reset(new Session(recorderSettings, readCounts, countSource));
        session->mainState = mainState;
        session->walker.LearnNativeNames(mainState);
        session->nativeFrame = session->recorder.Data().FrameId({Frame::Kind::kNative, "native code", "[C]", 0});
        session->running = true;
        StartSampleArming(mainState, TakeSample);
        activeSpanProbes = &kProbes;
        session->timer.reset(new Os::CPeriodicTimer(1000000000LL / settings.sampleRate));
        session->sampler = std::thread(RunSampler, session.get());
    } catch (const std::exception&) {
        activeSpanProbes = nullptr;
        StopSampleArming();
        session.reset();
        return Status::kBadSettings;
    }
    return Status::kOk;
}

Status Stop() {
    if (session == nullptr || !session->running) return Status::kNotRunning;
    session->stopSampler.store(true);
    if (session->sampler.joinable()) session->sampler.join();
    StopSampleArming();
    activeSpanProbes = nullptr;
    session->recorder.Finish();
    session->running = false;
    return Status::kOk;
}

bool IsRunning() { return session != nullptr && session->running; }

const CProfileData* CurrentData() { return session != nullptr ? &session->recorder.Data() : nullptr; }

Status Render(Format format, std::string& text) {
    if (session == nullptr) return Status::kNoProfile;
    const CProfileData& data = session->recorder.Data();
    switch (format) {
        case Format::kTraceEvents: text = WriteTraceEvents(data); return Status::kOk;
        case Format::kCpuProfile: text = WriteCpuProfile(data); return Status::kOk;
        case Format::kFolded: text = WriteFoldedStacks(data); return Status::kOk;
        case Format::kUnknown: break;
    }
    return Status::kUnknownFormat;
}

Status Write(const std::string& path, std::string& error) {
    const Format format = FormatOfPath(path);
    if (format == Format::kUnknown) {
        error = "cannot write profile " + path + ": the name must end in .json, .cpuprofile or .folded";
        return Status::kUnknownFormat;
    }
    std::string text;
    const Status rendered = Render(format, text);
    if (rendered != Status::kOk) {
        error = "cannot write profile " + path + ": no profile was recorded";
        return rendered;
    }
    std::FILE* file = Os::OpenFile(path.c_str(), "wb");
    if (file == nullptr) {
        error = "cannot write profile " + path + ": " + std::strerror(errno);
        return Status::kWriteFailed;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        error = "cannot write profile " + path + ": " + std::strerror(errno);
        return Status::kWriteFailed;
    }
    return Status::kOk;
}

void FrameBegins() { BeginSpan(SpanKind::kFrame, "frame"); }

void LoadBegins(const char* what, const char* name) {
    if (session == nullptr || !session->running) return;
    BeginSpan(SpanKind::kLoad, std::string(what) + (name != nullptr && *name != '\0' ? " " : "") + (name ? name : ""));
}

void CollectionBegins() { BeginSpan(SpanKind::kCollection, "collection"); }

void SpanEnds() {
    if (session != nullptr && session->running) session->recorder.EndSpan();
}

}  // namespace Profiler
}  // namespace Qel
