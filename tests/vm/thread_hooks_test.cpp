// One hook per thread, shared: an owner alone is plain lua_sethook, an
// observer hears every thread beside the owner, and interrupts asked for
// from another OS thread reach the thread that runs Lua, whatever resumed
// it, and give back the hook its owner wants, losing no event on the way.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

extern "C" {
#include <lauxlib.h>
}

#include "support/host_fixture.h"
#include "vm/vm_threads.h"

namespace {

constexpr int kFullMask = LUA_MASKCALL | LUA_MASKRET | LUA_MASKLINE;

// What the test's owner and observer heard, per event kind.
struct Heard {
    std::map<int, int> owner;
    std::map<int, int> observer;
};
Heard heard;

// The test's owner: the mask it last gave each thread (full unless said
// otherwise). With toggling, each call event on the main thread flips the
// main thread between the full mask and calls and returns only.
std::map<lua_State*, int> ownerMasks;
lua_State* toggledThread = nullptr;

int OwnerMaskFor(lua_State* L, void*) {
    const auto found = ownerMasks.find(L);
    return found != ownerMasks.end() ? found->second : kFullMask;
}

void OwnerHook(lua_State* L, lua_Debug* ar) {
    if (ar->event == LUA_HOOKCOUNT) return Qel::ServeInterrupts(L, ar);
    ++heard.owner[ar->event];
    if (L == toggledThread && ar->event == LUA_HOOKCALL) {
        ownerMasks[L] = OwnerMaskFor(L, nullptr) == kFullMask ? LUA_MASKCALL | LUA_MASKRET : kFullMask;
        Qel::SetThreadHook(L, OwnerHook, ownerMasks[L]);
    }
}

// A resumed thread gets the mask the owner keeps for it.
void OwnerSwitch(lua_State*, lua_State* to, bool, void*) {
    Qel::SetThreadHook(to, OwnerHook, OwnerMaskFor(to, nullptr));
}

const Qel::HookOwner kOwner = {OwnerHook, OwnerMaskFor, OwnerSwitch, nullptr};

void ObserverHook(lua_State*, lua_Debug* ar) { ++heard.observer[ar->event]; }
const Qel::HookObserver kLineObserver = {ObserverHook, LUA_MASKLINE};

class ThreadHooksTest : public OrvaneTest::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        heard = Heard();
        ownerMasks.clear();
        toggledThread = nullptr;
    }
    void TearDown() override {
        Qel::SetHookObserver(L, nullptr);
        Qel::RemoveHookOwner(&kOwner);
        for (int slot : slots) Qel::RemoveInterrupt(slot);
        HostTest::TearDown();
    }
    int AddInterrupt(Qel::InterruptWork work) {
        const int slot = Qel::AddInterrupt(work, this);
        slots.push_back(slot);
        return slot;
    }
    std::vector<int> slots;
};

int HasHook(lua_State* L) {
    lua_pushboolean(L, lua_gethook(lua_tothread(L, 1)) != nullptr);
    return 1;
}

TEST_F(ThreadHooksTest, AnOwnerAloneInstallsItsOwnHookAndNothingElseIsInstalled) {
    lua_register(L, "has_hook", HasHook);
    EXPECT_EQ(lua_gethook(L), nullptr);
    EXPECT_EQ(Eval("has_hook(coroutine.create(function() end))"), "false");

    Qel::AddHookOwner(&kOwner);
    EXPECT_EQ(Qel::CurrentHookOwner(), &kOwner);
    Qel::SetThreadHook(L, OwnerHook, LUA_MASKCALL);
    EXPECT_EQ(lua_gethook(L), OwnerHook);
    EXPECT_EQ(lua_gethookmask(L), LUA_MASKCALL);
    EXPECT_EQ(lua_gethookcount(L), 0);
    EXPECT_EQ(Qel::ThreadHookMask(L, OwnerHook), LUA_MASKCALL);
    EXPECT_EQ(Qel::ThreadHookMask(L, ObserverHook), 0);
    Qel::SetThreadHook(L, OwnerHook, 0);
    EXPECT_EQ(lua_gethook(L), nullptr);
    Qel::RemoveHookOwner(&kOwner);
    EXPECT_EQ(Qel::CurrentHookOwner(), nullptr);
}

