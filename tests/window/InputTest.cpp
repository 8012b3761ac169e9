#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "WindowFixture.h"
#include "window/TypedKeys.h"
#include "qco/QcoMem.h"
#include "qco/QcoPropApi.h"
#include "qco/SessionObjects.h"
#include "qco/window/QcoKbd.h"
#include "qco/window/WindowInternal.h"
#include "runtime/Owners.h"
#include "support/FailingAllocations.h"

namespace {

// Every record of a key that this test's control queued and that was freed, whoever freed it: the posting thread
// after handing it over, or a stop that dropped it. QcoMem_Free is wrapped for this program.
std::mutex freedKeysLock;
// Room is made ahead, so that noting a key allocates nothing, also while a test makes allocations fail.
std::vector<WPARAM> freedKeys = [] {
    std::vector<WPARAM> keys;
    keys.reserve(1u << 20);
    return keys;
}();

bool WasFreed(WPARAM key) { return std::find(freedKeys.begin(), freedKeys.end(), key) != freedKeys.end(); }

void ForgetFreedKeys() {
    const std::lock_guard<std::mutex> hold(freedKeysLock);
    freedKeys.clear();
}

// While set, thread keyboard hooks cannot be installed.
std::atomic<bool> threadHooksFail = false;

// While set, a record-sized allocation on the posting thread of the test now and then takes a millisecond, so that
// a stop on another thread finds a post half done.
std::atomic<DWORD> slowAllocations = 0;

}  // namespace

extern "C" {
extern decltype(&SetWindowsHookExA) __real___imp_SetWindowsHookExA;
static HHOOK WINAPI SetHookUnlessFailing(int kind, HOOKPROC procedure, HINSTANCE module, DWORD thread) {
    if (kind == WH_KEYBOARD && threadHooksFail) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return __real___imp_SetWindowsHookExA(kind, procedure, module, thread);
}
decltype(&SetWindowsHookExA) __wrap___imp_SetWindowsHookExA = SetHookUnlessFailing;
}

extern "C" void* __real__Z13QcoMem_Callocy(std::size_t size);
extern "C" void* __wrap__Z13QcoMem_Callocy(std::size_t size) {
    static std::atomic<unsigned> count = 0;
    if (size == 24 && ::GetCurrentThreadId() == slowAllocations && ++count % 4 == 0) ::Sleep(1);
    return __real__Z13QcoMem_Callocy(size);
}

extern "C" void __real__Z11QcoMem_FreePv(void* block);
extern "C" void __wrap__Z11QcoMem_FreePv(void* block) {
    struct Record {
        std::uint32_t handle, message;
        std::uint64_t wParam, lParam;
    };
    if (block != nullptr && ::_msize(block) == sizeof(Record)) {
        Record record{};
        std::memcpy(&record, block, sizeof record);
        if (record.handle == FakeEngine::kHandle && record.message == WM_KEYDOWN) {
            const std::lock_guard<std::mutex> hold(freedKeysLock);
            freedKeys.push_back(static_cast<WPARAM>(record.wParam));
        }
    }
    __real__Z11QcoMem_FreePv(block);
}

namespace {

class Input : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        ASSERT_EQ(QcoWnd_CreateWindow(instance_, 100, 100, 300, 200, 1), QcoCode::kOk);
        window_ = QcoWnd_GetControlWindow(instance_);
        ConnectEngine(nullptr);
    }
    std::vector<EnginePost> KeyPosts() {
        std::vector<EnginePost> keys;
        for (const EnginePost& post : TheEngine().Posts())
            if (post.message == WM_KEYDOWN || post.message == WM_KEYUP) keys.push_back(post);
        return keys;
    }
    HWND window_ = nullptr;
};

}  // namespace

TEST_F(Input, TypedKeysReachTheEngineInOrderThroughThePostingThread) {
    ::SetForegroundWindow(window_);
    ::SetFocus(window_);
    ASSERT_TRUE(PumpUntil([&] { return ::GetFocus() == window_; }));
    TypeKeys({'A', 'B', 'C'});
    ASSERT_TRUE(PumpUntil([&] { return KeyPosts().size() >= 6; }));
    const std::vector<EnginePost> keys = KeyPosts();
    const std::vector<std::pair<UINT, WPARAM>> expected{{WM_KEYDOWN, 'A'}, {WM_KEYUP, 'A'},   {WM_KEYDOWN, 'B'},
                                                        {WM_KEYUP, 'B'},   {WM_KEYDOWN, 'C'}, {WM_KEYUP, 'C'}};
    ASSERT_EQ(keys.size(), expected.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(keys[i].message, expected[i].first);
        EXPECT_EQ(keys[i].wParam, expected[i].second);
        EXPECT_EQ(keys[i].flag, 1u);
        EXPECT_NE(keys[i].thread, ::GetCurrentThreadId());  // handed over by the posting thread
    }
}

