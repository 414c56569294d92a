// Process allocations that fail on request, for the allocation-failure
// sweep: while armed, the n-th allocation of the process (counted from the
// arming) fails, and with persistent every one after it too. Linked into the
// sweep's own test program only, since it replaces the process's allocator:
// malloc itself where a program can interpose it (Linux), with operator new
// made to go through it (also in the sanitizer build), else operator new
// (Windows).
#pragma once

namespace OrvaneTest {

// Arms the failure of the n-th allocation from now (n >= 1).
void FailNthProcessAllocation(long n, bool persistent);
// Disarms; returns whether the armed failure happened.
bool StopFailingProcessAllocations();

}  // namespace OrvaneTest