TEST_F(ThreadHooksTest, AnObserverHearsEveryThreadBesideTheOwner) {
    // Made before the observer, resumed by the host from C.
    lua_State* fromC = lua_newthread(L);
    const int fromCRef = luaL_ref(L, LUA_REGISTRYINDEX);
    ASSERT_EQ(luaL_loadstring(fromC, "local a = 1\nlocal b = 2"), 0);

    ownerMasks[L] = LUA_MASKCALL;
    Qel::AddHookOwner(&kOwner);
    ASSERT_TRUE(Qel::SetHookObserver(L, &kLineObserver));
    EXPECT_EQ(Qel::ThreadHookMask(L, OwnerHook), LUA_MASKCALL);
    ASSERT_EQ(lua_resume(fromC, 0), 0);
    EXPECT_EQ(heard.observer[LUA_HOOKLINE], 2);
    EXPECT_EQ(heard.owner[LUA_HOOKCALL], 1);  // the thread's chunk

    heard = Heard();
    ASSERT_EQ(RunLua("local function f() end\n"                                   // 1
                     "f()\n"                                                      // 2
                     "local co = coroutine.create(function() local x = 1 end)\n"  // 3
                     "coroutine.resume(co)"),                                     // 4
              "");
    EXPECT_EQ(heard.observer[LUA_HOOKLINE], 6);  // lines 1 to 4, the body of f, the coroutine's
    EXPECT_EQ(heard.observer.count(LUA_HOOKCALL), 0u);
    EXPECT_EQ(heard.owner[LUA_HOOKLINE], 1);  // the coroutine's line: full mask
    EXPECT_GE(heard.owner[LUA_HOOKCALL], 4);         // chunk, f, create, resume, ...

    ASSERT_TRUE(Qel::SetHookObserver(L, nullptr));
    EXPECT_EQ(lua_gethook(L), OwnerHook);
    EXPECT_EQ(lua_gethookmask(L), LUA_MASKCALL);
    EXPECT_EQ(lua_gethook(fromC), OwnerHook);  // the owner's wish for it: full
    luaL_unref(L, LUA_REGISTRYINDEX, fromCRef);
}

// ---- interrupts ------------------------------------------------------------

std::atomic<lua_State*> loopThread{nullptr};
lua_State* servedOn = nullptr;

// entered(): the loop is about to run on this thread.
int Entered(lua_State* L) {
    loopThread = L;
    return 0;
}

// Ends the loop that waits for it.
bool EndLoop(lua_State* L, lua_Debug*, void*) {
    servedOn = L;
    lua_pushboolean(L, 1);
    lua_setglobal(L, "stop");  // the key exists: nothing is allocated
    return false;
}

TEST_F(ThreadHooksTest, AnInterruptReachesTheThreadThatLoopsWhateverResumedIt) {
    lua_register(L, "entered", Entered);
    const int slot = AddInterrupt(EndLoop);
    ASSERT_GE(slot, 0);
    ASSERT_EQ(RunLua("local function spin() entered() while not stop do end end\n"
                     "cachedResume = coroutine.resume\n"
                     "cachedWrapped = coroutine.wrap(spin)\n"
                     "spinning = spin"),
              "");
    const char* const placements[] = {
        "entered() while not stop do end",
        "spinning()",
        "cachedResume(coroutine.create(spinning))",
        "cachedWrapped()",
        "coroutine.wrap(function() coroutine.resume(coroutine.create(spinning)) end)()",
    };
    for (const char* placement : placements) {
        SCOPED_TRACE(placement);
        loopThread = nullptr;
        servedOn = nullptr;
        ASSERT_EQ(RunLua("stop = false"), "");
        std::thread requester([slot] {
            while (loopThread.load() == nullptr) std::this_thread::yield();
            Qel::RequestInterrupt(slot);
        });
        EXPECT_EQ(RunLua(placement), "");
        requester.join();
        EXPECT_EQ(servedOn, loopThread.load());
        EXPECT_EQ(lua_gethook(loopThread.load()), nullptr);  // no owner, no observer: none
        EXPECT_EQ(lua_gethook(L), nullptr);
    }
}

std::atomic<int> samples{0};
bool CountSample(lua_State*, lua_Debug*, void*) {
    ++samples;
    return false;
}

// Calls, tail calls, returns, errors, coroutines resumed and wrapped.
const char* const kBusyScript =
    "local function leaf(x) return x + 1 end\n"
    "local function tail(x) return leaf(x) end\n"
    "local gen = coroutine.wrap(function() while true do coroutine.yield(leaf(1)) end end)\n"
    "local total = 0\n"
    "for i = 1, 4000 do\n"
    "  total = total + tail(i) + gen()\n"
    "  local co = coroutine.create(function(a) local b = coroutine.yield(a) return b end)\n"
    "  coroutine.resume(co, i)\n"
    "  coroutine.resume(co, i)\n"
    "  pcall(error, 'x')\n"
    "  if i % 500 == 0 then collectgarbage('step') end\n"
    "end\n";

