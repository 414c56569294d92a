// The periodic timer on Windows: a waitable timer set to each due time,
// high-resolution where the system offers it, and with a 1 ms system timer
// period (winmm's timeBeginPeriod, loaded when the timer starts so that the
// library imports no more system DLLs) for as long as the timer lives.
#include "os/periodic_timer.h"

#include <windows.h>

#include <chrono>

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace Qel::Os {

namespace {

using TimerPeriodCall = UINT(WINAPI*)(UINT);

// timeBeginPeriod or timeEndPeriod of winmm.dll, or null without it.
TimerPeriodCall TimerPeriodFunction(const char* name) {
    HMODULE winmm = LoadLibraryA("winmm.dll");
    if (winmm == nullptr) return nullptr;
    // GetProcAddress's type stands for any function: through void (*)() the
    // cast to the real one is the documented use, not a type mismatch.
    return reinterpret_cast<TimerPeriodCall>(reinterpret_cast<void (*)()>(GetProcAddress(winmm, name)));
}

void SetTimerPeriod(const char* name) {
    if (TimerPeriodCall call = TimerPeriodFunction(name)) call(1);
}

std::int64_t SteadyNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

CPeriodicTimer::CPeriodicTimer(std::int64_t periodNanoseconds)
    : period(periodNanoseconds), next(SteadyNow() + periodNanoseconds), handle(nullptr) {
    SetTimerPeriod("timeBeginPeriod");
    handle = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
    if (handle == nullptr) handle = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
}

CPeriodicTimer::~CPeriodicTimer() {
    if (handle != nullptr) CloseHandle(handle);
    SetTimerPeriod("timeEndPeriod");
}

void CPeriodicTimer::Wait() {
    const std::int64_t remaining = next - SteadyNow();
    if (remaining > 0) {
        LARGE_INTEGER due;
        due.QuadPart = -(remaining / 100);  // relative, in 100 ns units
        if (handle != nullptr && SetWaitableTimer(handle, &due, 0, nullptr, nullptr, FALSE)) {
            WaitForSingleObject(handle, INFINITE);
        } else {
            Sleep(static_cast<DWORD>(remaining / 1000000));
        }
    }
    const std::int64_t now = SteadyNow();
    next += period;
    if (now - next > period) next = now + period;
}

}  // namespace Qel::Os
