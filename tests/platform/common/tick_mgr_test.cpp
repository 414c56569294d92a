#include "orvane/common/tick_mgr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "host/failing_new.h"
#include "orvane/common/common_c.h"

namespace {

using Qel::CTickMgr;

// A tick that writes its name into a shared journal and then runs action.
class JournalTick : public Qel::CTick {
public:
    JournalTick(std::string name, std::vector<std::string>& journal)
        : name(std::move(name)), journal(journal) {}
    void OnTick() override {
        journal.push_back(name);
        if (action) action();
    }
    std::string name;
    std::vector<std::string>& journal;
    std::function<void()> action;
};

class TickMgrTest : public ::testing::Test {
protected:
    // Runs one Update and returns the names fired, in order, space-separated.
    std::string Update(unsigned int elapsed) {
        journal.clear();
        const unsigned int fired = manager.Update(elapsed);
        std::string names;
        for (const std::string& name : journal) names += (names.empty() ? "" : " ") + name;
        EXPECT_EQ(fired, journal.size());
        return names;
    }
    JournalTick& MakeTick(const std::string& name) {
        ticks.push_back(std::make_unique<JournalTick>(name, journal));
        return *ticks.back();
    }

    std::vector<std::string> journal;
    std::vector<std::unique_ptr<JournalTick>> ticks;  // destroyed after manager
    CTickMgr manager;
};

// The observer brackets every outer Update, fired ticks or not; an Update
// from inside a tick is not one.
TEST_F(TickMgrTest, TheUpdateObserverBracketsEachOuterUpdate) {
    struct Seen {
        std::vector<std::string>* journal;
        CTickMgr* manager;
    } seen{&journal, &manager};
    const Qel::TickUpdateObserver observer = {
        [](CTickMgr* m, void* data) {
            Seen* s = static_cast<Seen*>(data);
            s->journal->push_back(m == s->manager ? "begin" : "begin of another");
        },
        [](CTickMgr*, unsigned int fired, void* data) {
            static_cast<Seen*>(data)->journal->push_back("end " + std::to_string(fired));
        },
        &seen};
    JournalTick a("a", journal);
    a.action = [this] { EXPECT_EQ(manager.Update(10), 0u); };
    manager.AddTick(10, &a);
    Qel::SetTickUpdateObserver(&observer);
    journal.clear();
    manager.Update(5);
    manager.Update(5);
    Qel::SetTickUpdateObserver(nullptr);
    manager.Update(10);
    EXPECT_EQ(journal, (std::vector<std::string>{"begin", "end 0", "begin", "a", "end 1", "a"}));
}

TEST_F(TickMgrTest, FiresEveryIntervalAndKeepsItsPhaseAcrossFrames) {
    JournalTick& tick = MakeTick("a");
    ASSERT_TRUE(manager.AddTick(100, &tick));
    std::vector<std::uint64_t> firedAt;
    for (int frame = 0; frame < 12; ++frame) {
        if (Update(30) == "a") firedAt.push_back(manager.GetTime());
    }
    // Due at 100, 200, 300: each fires in the first frame that reaches it.
    EXPECT_EQ(firedAt, (std::vector<std::uint64_t>{120, 210, 300}));
}

TEST_F(TickMgrTest, ALongFrameFiresOnceAndDropsTheMissedPeriods) {
    JournalTick& tick = MakeTick("a");
    manager.AddTick(10, &tick);
    EXPECT_EQ(Update(5), "");
    EXPECT_EQ(Update(1000), "a");  // at 1005: one call, not a hundred
    EXPECT_EQ(Update(4), "");      // the grid goes on at 1010
    EXPECT_EQ(Update(1), "a");
    EXPECT_EQ(Update(10), "a");
}

TEST_F(TickMgrTest, DueTicksFireByDueTimeThenByAddOrder) {
    struct Case { const char* name; unsigned int interval; };
    const Case cases[] = {{"late", 50}, {"first30", 30}, {"second30", 30}, {"zero", 0}};
    for (const Case& c : cases) manager.AddTick(c.interval, &MakeTick(c.name));
    EXPECT_EQ(Update(60), "zero first30 second30 late");
    EXPECT_EQ(manager.GetRegisteredTickCount(), 4u);
}

TEST_F(TickMgrTest, IntervalZeroMeansEveryUpdate) {
    JournalTick& tick = MakeTick("a");
    manager.AddTick(0, &tick);
    EXPECT_EQ(Update(0), "a");
    EXPECT_EQ(Update(0), "a");
    EXPECT_EQ(Update(16), "a");
}

TEST_F(TickMgrTest, TicksAddedDuringAnUpdateFireFromTheNextOne) {
    JournalTick& parent = MakeTick("parent");
    JournalTick& child = MakeTick("child");
    JournalTick& lateChild = MakeTick("lateChild");
    parent.action = [&] {
        manager.AddTick(0, &child);       // due at once, but not in this Update
        manager.AddTick(10, &lateChild);  // due at the next Update's time
        parent.action = nullptr;
    };
    manager.AddTick(10, &parent);
    EXPECT_EQ(Update(10), "parent");
    EXPECT_EQ(manager.GetRegisteredTickCount(), 3u);
    EXPECT_EQ(Update(10), "child parent lateChild");
}

TEST_F(TickMgrTest, ATickMayRemoveItselfAndOthersWhileFiring) {
    JournalTick& self = MakeTick("self");
    JournalTick& remover = MakeTick("remover");
    JournalTick& notYetFired = MakeTick("notYetFired");
    JournalTick& alreadyFired = MakeTick("alreadyFired");
    JournalTick& notDue = MakeTick("notDue");
    self.action = [&] { EXPECT_TRUE(manager.RemoveTick(&self)); };
    remover.action = [&] {
        EXPECT_TRUE(manager.RemoveTick(&notYetFired));
        EXPECT_TRUE(manager.RemoveTick(&alreadyFired));
        EXPECT_TRUE(manager.RemoveTick(&notDue));
        remover.action = nullptr;
    };
    manager.AddTick(10, &alreadyFired);
    manager.AddTick(10, &self);
    manager.AddTick(10, &remover);
    manager.AddTick(10, &notYetFired);
    manager.AddTick(500, &notDue);
    EXPECT_EQ(Update(10), "alreadyFired self remover");
    EXPECT_EQ(manager.GetRegisteredTickCount(), 1u);
    EXPECT_EQ(Update(500), "remover");
    EXPECT_FALSE(manager.RemoveTick(&self));  // not registered any more
}

// Removes and destroys itself from OnTick, the way script ticks end.
class SelfDestroyingTick : public Qel::CTick {
public:
    SelfDestroyingTick(CTickMgr& manager, std::vector<std::string>& journal)
        : manager(manager), journal(journal) {}
    void OnTick() override {
        journal.push_back("selfDestroying");
        manager.RemoveTick(this);
        delete this;
    }
    CTickMgr& manager;
    std::vector<std::string>& journal;
};

TEST_F(TickMgrTest, ATickMayDestroyItselfOrAnotherDueTick) {
    auto* doomed = new JournalTick("doomed", journal);
    auto* selfDestroying = new SelfDestroyingTick(manager, journal);
    JournalTick& destroyer = MakeTick("destroyer");
    destroyer.action = [&] {
        delete doomed;  // still registered: its destructor removes it
        destroyer.action = nullptr;
    };
    manager.AddTick(5, selfDestroying);
    manager.AddTick(5, &destroyer);
    manager.AddTick(5, doomed);
    EXPECT_EQ(Update(5), "selfDestroying destroyer");
    EXPECT_EQ(manager.GetRegisteredTickCount(), 1u);
    EXPECT_EQ(Update(5), "destroyer");
}

TEST_F(TickMgrTest, AddingARegisteredTickAgainRestartsIt) {
    JournalTick& tick = MakeTick("a");
    manager.AddTick(100, &tick);
    EXPECT_EQ(Update(50), "");
    manager.AddTick(10, &tick);
    EXPECT_EQ(manager.GetRegisteredTickCount(), 1u);
    EXPECT_EQ(Update(9), "");
    EXPECT_EQ(Update(1), "a");

    // Added again from its own OnTick: one call now, the new interval after.
    tick.action = [&] {
        manager.AddTick(3, &tick);
        tick.action = nullptr;
    };
    EXPECT_EQ(Update(10), "a");
    EXPECT_EQ(Update(3), "a");
    EXPECT_EQ(manager.GetRegisteredTickCount(), 1u);
}

TEST_F(TickMgrTest, ATickDestroyedWhileRegisteredIsRemoved) {
    {
        JournalTick scoped("scoped", journal);
        manager.AddTick(1, &scoped);
        EXPECT_EQ(manager.GetRegisteredTickCount(), 1u);
    }
    EXPECT_EQ(manager.GetRegisteredTickCount(), 0u);
    EXPECT_EQ(Update(10), "");
}

TEST_F(TickMgrTest, UpdateCalledFromATickDoesNothing) {
    JournalTick& tick = MakeTick("a");
    tick.action = [&] { EXPECT_EQ(manager.Update(1000), 0u); };
    manager.AddTick(10, &tick);
    EXPECT_EQ(Update(10), "a");
    EXPECT_EQ(manager.GetTime(), 10u);
}

TEST_F(TickMgrTest, NullAndUnregisteredTicksAreRefused) {
    JournalTick& tick = MakeTick("a");
    EXPECT_FALSE(manager.AddTick(10, nullptr));
    EXPECT_FALSE(manager.RemoveTick(nullptr));
    EXPECT_FALSE(manager.RemoveTick(&tick));
    EXPECT_EQ(manager.GetRegisteredTickCount(), 0u);
}

TEST_F(TickMgrTest, TheLargestIntervalDoesNotWrap) {
    JournalTick& tick = MakeTick("a");
    manager.AddTick(4294967295u, &tick);
    EXPECT_EQ(Update(4294967294u), "");
    EXPECT_EQ(Update(1), "a");
    EXPECT_EQ(Update(4294967294u), "");
    EXPECT_EQ(Update(1), "a");
}

TEST_F(TickMgrTest, ATickMovesToTheManagerItWasAddedToLast) {
    JournalTick& tick = MakeTick("a");
    CTickMgr other;
    other.AddTick(10, &tick);
    manager.AddTick(10, &tick);
    EXPECT_EQ(other.GetRegisteredTickCount(), 0u);
    EXPECT_EQ(other.Update(10), 0u);
    EXPECT_EQ(Update(10), "a");
}

// A tick that outlives its manager must forget it. To see that without a
// sanitizer, a second manager is built where the first one was: a tick still
// pointing there would take the new manager for its own and remove the
// new manager's tick in its place.
TEST(TickMgrLifetimeTest, AManagerDestroyedFirstLeavesItsTicksUnregistered) {
    std::vector<std::string> journal;
    JournalTick orphan("orphan", journal);
    JournalTick resident("resident", journal);
    alignas(CTickMgr) unsigned char storage[sizeof(CTickMgr)];
    CTickMgr* first = new (storage) CTickMgr;
    first->AddTick(10, &orphan);
    first->~CTickMgr();

    CTickMgr* second = new (storage) CTickMgr;
    second->AddTick(10, &resident);
    EXPECT_FALSE(second->RemoveTick(&orphan));
    EXPECT_EQ(second->GetRegisteredTickCount(), 1u);
    EXPECT_EQ(second->Update(10), 1u);
    EXPECT_EQ(journal, std::vector<std::string>{"resident"});

    // Registering the orphan elsewhere must not reach into the manager at
    // its old address either.
    CTickMgr other;
    EXPECT_TRUE(other.AddTick(5, &orphan));
    EXPECT_EQ(second->GetRegisteredTickCount(), 1u);
    second->~CTickMgr();
}

TEST(TickMgrLifetimeTest, GetTickMgrIsOneObjectForTheProcess) {
    ASSERT_NE(GetTickMgr(), nullptr);
    EXPECT_EQ(GetTickMgr(), GetTickMgr());
}

// The first call builds the manager; with no memory to be had it must still
// return it rather than throw out of the library (the C interface's
// Qel_UpdateTicks is the first caller in a host built with another compiler).
TEST(TickMgrLifetimeTest, TheFirstCallNeedsNoMemory) {
    if (!OrvaneTest::FailingNew::Works()) GTEST_SKIP() << "the C++ runtime's allocations cannot be failed here";
    EXPECT_EXIT(
        {
            bool built = false;
            {
                OrvaneTest::FailingNew failure;  // ends before exit, which may allocate
                built = GetTickMgr() != nullptr && Qel_UpdateTicks(0) == 0;
            }
            std::exit(built ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// Random adds, removes and updates against a direct model of the schedule:
// the heap must fire the same ticks in the same order.
TEST_F(TickMgrTest, MatchesAStraightforwardModelOfTheSchedule) {
    struct ModelTick { bool registered = false; std::uint64_t due = 0, order = 0; unsigned int interval = 0; };
    const int tickCount = 64;
    std::vector<ModelTick> model(tickCount);
    for (int i = 0; i < tickCount; ++i) MakeTick(std::to_string(i));
    std::mt19937 random(12345);
    std::uint64_t modelNow = 0, nextOrder = 0;
    for (int step = 0; step < 4000; ++step) {
        const int which = static_cast<int>(random() % tickCount);
        const unsigned int roll = random() % 10;
        if (roll < 3) {
            const unsigned int interval = random() % 50;
            manager.AddTick(interval, ticks[which].get());
            model[which] = {true, modelNow + interval, nextOrder++, interval};
        } else if (roll < 5) {
            EXPECT_EQ(manager.RemoveTick(ticks[which].get()), model[which].registered);
            model[which].registered = false;
        } else {
            const unsigned int elapsed = random() % 20;
            modelNow += elapsed;
            std::vector<int> due;
            for (int i = 0; i < tickCount; ++i) {
                if (model[i].registered && model[i].due <= modelNow) due.push_back(i);
            }
            std::sort(due.begin(), due.end(), [&](int a, int b) {
                return model[a].due != model[b].due ? model[a].due < model[b].due
                                                    : model[a].order < model[b].order;
            });
            std::string expected;
            for (int i : due) {
                expected += (expected.empty() ? "" : " ") + std::to_string(i);
                ModelTick& t = model[i];
                t.due = t.interval == 0 ? modelNow
                                        : t.due + ((modelNow - t.due) / t.interval + 1) * t.interval;
            }
            ASSERT_EQ(Update(elapsed), expected) << "step " << step;
        }
    }
    std::size_t registered = 0;
    for (const ModelTick& t : model) registered += t.registered ? 1 : 0;
    EXPECT_EQ(manager.GetRegisteredTickCount(), registered);
}

}  // namespace