// The owner and the observer hear the same events whether or not another
// OS thread keeps interrupting; the owner changes its mask as it goes.
TEST_F(ThreadHooksTest, InterruptsLoseNoEventOfTheOwnerOrTheObserver) {
    const int slot = AddInterrupt(CountSample);
    Qel::AddHookOwner(&kOwner);
    auto run = [&](bool interrupted) {
        lua_sethook(L, nullptr, 0, 0);  // both runs start from no hook
        heard = Heard();
        ownerMasks.clear();
        toggledThread = L;
        Qel::SetHookObserver(L, &kLineObserver);
        samples = 0;
        std::atomic<bool> done{false}, started{!interrupted};
        std::thread sampler([&] {
            while (interrupted && !done) {
                Qel::RequestInterrupt(slot);
                started = true;
                std::this_thread::yield();
            }
        });
        while (!started) std::this_thread::yield();
        EXPECT_EQ(RunLua(kBusyScript), "");
        done = true;
        sampler.join();
        Qel::SetHookObserver(L, nullptr);
        return heard;
    };
    const Heard quiet = run(false);
    const Heard interrupted = run(true);
    EXPECT_GT(samples.load(), 0);
    EXPECT_GT(quiet.owner.at(LUA_HOOKLINE), 0);
    EXPECT_EQ(quiet.owner, interrupted.owner);
    EXPECT_EQ(quiet.observer, interrupted.observer);
}

int SamplesTaken(lua_State* L) {
    lua_pushinteger(L, samples.load());
    return 1;
}

// Threads come and go, and are collected, while interrupts keep coming.
TEST_F(ThreadHooksTest, InterruptsNeverReachAThreadThatIsGone) {
    lua_register(L, "samples_taken", SamplesTaken);
    const int slot = AddInterrupt(CountSample);
    samples = 0;
    std::atomic<bool> done{false};
    std::thread sampler([&] {
        while (!done) Qel::RequestInterrupt(slot);
    });
    EXPECT_EQ(RunLua("local i = 0\n"
                     "while i < 5000 or samples_taken() < 100 do\n"
                     "  i = i + 1\n"
                     "  local co = coroutine.create(function() coroutine.yield() end)\n"
                     "  coroutine.resume(co)\n"
                     "  coroutine.wrap(function() end)()\n"
                     "  if i % 100 == 0 then collectgarbage() end\n"
                     "end"),
              "");
    done = true;
    sampler.join();
    EXPECT_GT(samples.load(), 0);
    ASSERT_EQ(RunLua("local x = 1"), "");  // a last armed hook fires and goes
    EXPECT_EQ(lua_gethook(L), nullptr);
}

bool Unexpected(lua_State*, lua_Debug*, void*) {
    ADD_FAILURE() << "the work of a removed slot ran";
    return false;
}

TEST_F(ThreadHooksTest, ARemovedSlotsRequestDoesNothing) {
    const int slot = Qel::AddInterrupt(Unexpected, nullptr);
    ASSERT_GE(slot, 0);
    Qel::RequestInterrupt(slot);
    Qel::RemoveInterrupt(slot);
    EXPECT_EQ(RunLua("local x = 1"), "");
    EXPECT_EQ(lua_gethook(L), nullptr);
}

// ---- switches --------------------------------------------------------------

std::vector<std::tuple<lua_State*, lua_State*, bool>> switches;
void RecordSwitch(lua_State* from, lua_State* to, bool entering, void*) {
    switches.emplace_back(from, to, entering);
}
int NoMask(lua_State*, void*) { return 0; }
const Qel::HookOwner kSwitchOwner = {OwnerHook, NoMask, RecordSwitch, nullptr};

int ThreadOf(lua_State* L) {
    lua_pushlightuserdata(L, L);
    return 1;
}

TEST_F(ThreadHooksTest, TheOwnerIsToldOfEverySwitchOfATrackedResume) {
    lua_register(L, "self", ThreadOf);
    switches.clear();
    Qel::AddHookOwner(&kSwitchOwner);
    ASSERT_EQ(luaL_loadstring(L,
                              "local co = coroutine.create(function() coroutine.yield(self()) end)\n"
                              "local _, inside = coroutine.resume(co)\n"
                              "coroutine.resume(co)\n"
                              "pcall(coroutine.wrap(function() error('x') end))\n"
                              "return inside"),
              0);
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0);
    lua_State* co = static_cast<lua_State*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    Qel::RemoveHookOwner(&kSwitchOwner);
    ASSERT_EQ(switches.size(), 6u);
    EXPECT_EQ(switches[0], std::make_tuple(L, co, true));
    EXPECT_EQ(switches[1], std::make_tuple(co, L, false));  // yielded
    EXPECT_EQ(switches[2], std::make_tuple(L, co, true));
    EXPECT_EQ(switches[3], std::make_tuple(co, L, false));  // returned
    EXPECT_EQ(std::get<0>(switches[4]), L);
    EXPECT_EQ(std::get<2>(switches[5]), false);  // failed
    EXPECT_EQ(std::get<1>(switches[5]), L);
}

}  // namespace
