// A host application's view of Orvane.dll: loaded at run time, entry point
// found by its plain name, a script run through the interface. This program
// is not linked with the library, so only the DLL's export table connects them.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "orvane/Orvane.h"

namespace {

using GetSingletonFunction = Qel::IOrvane* (*)();
using ReleaseSingletonFunction = void (*)();

// An entry point by its plain name, as the type it has; null when missing.
template <typename Function>
Function Find(HMODULE library, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(library, name)));
}

// Orvane.dll beside this program, as a host application ships it.
std::wstring LibraryPath() {
    wchar_t executable[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, executable, MAX_PATH);
    std::wstring path(executable, length);
    return path.substr(0, path.rfind(L'\\')) + L"\\Orvane.dll";
}

TEST(LoadLibraryWindowsTest, AHostApplicationLoadsTheLibraryAndRunsAScript) {
    HMODULE library = LoadLibraryW(LibraryPath().c_str());
    ASSERT_NE(library, nullptr) << "LoadLibraryW failed: " << GetLastError();
    const auto getSingleton = Find<GetSingletonFunction>(library, "GetOrvaneSingleton");
    const auto releaseSingleton = Find<ReleaseSingletonFunction>(library, "ReleaseOrvaneSingleton");
    ASSERT_NE(getSingleton, nullptr);
    ASSERT_NE(releaseSingleton, nullptr);

    Qel::IOrvane* host = getSingleton();
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(getSingleton(), host);
    EXPECT_TRUE(host->GetDebugMode());
    EXPECT_NE(host->GetLuaState(), nullptr);
    host->DoString("result = { answer = 6 * 7, name = 'orvane' .. _VERSION:sub(4), done = true }");
    EXPECT_EQ(host->GetNumber("result", "answer"), 42.0);
    std::string name;
    host->GetString("result", "name", name);
    EXPECT_EQ(name, "orvane 5.1");
    EXPECT_TRUE(host->GetBool("result", "done"));
    EXPECT_GT(host->GetMemoryUsage(), 0);
    releaseSingleton();

    // A new host after release starts from nothing.
    host = getSingleton();
    ASSERT_NE(host, nullptr);
    host->DoString("check = { fresh = result == nil }");
    EXPECT_TRUE(host->GetBool("check", "fresh"));
    releaseSingleton();
    EXPECT_TRUE(FreeLibrary(library));
}

}  // namespace
