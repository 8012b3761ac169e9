/*
 * Follows an instance from creation to destruction: its starting state, the gate before a connect,
 * its state selectors, its snapshot and the work handed to it from another thread. Properties,
 * events and session records are put in through their own calls and then read back from the
 * instance, or from a second one that was restored from the first one's image. Refusals are
 * checked for what they leave behind as well as for their code. Tests that take a part of the
 * instance away, such as its timer window or platform object, put it back before they end.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "QcoFixture.h"
#include "qco/QcoDisplay.h"
#include "qco/QcoMem.h"
#include "qco/PropStoreApi.h"
#include "qco/QcoNotify.h"
#include "qco/QcoPropApi.h"
#include "qco/SessionCacheEntries.h"
#include "qco/SessionObjects.h"
#include "qco/QcoTimer.h"

namespace {

std::string Value(QcoInstance instance, const char* name) {
    char buffer[256] = {};
    return QcoPropApi_GetPropValue(instance, name, buffer, sizeof buffer) == QcoCode::kOk ? buffer : "<none>";
}

}  // namespace

TEST_F(QcoLibrary, CreateAndDestroyLeaveTheCountedAllocatorLevel) {
    // Both counters are read beforehand and compared by their growth, because the library may hold
    // blocks of its own. The unsigned differences stay right even if a counter wraps.
    const std::uint32_t allocations = QcoMem_GetAllocCount();
    const std::uint32_t releases = QcoMem_GetFreeCount();
    QcoInstance instance = nullptr;
    ASSERT_EQ(QcoInst_Create(nullptr, nullptr, &instance), QcoCode::kOk);
    QcoPropApi_SetProp(instance, "Title", "x");
    QcoPropApi_SetProp(instance, "Password", "p");
    // The event and the two properties are left in the instance on purpose, so that
    // QcoInst_Destroy has to release them for the counters to match.
    QcoNotify_Push(instance, 4, "data", 4);
    EXPECT_GT(QcoMem_GetAllocCount(), allocations);
    ASSERT_EQ(QcoInst_Destroy(instance), QcoCode::kOk);
    EXPECT_EQ(QcoMem_GetAllocCount() - allocations, QcoMem_GetFreeCount() - releases);
    EXPECT_EQ(QcoInst_Create(nullptr, nullptr, nullptr), QcoCode::kBadArgument);
    EXPECT_EQ(QcoInst_Destroy(nullptr), QcoCode::kNoInstance);
}

TEST_F(QcoLibrary, AnOversizedCallbackBlockIsCopiedAsSixtyFourBytes) {
    // The block claims 200 bytes, more than it has, and the bytes right behind it are filled with
    // 0xAB. The instance must keep 64 as the size and not the number it was given.
    struct {
        QcoCallbackBlock block;
        std::uint8_t beyond[16];
    } big{};
    big.block.size = 200;
    std::memset(big.beyond, 0xAB, sizeof big.beyond);
    QcoInstance instance = nullptr;
    ASSERT_EQ(QcoInst_Create(nullptr, &big.block, &instance), QcoCode::kOk);
    EXPECT_EQ(instance->callbacks.size, 64u);
    EXPECT_EQ(instance->header, 0x11C38u);
    EXPECT_TRUE(QcoIsInstance(instance));
    QcoInst_Destroy(instance);
}

TEST_F(QcoInstanceTest, StartsWithItsCreationState) {
    EXPECT_EQ(QcoInst_GetConnectBlockers(instance_),
              qco::kBlockLaunched | qco::kBlockInitialProps | qco::kBlockNotDisplayed);
    EXPECT_EQ(QcoInst_GetLogFlags(instance_), 0x80000000u);
    EXPECT_EQ(QcoInst_GetLogClassMask(instance_), 3u);
    EXPECT_STREQ(QcoInst_GetLogFileName(instance_), "QCO.LOG");
    EXPECT_EQ(QcoInst_GetCacheLaunchFile(instance_), 1u);
    EXPECT_EQ(Value(instance_, "Version"), "2.18");
    EXPECT_NE(Value(instance_, "ClientName"), "<none>");
    char clientType[16] = {};
    EXPECT_GT(QcoProp_GetString(QcoInst_GetRuntimeProps(instance_), "Client-Type", clientType, sizeof clientType, 0),
              0);
    EXPECT_STREQ(clientType, "Internet");
    char message[256] = {};
    char* shown = nullptr;
    ASSERT_EQ(QcoDisp_GetMessage(instance_, &shown), QcoCode::kOk);
    std::strcpy(message, shown);
    EXPECT_STREQ(message, "Ready to connect.");
}

TEST_F(QcoInstanceTest, TheConnectGateAnswersTheFirstStandingBlocker) {
    EXPECT_EQ(QcoInst_TryConnect(instance_, 0), QcoCode::kNoControlWindow);
    // Three blockers stand at the start, and the gate names one at a time. Displaying the window
    // takes the first away and brings up the waiting initial properties. Launch mode 1 then passes
    // over that one, and the launched blocker answers.
    QcoDisp_SetDisplayed(instance_, 1);
    EXPECT_EQ(QcoInst_TryConnect(instance_, 0), QcoCode::kInitialPropsPending);
    QcoInst_SetLaunchMode(instance_, 1);
    EXPECT_EQ(QcoInst_TryConnect(instance_, 0), QcoCode::kAlreadyLaunched);
    QcoInst_SetLaunchMode(instance_, 0);

    // With the window displayed, a mask of exactly 8 launches; the engine link is not there, so the launch fails.
    QcoInst_ClearStateFlags(instance_, qco::kBlockAll);
    QcoSetConnectBlocker(instance_, qco::kBlockNotDisplayed);
    EXPECT_EQ(QcoInst_TryConnect(instance_, 0), QcoCode::kEngineNotReady);
    // The failed launch still leaves the launched blocker set, next to the one that was there
    // before.
    EXPECT_EQ(QcoInst_GetConnectBlockers(instance_), qco::kBlockNotDisplayed | qco::kBlockLaunched);
    EXPECT_EQ(QcoInst_TryConnect(nullptr, 0), QcoCode::kNoInstance);
}

TEST_F(QcoInstanceTest, StateSelectorsRecordTheirResult) {
    std::uint32_t value = 7;
    EXPECT_EQ(QcoInst_SetState(instance_, qco::kStateLaunching, 1), QcoCode::kReadOnlyState);
    EXPECT_EQ(QcoInst_GetLastError(instance_), QcoCode::kReadOnlyState);
    // 13 and 0 are outside the known selectors and are refused as such, unlike the launching
    // state, which is known but cannot be written.
    EXPECT_EQ(QcoInst_SetState(instance_, 13, 1), QcoCode::kBadSelector);
    EXPECT_EQ(QcoInst_GetState(instance_, 0, &value), QcoCode::kBadSelector);
    // Without an instance the setter answers that the state was not written, not kNoInstance as
    // other calls do.
    EXPECT_EQ(QcoInst_SetState(nullptr, qco::kStateLaunchMode, 1), QcoCode::kStateNotWritten);

    // This selector is the reverse of its blocker: writing 0 sets kBlockLoadPending and writing 1
    // clears it.
    EXPECT_EQ(QcoInst_SetState(instance_, qco::kStateNoLoadPending, 0), QcoCode::kOk);
    EXPECT_NE(QcoInst_GetConnectBlockers(instance_) & qco::kBlockLoadPending, 0u);
    EXPECT_EQ(QcoInst_SetState(instance_, qco::kStateNoLoadPending, 1), QcoCode::kOk);
    EXPECT_EQ(QcoInst_GetConnectBlockers(instance_) & qco::kBlockLoadPending, 0u);

    // Here too 1 clears a blocker, and reading the selector gives the 1 back.
    EXPECT_EQ(QcoInst_SetState(instance_, qco::kStateInitialProps, 1), QcoCode::kOk);
    EXPECT_EQ(QcoInst_GetConnectBlockers(instance_) & qco::kBlockInitialProps, 0u);
    EXPECT_EQ(QcoInst_GetState(instance_, qco::kStateInitialProps, &value), QcoCode::kOk);
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(QcoInst_GetState(instance_, qco::kStateDocked, &value), QcoCode::kOk);
    EXPECT_EQ(value, 1u);
}

TEST_F(QcoInstanceTest, LoginAndBrokerDisconnectLeaveTheUserLoggedOff) {
    QcoInst_FireEvent(instance_, qco::EventLogin);
    EXPECT_TRUE(QcoInst_IsLoggedOn(instance_));
    QcoInst_FireEvent(instance_, qco::EventDisconnectByBroker);
    EXPECT_FALSE(QcoInst_IsLoggedOn(instance_));
}

TEST_F(QcoInstanceTest, ALaunchFileUrlTooLongForItsFieldLeavesNoStaleUrl) {
    QcoPropApi_SetProp(instance_, "SRC", "http://intranet/a.qel");
    EXPECT_STREQ(QcoInst_GetLaunchFileUrl(instance_), "http://intranet/a.qel");
    // 17 characters and 2040 more make 2057, too long for the field. The getter must then answer
    // null, since the earlier address would belong to another launch file.
    const std::string longUrl = "http://elsewhere/" + std::string(2040, 'x');
    QcoPropApi_SetProp(instance_, "SRC", longUrl.c_str());
    EXPECT_EQ(QcoInst_GetLaunchFileUrl(instance_), nullptr);
}

TEST_F(QcoInstanceTest, ASnapshotCarriesPropertiesAndEventsButNoSecret) {
    // Notifications are switched off and the queue is emptied, so that it holds just the two
    // events pushed below and the count of 2 after the restore is exact.
    QcoInst_SetState(instance_, qco::kStateNotifyEnabled, 0);
    QcoNotify_Clear(instance_);
    QcoPropApi_SetProp(instance_, "Title", "Payroll");
    QcoPropApi_SetProp(instance_, "Domain", "corp");
    QcoPropApi_SetProp(instance_, "Password", "hunter2");
    QcoPropApi_SetProp(instance_, "AUTHPassword", "s3cr3t!");
    QcoNotify_Push(instance_, 5, "abc", 3);
    QcoNotify_Push(instance_, 9, nullptr, 0);

    std::uint32_t size = 0;
    ASSERT_EQ(QcoInst_GetSnapshotSize(instance_, 0, &size), QcoCode::kOk);
    // The buffer has exactly the size that was asked for. One byte less is refused, so the
    // reported size is not merely an upper estimate.
    std::vector<std::uint8_t> image(size);
    std::uint32_t written = 0;
    EXPECT_EQ(QcoInst_WriteSnapshot(instance_, 0, image.data(), size - 1, &written), QcoCode::kBufferTooSmall);
    ASSERT_EQ(QcoInst_WriteSnapshot(instance_, 0, image.data(), size, &written), QcoCode::kOk);
    // The image is searched as raw bytes. A string built from a range keeps embedded zeros, so the
    // search does not stop at the first one.
    const std::string bytes(image.begin(), image.end());
    EXPECT_EQ(bytes.find("hunter2"), std::string::npos);
    EXPECT_EQ(bytes.find("s3cr3t!"), std::string::npos);

    QcoInstance second = nullptr;
    ASSERT_EQ(QcoInst_Create(nullptr, nullptr, &second), QcoCode::kOk);
    // The second instance gets the same preparation, so events of its own creation do not mix with
    // the restored ones.
    QcoInst_SetState(second, qco::kStateNotifyEnabled, 0);
    QcoNotify_Clear(second);
    ASSERT_EQ(QcoInst_RestoreSnapshot(second, image.data(), size), QcoCode::kOk);
    EXPECT_EQ(Value(second, "Title"), "Payroll");
    EXPECT_EQ(Value(second, "Domain"), "corp");
    // The title has to arrive in the display record as well as in the property.
    EXPECT_STREQ(QcoDisp_GetTitle(second), "Payroll");
    ASSERT_EQ(QcoNotify_GetCount(second), 2u);
    std::uint32_t code = 0;
    void* data = nullptr;
    std::uint32_t dataSize = 0;
    // Events come out in the order they were pushed, so code 5 is first. Its data belongs to the
    // caller after the pop and is released with QcoMem_Free.
    ASSERT_EQ(QcoNotify_Pop(second, &code, &data, &dataSize), QcoCode::kOk);
    EXPECT_EQ(code, 5u);
    ASSERT_EQ(dataSize, 3u);
    EXPECT_EQ(std::memcmp(data, "abc", 3), 0);
    QcoMem_Free(data);
    QcoInst_Destroy(second);
}

TEST_F(QcoInstanceTest, ASnapshotCutAnywhereIsRefusedAndChangesNothing) {
    QcoInst_SetState(instance_, qco::kStateNotifyEnabled, 0);
    QcoNotify_Clear(instance_);
    QcoPropApi_SetProp(instance_, "Title", "Payroll");
    QcoNotify_Push(instance_, 5, "abc", 3);
    std::uint32_t size = 0;
    ASSERT_EQ(QcoInst_GetSnapshotSize(instance_, 0, &size), QcoCode::kOk);
    std::vector<std::uint8_t> image(size);
    ASSERT_EQ(QcoInst_WriteSnapshot(instance_, 0, image.data(), size, nullptr), QcoCode::kOk);

    QcoInstance second = nullptr;
    ASSERT_EQ(QcoInst_Create(nullptr, nullptr, &second), QcoCode::kOk);
    QcoInst_SetState(second, qco::kStateNotifyEnabled, 0);
    QcoNotify_Clear(second);
    QcoPropApi_SetProp(second, "Title", "Mine");
    // Every cut through the record, the texts, the display, both stores and the events.
    for (std::uint32_t cut = 0; cut < size; cut += (cut < 7300 ? 97 : 1)) {
        const std::vector<std::uint8_t> part(image.begin(), image.begin() + cut);
        EXPECT_EQ(QcoInst_RestoreSnapshot(second, part.data(), cut), QcoCode::kBadArgument) << cut;
    }
    // The attempts all went to the same instance, so a change made by one of them would still show
    // here.
    EXPECT_EQ(Value(second, "Title"), "Mine");
    EXPECT_EQ(QcoNotify_GetCount(second), 0u);
    QcoInst_Destroy(second);
}

// Runs `work` on a thread of its own and waits for it, within a bound.
bool OnAnotherThread(const std::function<void()>& work) {
    // A lambda without captures converts to the thread function, so the work travels as the
    // address of its std::function. That object must therefore live until the thread has ended.
    auto run = [](void* argument) -> DWORD {
        (*static_cast<const std::function<void()>*>(argument))();
        return 0;
    };
    HANDLE thread = ::CreateThread(nullptr, 0, run, const_cast<std::function<void()>*>(&work), 0, nullptr);
    if (thread == nullptr) return false;
    // The wait ends after 10 seconds at the latest, and the result is then false, as it is when no
    // thread could be made.
    const bool ended = ::WaitForSingleObject(thread, 10000) == WAIT_OBJECT_0;
    ::CloseHandle(thread);
    return ended;
}

// Work handed to the instance's thread from another one is posted to its timer window, which belongs to the
// instance's thread: no timer of that window is set from the other thread. The instance's thread is the one that
// made it, also when its timer window could not be made.
TEST_F(QcoInstanceTest, AHandOverFromAnotherThreadArmsNoTimerAndRunsOnTheInstancesThread) {
    // Starts at 99, so the 0 expected later must have been written by the other thread.
    std::uint32_t timersAfter = 99;
    ASSERT_TRUE(OnAnotherThread([&] {
        // The texts travel in a full copy of the record, taken from the counted allocator. After
        // the hand-over the test neither uses nor frees it.
        auto* texts = static_cast<QcoInstanceRecord*>(QcoMem_Alloc(sizeof(QcoInstanceRecord)));
        if (texts == nullptr) return;
        *texts = *instance_;
        std::strcpy(texts->containerUrl, "http://127.0.0.1/handed/");
        QcoSess_HandOverRestore(instance_, texts, nullptr, 0, 0);
        // Counted on the other thread right after the hand-over, before the instance's thread has
        // pumped a message.
        timersAfter = QcoTimer_GetCount(instance_);
    }));
    EXPECT_EQ(timersAfter, 0u);
    // The handed work needs the message loop of this thread, so the address is awaited while
    // pumping and not read at once.
    EXPECT_TRUE(PumpUntil([&] {
        const char* url = QcoInst_GetContainerUrl(instance_);
        return url != nullptr && std::strcmp(url, "http://127.0.0.1/handed/") == 0;
    }));

    // The timer window is taken away for the check, so the answer must rest on the thread that
    // made the instance. It is put back at the end.
    const HWND window = QcoTimer_GetWindow(instance_);
    QcoTimer_SetWindow(instance_, nullptr);
    // Starts as TRUE, so the FALSE must come from the call.
    BOOL elsewhere = TRUE;
    ASSERT_TRUE(OnAnotherThread([&] { elsewhere = QcoInst_IsOwnThread(instance_); }));
    EXPECT_FALSE(elsewhere);
    EXPECT_TRUE(QcoInst_IsOwnThread(instance_));
    QcoTimer_SetWindow(instance_, window);
}

// The session entries leave their refusals in the error fields as their successes, and the session object's own
// forms of the platform operations answer 11 once it has no platform object.
TEST_F(QcoInstanceTest, SessionEntriesRecordTheirRefusalsAndTheSessionObjectForwards) {
    // 255 characters are one too many. 254 pass the length check and get as far as the missing
    // connection, which answers 66.
    const std::string longGroup(255, 'g');
    const std::string group(254, 'g');
    struct Case {
        const char* what;
        std::function<QcoStatus()> call;
        QcoStatus expected;
    };
    std::uint32_t count = 0;
    const Case cases[] = {
        {"group id too long", [&] { return QcoSetSessionGroupId(instance_, longGroup.c_str()); }, 10},
        {"group count too long", [&] { return QcoGetSessionGroupCount(instance_, longGroup.c_str(), &count); }, 10},
        {"group id not connected", [&] { return QcoSetSessionGroupId(instance_, group.c_str()); }, 66},
        {"session handle without output", [&] { return QcoGetSessionHandle(instance_, nullptr); }, 10},
        {"session count without output", [&] { return QcoGetSessionCount(instance_, nullptr); }, 10},
        {"handle by index without output", [&] { return QcoGetSessionHandleByIndex(instance_, 0, nullptr); }, 10},
        {"lease without text", [&] { return QcoLaunchLease(instance_, nullptr); }, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both fields are filled with 77 first. A call that returned its refusal without recording
        // it would leave the 77 standing, and the client error must go back to 0.
        QcoInst_SetLastError(instance_, 77);
        QcoInst_SetLastClientError(instance_, 77);
        EXPECT_EQ(c.expected, c.call());
        EXPECT_EQ(c.expected, QcoInst_GetLastError(instance_));
        EXPECT_EQ(0u, QcoInst_GetLastClientError(instance_));
    }
    // No session is current, which is not an error: the call succeeds and replaces the 9 with 0.
    std::uint64_t handle = 9;
    EXPECT_EQ(QcoCode::kOk, QcoGetSessionHandle(instance_, &handle));
    EXPECT_EQ(0u, handle);

    CQCOSess* sessions = QcoInst_GetSessionObject(instance_);
    ASSERT_NE(nullptr, sessions);
    // The record is made with engine id 41, which GetEngineSessionId must find again through the
    // returned handle.
    const std::uint64_t first = QcoSess_NewSessionRecord(instance_, 41, 1);
    bool present = false;
    ASSERT_EQ(QcoCode::kOk, sessions->HasSession(first, &present));
    EXPECT_TRUE(present);
    std::uint32_t engine = 0;
    EXPECT_EQ(QcoCode::kOk, sessions->GetEngineSessionId(first, &engine));
    EXPECT_EQ(41u, engine);
    // Takes the platform object out but keeps the pointer, so that it can be put back below and
    // the instance is whole again when the fixture ends.
    CQCOPlatSess* plat = std::exchange(sessions->plat, nullptr);
    EXPECT_EQ(QcoCode::kNoInstance, sessions->GetEngineSessionId(first, &engine));
    EXPECT_EQ(QcoCode::kNoInstance, sessions->GetSessionCount(&count));
    EXPECT_EQ(QcoCode::kNoInstance, sessions->HasSession(first, &present));
    sessions->plat = plat;
}
