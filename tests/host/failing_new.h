// Makes every operator new of this test binary fail while a FailingNew
// lives, so that a test can show that no std::bad_alloc leaves the library.
#pragma once

namespace OrvaneTest {

class FailingNew {
public:
    FailingNew();
    ~FailingNew();
    FailingNew(const FailingNew&) = delete;
    FailingNew& operator=(const FailingNew&) = delete;
    // False where the replacement does not reach the standard library's own
    // allocations (a shared C++ runtime on Windows): the test cannot run.
    static bool Works();
};

}  // namespace OrvaneTest
