// The replaceable global allocation functions, failing on demand.
#include "failing_new.h"

#include <cstdlib>
#include <new>
#include <string>

namespace {

// Replaces this binary's global operator new and delete with malloc and free. One shared flag,
// raised by the FailingNew constructor and lowered by its destructor, makes new throw
// std::bad_alloc.
bool failing = false;

}  // namespace

void* operator new(std::size_t size) {
    if (failing) throw std::bad_alloc();
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}

void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace OrvaneTest {

FailingNew::FailingNew() { failing = true; }
FailingNew::~FailingNew() { failing = false; }

bool FailingNew::Works() {
    FailingNew failure;
    try {
        // A hundred characters outgrow the usual small-string buffer, so the string must allocate.
        std::string text(100, 'x');
        return false;
    } catch (const std::bad_alloc&) {
        return true;
    }
}

}  // namespace OrvaneTest
