// The module object linked into a test program: the first live control loads the system functions, later ones only
// count, the last one unloads them, and a missing function gives its fixed answer instead of a crash.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>

#include "activex/LinkedModuleSuite.h"
#include "controls/qelclobj/activex/QdqelComModule.h"
#include "controls/qelclobj/activex/qdqel_h.h"
#include "qco/platform/EngineSdkLink.h"

// The first control's start of the engine link, wrapped: when asked to, the thread that starts it ends inside the
// first-control work, holding the module mutex, as a thread that the host ends there would.
std::atomic<bool> g_endThreadInStart{false};
extern "C" QcoStatus __real__Z16AcquireEngineSdkv();
extern "C" QcoStatus __wrap__Z16AcquireEngineSdkv() {
    const QcoStatus status = __real__Z16AcquireEngineSdkv();
    if (g_endThreadInStart.exchange(false)) ::ExitThread(0);
    return status;
}

namespace {

using ModuleObject = LinkedModuleSuite;

TEST_F(ModuleObject, FirstControlLoadsTheSystemFunctionsAndTheLastUnloadsThem) {
    EXPECT_FALSE(g_qdqelModule.IsLibraryLoaded("WININET.DLL"));
    for (int round = 0; round < 2; ++round) {  // a later first control starts it all again
        EXPECT_EQ(1u, g_qdqelModule.InitControl());
        EXPECT_TRUE(g_qdqelModule.IsLibraryLoaded("WININET.DLL"));
        EXPECT_TRUE(g_qdqelModule.IsLibraryLoaded("URLMON.DLL"));
        EXPECT_EQ(2u, g_qdqelModule.InitControl());

        URL_COMPONENTSA parts{};
        parts.dwStructSize = sizeof parts;
        parts.dwHostNameLength = 1;
        EXPECT_TRUE(g_qdqelModule.InternetCrackUrlA("http://127.0.0.1:8080/x.qel", 0, 0, &parts));
        EXPECT_EQ(8080, parts.nPort);

        EXPECT_EQ(1u, g_qdqelModule.TermControl());
        EXPECT_TRUE(g_qdqelModule.IsLibraryLoaded("WININET.DLL"));
        EXPECT_EQ(0u, g_qdqelModule.TermControl());
        EXPECT_FALSE(g_qdqelModule.IsLibraryLoaded("WININET.DLL"));
        EXPECT_EQ(0u, g_qdqelModule.TermControl());  // no count below zero
        EXPECT_EQ(0u, g_qdqelModule.LiveControls());
    }
}

TEST_F(ModuleObject, MissingFunctionsGiveTheirFixedAnswers) {
    ASSERT_EQ(0u, g_qdqelModule.LiveControls());
    URL_COMPONENTSA parts{};
    parts.dwStructSize = sizeof parts;
    EXPECT_FALSE(g_qdqelModule.InternetCrackUrlA("http://127.0.0.1/", 0, 0, &parts));
    EXPECT_EQ(nullptr, g_qdqelModule.FindFirstUrlCacheEntryA(nullptr, nullptr, nullptr));
    IMoniker* moniker = nullptr;
    EXPECT_EQ(E_NOINTERFACE, qelclobj::CreateURLMoniker(nullptr, L"http://127.0.0.1/", &moniker));
    EXPECT_EQ(E_NOINTERFACE, qelclobj::CreateAsyncBindCtx(0, nullptr, nullptr, nullptr));
    EXPECT_EQ(nullptr, g_qdqelModule.SafeArrayCreateVector(VT_UI1, 0, 4));
    DWORD type = 0;
    EXPECT_FALSE(g_qdqelModule.GetBinaryTypeA("C:\\windows\\notepad.exe", &type));
}

TEST_F(ModuleObject, MutexAbandonedByAThreadThatEndedInsideTheFirstControlIsTakenAndGivenBack) {
    ASSERT_EQ(0u, g_qdqelModule.LiveControls());
    g_endThreadInStart = true;
    HANDLE ended = ::CreateThread(
        nullptr, 0, [](void*) -> DWORD { return g_qdqelModule.InitControl(), 0; }, nullptr, 0, nullptr);
    ASSERT_NE(nullptr, ended);
    ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(ended, 20000));
    ::CloseHandle(ended);
    ASSERT_EQ(1u, g_qdqelModule.LiveControls());

    // This thread takes the abandoned mutex; another one must find it free again afterwards.
    EXPECT_EQ(2u, g_qdqelModule.InitControl());
    HANDLE next = ::CreateThread(
        nullptr, 0, [](void*) -> DWORD { return g_qdqelModule.InitControl(); }, nullptr, 0, nullptr);
    ASSERT_NE(nullptr, next);
    const DWORD waited = ::WaitForSingleObject(next, 10000);
    EXPECT_EQ(WAIT_OBJECT_0, waited) << "the module mutex stayed taken";
    if (waited == WAIT_OBJECT_0) {
        DWORD count = 0;
        ::GetExitCodeThread(next, &count);
        EXPECT_EQ(3u, count);
        ::CloseHandle(next);
        for (std::uint32_t left = 3; left > 0; --left) EXPECT_EQ(left - 1, g_qdqelModule.TermControl());
    }
}

}  // namespace