TEST_F(Input, PostingAnswersOneExactlyWhenTheMessageIsQueuedOrTaken) {
    for (WPARAM i = 0; i < 50; ++i) EXPECT_EQ(QcoWnd_PostToEngine(instance_, WM_CHAR, i, 0), 1u);
    ASSERT_TRUE(PumpUntil([] { return TheEngine().Posts().size() >= 50; }));
    const std::vector<EnginePost> posts = TheEngine().Posts();
    for (WPARAM i = 0; i < 50; ++i) EXPECT_EQ(posts[i].wParam, i);

    // Stopped, the posts are made on the caller's thread, and an engine refusal is answered as such.
    QcoWnd_StopPostThread();
    EXPECT_EQ(QcoWnd_PostToEngine(instance_, WM_CHAR, 'x', 0), 1u);
    EXPECT_EQ(TheEngine().Posts().back().thread, ::GetCurrentThreadId());
    TheEngine().postAnswer = 5;
    EXPECT_EQ(QcoWnd_PostToEngine(instance_, WM_CHAR, 'y', 0), 0u);
    TheEngine().handle = kQcoNoEngineHandle;
    EXPECT_EQ(QcoWnd_PostToEngine(instance_, WM_CHAR, 'z', 0), 0u);
}

TEST_F(Input, AMessageThatFindsNoRoomInTheQueueIsAnsweredAsNotTakenAndFreed) {
    ForgetFreedKeys();
    std::vector<WPARAM> answered;
    answered.reserve(100000);
    WPARAM refused = 0;
    {
        // The queue grows in blocks: posts go in until one needs a new block.
        const FailingAllocations failing;
        for (WPARAM key = 1; key <= 100000 && refused == 0; ++key) {
            if (QcoWnd_PostToEngine(instance_, WM_KEYDOWN, key, 0) == 1)
                answered.push_back(key);
            else
                refused = key;
        }
    }
    ASSERT_NE(refused, 0u);
    ASSERT_TRUE(PumpUntil([&] { return KeyPosts().size() >= answered.size(); }));
    std::vector<WPARAM> delivered;
    for (const EnginePost& key : KeyPosts()) delivered.push_back(key.wParam);
    EXPECT_EQ(delivered, answered);
    const std::lock_guard<std::mutex> hold(freedKeysLock);
    EXPECT_TRUE(WasFreed(refused));
}

TEST_F(Input, StoppingThePostingThreadFreesWhatIsStillQueued) {
    const std::uint32_t outstanding = QcoMem_GetAllocCount() - QcoMem_GetFreeCount();
    for (int round = 0; round < 5; ++round) {
        QcoWnd_StartPostThread();
        for (WPARAM i = 0; i < 200; ++i) QcoWnd_PostToEngine(instance_, WM_CHAR, i, 0);
        QcoWnd_StopPostThread();
    }
    EXPECT_EQ(QcoMem_GetAllocCount() - QcoMem_GetFreeCount(), outstanding);
}

