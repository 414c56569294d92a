// The error observer of a game's own module: this program is linked with the
// library as a game links it (on Windows with the static runtime, which gives
// each module an unwinder of its own), and its observer throws. The
// exception stays in this module: the script's call ends with its error and
// the game runs on.
#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "orvane/OrvaneExtensions.h"

namespace {

int ThrowingObserver(const Qel::ScriptError*, void* calls) {
    ++*static_cast<int*>(calls);
    throw std::runtime_error("the observer failed");
}

TEST(ErrorObserverModuleTest, AnExceptionOfTheObserverDoesNotEndTheProcess) {
    // The console that debug mode opens at the error finds no input.
#if defined(_WIN32)
    ASSERT_NE(std::freopen("NUL", "r", stdin), nullptr);
#else
    ASSERT_NE(std::freopen("/dev/null", "r", stdin), nullptr);
#endif
    Qel::IOrvane* host = GetOrvaneSingleton();
    ASSERT_NE(host, nullptr);
    int calls = 0;
    ASSERT_TRUE(Qel::SetErrorObserver(host, ThrowingObserver, &calls));
    host->DoString("error('boom')");
    host->DoString("result = { after = 42 }");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(host->GetNumber("result", "after"), 42.0);
    Qel::SetErrorObserver(host, nullptr, nullptr);
    ReleaseOrvaneSingleton();
}

}  // namespace