TEST_F(Input, AStopThatWaitsForTheWorkerHoldsUpOnlyLaterMessagesOfTheSameSession) {
    // Another control, whose session has an engine handle of its own.
    QcoInstance other = nullptr;
    ASSERT_EQ(QcoInst_Create(this, &callbacks_, &other), QcoCode::kOk);
    QcoInst_SetEngineLinkReady(other, 1);
    constexpr std::uint32_t kOtherHandle = FakeEngine::kHandle + 1;
    TheEngine().handleOf[other] = kOtherHandle;

    // The engine keeps the worker inside one post of this control's session until the test lets it go.
    constexpr UINT kHeld = WM_APP + 7;
    const UniqueHandle inEngine(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    const UniqueHandle letGo(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    std::atomic<std::size_t> postsBeforeItReturned = 0;
    TheEngine().onPost = [&](const EnginePost& post) {
        if (post.message != kHeld) return;
        ::SetEvent(inEngine.Get());
        ::WaitForSingleObject(letGo.Get(), 10000);
        postsBeforeItReturned = TheEngine().Posts().size();
    };
    ASSERT_EQ(QcoWnd_PostToEngine(instance_, kHeld, 0, 0), 1u);
    ASSERT_EQ(::WaitForSingleObject(inEngine.Get(), 5000), WAIT_OBJECT_0);

    // One control's window goes (its stop waits for the worker) while both controls keep posting.
    std::thread stopper([] { QcoWnd_StopPostThread(); });
    std::atomic<bool> done = false;
    std::atomic<DWORD> otherThread = 0;
    std::thread posting([&] {
        otherThread = ::GetCurrentThreadId();
        for (WPARAM key = 0; !done; ++key) QcoWnd_PostToEngine(other, WM_CHAR, key, 0);
    });
    std::thread sameSession([&] { QcoWnd_PostToEngine(instance_, WM_KEYDOWN, 'k', 0); });
    const auto posted = [](std::uint32_t handle, UINT message, DWORD thread) {
        for (const EnginePost& post : TheEngine().Posts())
            if (post.handle == handle && post.message == message && (thread == 0 || post.thread == thread)) return true;
        return false;
    };
    // The other session's posts go to the engine at once, on their own thread, while the stop still waits.
    EXPECT_TRUE(PumpUntil([&] { return otherThread != 0 && posted(kOtherHandle, WM_CHAR, otherThread); }));
    // A window made meanwhile starts a worker of its own, which carries the other session's posts.
    QcoWnd_StartPostThread();
    EXPECT_EQ(QcoWnd_PostToEngine(other, WM_KEYDOWN, 'n', 0), 1u);
    EXPECT_EQ(QcoWnd_PostToEngine(instance_, WM_KEYDOWN, 's', 0), 1u);
    EXPECT_TRUE(PumpUntil([&] { return posted(kOtherHandle, WM_KEYDOWN, 0); }));

    done = true;
    ::SetEvent(letGo.Get());
    stopper.join();
    posting.join();
    sameSession.join();
    // Nothing of the held session overtook the held message: not the direct post, not the new worker's.
    ASSERT_TRUE(PumpUntil([&] { return KeyPosts().size() >= 2; }));
    for (const EnginePost& key : KeyPosts()) {
        if (key.handle != FakeEngine::kHandle) continue;
        const std::vector<EnginePost> posts = TheEngine().Posts();
        const auto at = std::find_if(posts.begin(), posts.end(), [&](const EnginePost& p) { return p == key; });
        EXPECT_GE(static_cast<std::size_t>(at - posts.begin()), postsBeforeItReturned.load()) << key.wParam;
    }
    TheEngine().onPost = nullptr;
    QcoInst_Destroy(other);
}

// Inside one post of this control's session the engine sends to the control's window, as a focus change between its
// window and ours does, and waits at most ten seconds for the answer.
class EngineSendingToTheWindow {
public:
    static constexpr UINT kHeld = WM_APP + 7;
    explicit EngineSendingToTheWindow(HWND window) {
        TheEngine().onPost = [this, window](const EnginePost& post) {
            if (post.message != kHeld) return;
            ::SetEvent(inEngine_.Get());
            ::WaitForSingleObject(sendNow_.Get(), 10000);
            DWORD_PTR result = 0;
            answered_ = ::SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_NORMAL, 10000, &result) != 0;
            postsBeforeItReturned_ = TheEngine().Posts().size();
        };
    }
    ~EngineSendingToTheWindow() { TheEngine().onPost = nullptr; }
    bool InEngine() const { return ::WaitForSingleObject(inEngine_.Get(), 5000) == WAIT_OBJECT_0; }
    void SendNow() const { ::SetEvent(sendNow_.Get()); }
    bool Answered() const { return answered_; }
    std::size_t PostsBeforeItReturned() const { return postsBeforeItReturned_; }

private:
    UniqueHandle inEngine_{::CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    UniqueHandle sendNow_{::CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    std::atomic<bool> answered_ = false;
    std::atomic<std::size_t> postsBeforeItReturned_ = 0;
};

TEST_F(Input, AStopOnTheWindowsThreadTakesWhatTheEngineSendsToTheWindowWhileItWaits) {
    const EngineSendingToTheWindow engine(window_);
    ASSERT_EQ(QcoWnd_PostToEngine(instance_, EngineSendingToTheWindow::kHeld, 0, 0), 1u);
    ASSERT_TRUE(engine.InEngine());
    engine.SendNow();
    QcoWnd_StopPostThread();  // as the window's WM_DESTROY does
    EXPECT_TRUE(engine.Answered());
}

TEST_F(Input, APostOnTheWindowsThreadThatWaitsForAnEndingWorkerTakesWhatTheEngineSends) {
    QcoInstance other = nullptr;
    ASSERT_EQ(QcoInst_Create(this, &callbacks_, &other), QcoCode::kOk);
    QcoInst_SetEngineLinkReady(other, 1);
    TheEngine().handleOf[other] = FakeEngine::kHandle + 1;
    const EngineSendingToTheWindow engine(window_);
    ASSERT_EQ(QcoWnd_PostToEngine(instance_, EngineSendingToTheWindow::kHeld, 0, 0), 1u);
    ASSERT_TRUE(engine.InEngine());

    std::thread stopper([] { QcoWnd_StopPostThread(); });
    // Once the stop has taken the worker out, the other session's posts go directly.
    EXPECT_TRUE(PumpUntil([&] {
        QcoWnd_PostToEngine(other, WM_CHAR, 'p', 0);
        const std::vector<EnginePost> posts = TheEngine().Posts();
        return posts.back().message == WM_CHAR && posts.back().thread == ::GetCurrentThreadId();
    }));
    engine.SendNow();
    // A post for the held session waits for the held message, and answers the engine meanwhile.
    EXPECT_EQ(QcoWnd_PostToEngine(instance_, WM_KEYDOWN, 'w', 0), 1u);
    stopper.join();
    EXPECT_TRUE(engine.Answered());
    EXPECT_EQ(KeyPosts().back().wParam, static_cast<WPARAM>('w'));
    EXPECT_EQ(TheEngine().Posts().size(), engine.PostsBeforeItReturned() + 1);
    QcoInst_Destroy(other);
}

TEST_F(Input, HooksComeWithTheConnectionOnceAndGoWithTheDisconnection) {
    ASSERT_EQ(QcoWnd_OnEvent(instance_, 1, nullptr, 0), QcoCode::kOk);
    HHOOK hook = QcoWnd_GetKeyboardHook(instance_);
    EXPECT_NE(hook, nullptr);
    EXPECT_TRUE(QcoKbd_HasLowLevelHook());
    QcoWnd_OnEvent(instance_, 1, nullptr, 0);  // a second connect keeps the hooks it has
    EXPECT_EQ(QcoWnd_GetKeyboardHook(instance_), hook);
    EXPECT_EQ(QcoKbd_GetLowLevelUsers(), 1u);

    // Without a connected session keys pass on untouched: the window still sees them.
    ::SetForegroundWindow(window_);
    ::SetFocus(window_);
    TypeKeys({'Q'});
    ASSERT_TRUE(PumpUntil([&] { return KeyPosts().size() >= 2; }));
    EXPECT_EQ(KeyPosts()[0].flag, 1u);

    QcoWnd_OnEvent(instance_, 5, nullptr, 0);
    EXPECT_EQ(QcoWnd_GetKeyboardHook(instance_), nullptr);
    EXPECT_FALSE(QcoKbd_HasLowLevelHook());
}

TEST_F(Input, HooksWhoseThreadHookFailedGoWithTheDisconnectionToo) {
    threadHooksFail = true;
    QcoWnd_OnEvent(instance_, qco::EventConnect, nullptr, 0);
    QcoWnd_OnEvent(instance_, qco::EventConnect, nullptr, 0);  // a second connect installs nothing more
    threadHooksFail = false;
    EXPECT_EQ(QcoWnd_GetKeyboardHook(instance_), nullptr);
    EXPECT_TRUE(QcoKbd_HasLowLevelHook());
    EXPECT_EQ(TheEngine().inputAttachments, 1);

    QcoWnd_OnEvent(instance_, qco::EventDisconnect, nullptr, 0);
    EXPECT_FALSE(QcoKbd_HasLowLevelHook());
    EXPECT_EQ(QcoKbd_GetLowLevelUsers(), 0u);
    EXPECT_EQ(TheEngine().inputAttachments, 0);
}

TEST_F(Input, AnEventFromAnotherThreadIsHandledOnTheWindowsThread) {
    std::thread([this] { QcoWnd_OnEvent(instance_, 1, nullptr, 0); }).join();
    EXPECT_EQ(QcoWnd_GetKeyboardHook(instance_), nullptr);
    ASSERT_TRUE(PumpUntil([&] { return QcoWnd_GetKeyboardHook(instance_) != nullptr; }));
    QcoWnd_OnEvent(instance_, 48, nullptr, 0);
    EXPECT_FALSE(QcoKbd_HasLowLevelHook());

    // The carrying message from anyone else, with a pointer we never made, is ignored.
    EXPECT_EQ(::SendMessageA(window_, qco::window::kDeferredEventMessage, 0, 0x12345678), 0);
    EXPECT_EQ(QcoWnd_GetKeyboardHook(instance_), nullptr);
}

TEST_F(Input, DetachingLeavesNoHookAndNoPostingThread) {
    HWND host = MakeHost(300, 200);
    QcoWnd_DestroyWindow(instance_);
    ASSERT_EQ(QcoWnd_AttachHostWindow(instance_, host, 300, 200), QcoCode::kOk);
    ASSERT_EQ(QcoWnd_OnEvent(instance_, 1, nullptr, 0), QcoCode::kOk);
    ASSERT_TRUE(QcoKbd_HasLowLevelHook());
    EXPECT_EQ(QcoWnd_DetachHostWindow(instance_), 1u);
    EXPECT_FALSE(QcoKbd_HasLowLevelHook());
    EXPECT_EQ(QcoKbd_GetLowLevelUsers(), 0u);
    // No worker is left: a post is made on the caller's own thread.
    EXPECT_EQ(QcoWnd_PostToEngine(instance_, WM_CHAR, 'k', 0), 1u);
    EXPECT_EQ(TheEngine().Posts().back().thread, ::GetCurrentThreadId());
    TypeKeys({'Z'});
    Pump(100);
}

TEST_F(Input, TheSharedHookStaysWhileAnyOfItsUsersIsConnected) {
    // A second control inside the desktop viewer uses only its thread hook.
    QcoInstance viewer = nullptr;
    ASSERT_EQ(QcoInst_Create(this, &callbacks_, &viewer), QcoCode::kOk);
    ASSERT_EQ(QcoPropApi_SetProp(viewer, "InOstravaleViewer", "TRUE"), QcoCode::kOk);
    ASSERT_EQ(QcoWnd_CreateWindow(viewer, 0, 0, 200, 100, 1), QcoCode::kOk);

    QcoWnd_OnEvent(instance_, 1, nullptr, 0);
    QcoWnd_OnEvent(viewer, 1, nullptr, 0);
    EXPECT_NE(QcoWnd_GetKeyboardHook(viewer), nullptr);
    EXPECT_EQ(QcoKbd_GetLowLevelUsers(), 1u);
    QcoWnd_OnEvent(viewer, 5, nullptr, 0);
    EXPECT_TRUE(QcoKbd_HasLowLevelHook());
    QcoInst_Destroy(viewer);
    EXPECT_TRUE(QcoKbd_HasLowLevelHook());
    QcoWnd_OnEvent(instance_, 5, nullptr, 0);
    EXPECT_FALSE(QcoKbd_HasLowLevelHook());
}

// A low-level hook answers for the focus of the thread that installed it: when the first user's control leaves, a
// control on another thread still gets the Apps key through a hook of its own thread.
TEST_F(Input, TheLowLevelHookServesAControlOnAnotherThreadAfterTheFirstUserLeaves) {
    threadHooksFail = true;  // only the low-level hook can hand the key over
    QcoWnd_OnEvent(instance_, qco::EventConnect, nullptr, 0);
    ASSERT_TRUE(QcoKbd_HasLowLevelHook());
    std::atomic<int> stage = 0;
    std::atomic<bool> forwarded = false;
    std::thread other([&] {
        QcoCallbackBlock quiet{
            sizeof(QcoCallbackBlock), 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
        QcoInstance instance = nullptr;
        if (QcoInst_Create(nullptr, &quiet, &instance) == QcoCode::kOk) {
            QcoInst_SetEngineLinkReady(instance, 1);
            QcoWnd_CreateWindow(instance, 0, 0, 200, 100, 1);
            const std::uint64_t session = QcoSess_NewSessionRecord(instance, FakeEngine::kHandle, kSessionEmbedded);
            QcoSess_SwitchTo(instance, session);
            QcoSess_SetConnected(instance, session, 1);
            QcoWnd_OnEvent(instance, qco::EventConnect, nullptr, 0);
            stage = 1;
            PumpUntil([&] { return stage == 2; }, 20000);
            HWND window = QcoWnd_GetControlWindow(instance);
            ::SetForegroundWindow(window);
            ::SetFocus(window);
            // The Apps key as a keyboard gives it, with its scan code.
            INPUT keys[2] = {};
            keys[0].type = INPUT_KEYBOARD;
            keys[0].ki.wVk = VK_APPS;
            keys[0].ki.wScan = 0x5D;
            keys[0].ki.dwFlags = KEYEVENTF_EXTENDEDKEY;
            keys[1] = keys[0];
            keys[1].ki.dwFlags |= KEYEVENTF_KEYUP;
            ::SendInput(2, keys, sizeof(INPUT));
            forwarded = PumpUntil([&] {
                for (const EnginePost& post : TheEngine().Posts())
                    if (post.message == WM_KEYDOWN && post.wParam == VK_APPS && post.thread == ::GetCurrentThreadId())
                        return true;
                return false;
            });
            QcoWnd_OnEvent(instance, qco::EventDisconnect, nullptr, 0);
            QcoWnd_DestroyWindow(instance);
            QcoInst_Destroy(instance);
        }
        stage = 3;
    });
    ASSERT_TRUE(PumpUntil([&] { return stage != 0; }, 20000));
    QcoWnd_OnEvent(instance_, qco::EventDisconnect, nullptr, 0);  // the first user leaves
    stage = 2;
    PumpUntil([&] { return stage == 3; }, 20000);
    other.join();
    threadHooksFail = false;
    EXPECT_TRUE(forwarded) << "the Apps key of the control on the other thread was not handed to its session";
    EXPECT_FALSE(QcoKbd_HasLowLevelHook());
    EXPECT_EQ(QcoKbd_GetLowLevelUsers(), 0u);
}

TEST(KeyboardHooks, KeysOfASessionBecomeTheirMessagesAndWindowsKeyCombinationsStayLocal) {
    struct Case {
        WPARAM vk;
        LPARAM lParam;
        UINT message;  // 0: passed on
        LPARAM data;
    };
    constexpr LPARAM up = static_cast<LPARAM>(0xC0000001u);
    const Case cases[] = {
        {'A', 0x001E0001, WM_KEYDOWN, 0x001E0001},
        {'A', up | 0x001E0000, WM_KEYUP, up | 0x001E0000},
        {VK_MENU, 0x20380001, WM_SYSKEYDOWN, 0x20380001},
        {VK_F4, 0x203E0001, WM_SYSKEYDOWN, 0x203E0001},  // F4 with Alt held
        {VK_SHIFT, 0x01360001, WM_KEYDOWN, 0x00360001},  // the right Shift loses its extended bit
        {VK_SHIFT, 0x012A0001, WM_KEYDOWN, 0x012A0001},  // the left one keeps what it has
        {VK_LWIN, 0x015B0001, 0, 0},                     // Win+E stays on the local desktop
        {'E', 0x00120001, 0, 0},
        {'E', up | 0x00120000, 0, 0},
        {VK_LWIN, up | 0x015B0000, 0, 0},
        {'B', 0x00300001, WM_KEYDOWN, 0x00300001},  // and after the Windows key the next key goes again
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vk);
        LPARAM data = 0;
        EXPECT_EQ(QcoKbd_ThreadKeyMessage(c.vk, c.lParam, &data), c.message);
        if (c.message != 0) {
            EXPECT_EQ(data, c.data);
        }
    }
}

TEST(KeyboardHooks, TheLowLevelHookTakesOnlyTheAppsKeyAndAltWithOem3) {
    EXPECT_TRUE(QcoKbd_LowLevelForwards(WM_KEYDOWN, VK_APPS));
    EXPECT_TRUE(QcoKbd_LowLevelForwards(WM_KEYUP, VK_APPS));
    EXPECT_TRUE(QcoKbd_LowLevelForwards(WM_SYSKEYDOWN, VK_OEM_3));
    EXPECT_FALSE(QcoKbd_LowLevelForwards(WM_KEYDOWN, VK_OEM_3));
    EXPECT_FALSE(QcoKbd_LowLevelForwards(WM_SYSKEYDOWN, VK_APPS));
    EXPECT_FALSE(QcoKbd_LowLevelForwards(WM_KEYDOWN, 'A'));
    EXPECT_EQ(QcoKbd_LowLevelKeyData(0x5D, LLKHF_EXTENDED | LLKHF_UP), static_cast<LPARAM>(0x815D0001u));
    EXPECT_EQ(QcoKbd_LowLevelKeyData(0x29, LLKHF_ALTDOWN), static_cast<LPARAM>(0x20290001));
}

TEST_F(Input, AControlOnAnotherThreadComesAndGoesWhileThisOnePostsKeys) {
    ForgetFreedKeys();
    std::atomic<bool> done = false;
    // A control on another apartment thread connects and disconnects again and again (its hooks come and go),
    // starts and stops the posting thread that both controls use as its window's creation and destruction do, and
    // destroys its window, which stops that thread too; then the control itself goes.
    std::thread other([&] {
        QcoCallbackBlock quiet{
            sizeof(QcoCallbackBlock), 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
        QcoInstance instance = nullptr;
        if (QcoInst_Create(nullptr, &quiet, &instance) == QcoCode::kOk) {
            QcoInst_SetEngineLinkReady(instance, 1);
            for (int round = 0; round < 3; ++round) {
                QcoWnd_CreateWindow(instance, 0, 0, 200, 100, 1);
                for (int cycle = 0; cycle < 300; ++cycle) {
                    QcoWnd_OnEvent(instance, qco::EventConnect, nullptr, 0);
                    QcoWnd_PostToEngine(instance, WM_CHAR, cycle, 0);
                    QcoWnd_StopPostThread();
                    QcoWnd_StartPostThread();
                    QcoWnd_OnEvent(instance, qco::EventDisconnect, nullptr, 0);
                }
                QcoWnd_DestroyWindow(instance);
                MSG message;
                while (::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageA(&message);
            }
            QcoInst_Destroy(instance);
        }
        done = true;
    });
    slowAllocations = ::GetCurrentThreadId();
    WPARAM next = 0;
    std::vector<WPARAM> answered;
    while (!done) {
        if (next % 8 == 0) QcoWnd_OnEvent(instance_, qco::EventConnect, nullptr, 0);
        if (next % 8 == 4) QcoWnd_OnEvent(instance_, qco::EventDisconnect, nullptr, 0);
        if (QcoWnd_PostToEngine(instance_, WM_KEYDOWN, next, 0) == 1) answered.push_back(next);
        ++next;
        if (next % 16 == 0) Pump(0);
    }
    other.join();
    slowAllocations = 0;
    QcoWnd_OnEvent(instance_, qco::EventDisconnect, nullptr, 0);
    EXPECT_EQ(QcoKbd_GetLowLevelUsers(), 0u);
    EXPECT_FALSE(QcoKbd_HasLowLevelHook());

    // A worker of this control's making carries the last key; what reached the engine came in the order posted,
    // each key once (keys still queued when a worker stopped were dropped with it).
    QcoWnd_StartPostThread();
    ASSERT_EQ(QcoWnd_PostToEngine(instance_, WM_KEYDOWN, next, 0), 1u);
    ASSERT_TRUE(PumpUntil([&] { return !KeyPosts().empty() && KeyPosts().back().wParam == next; }));
    const std::vector<EnginePost> keys = KeyPosts();
    for (std::size_t i = 1; i < keys.size(); ++i) ASSERT_LT(keys[i - 1].wParam, keys[i].wParam) << i;
    // Every key answered as taken reached the engine, or its record was freed when a stop dropped it: none is lost
    // with its record.
    std::set<WPARAM> delivered;
    for (const EnginePost& key : keys) delivered.insert(key.wParam);
    const std::lock_guard<std::mutex> hold(freedKeysLock);
    const std::set<WPARAM> freed(freedKeys.begin(), freedKeys.end());
    std::size_t lost = 0;
    for (const WPARAM key : answered) lost += delivered.count(key) == 0 && freed.count(key) == 0 ? 1 : 0;
    EXPECT_EQ(lost, 0u) << "of " << answered.size();
    EXPECT_GT(answered.size(), 0u);
}
