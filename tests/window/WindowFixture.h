// An instance with an engine of the test's making: the engine window is a window of another process (the
// enginewindow program) or none, and every message, plug-in window and placement that the window side hands the
// engine is recorded.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "imports/JCMSDK.h"
#include "qco/QcoInstance.h"
#include "qco/window/EngineAccess.h"
#include "qco/window/QcoWnd.h"

struct EnginePost {
    std::uint32_t handle;
    std::uint32_t message;
    WPARAM wParam;
    LPARAM lParam;
    std::uint32_t flag;
    DWORD thread;
    bool operator==(const EnginePost& other) const {
        return message == other.message && wParam == other.wParam && lParam == other.lParam && flag == other.flag;
    }
};

// What the test engine was given; the posting thread writes into it too.
struct FakeEngine {
    static constexpr std::uint32_t kHandle = 7;
    std::uint32_t handle = kQcoNoEngineHandle;
    // Instances whose session has another handle than `handle`; set before any thread posts.
    std::map<QcoInstance, std::uint32_t> handleOf;
    HWND window = nullptr;
    std::uint32_t postAnswer = 0;
    std::mutex lock;
    std::vector<EnginePost> posts;
    std::vector<std::uint32_t> plugIns;
    std::vector<HWND> recordedWindows;
    int connects = 0;
    int inputAttachments = 0;  // attachments of the two threads' input less detachments
    // Called with each post after it is recorded, on the posting thread; a test may hold the engine there.
    std::function<void(const EnginePost&)> onPost;

    std::vector<EnginePost> Posts() {
        std::lock_guard<std::mutex> hold(lock);
        return posts;
    }
};

FakeEngine& TheEngine();
const QcoWndEngine& FakeEngineTable();

// The engine-window program, started for one test.
class EngineProcess {
public:
    EngineProcess();
    ~EngineProcess();
    HWND window() const { return window_; }

private:
    PROCESS_INFORMATION process_{};
    HANDLE input_ = nullptr;
    HWND window_ = nullptr;
};

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Pumps messages until `done` holds or five seconds pass; true when it held.
    static bool PumpUntil(const std::function<bool()>& done, DWORD limitMs = 5000);
    static void Pump(DWORD ms);
    // A visible top-level window of this process whose client area is width by height.
    HWND MakeHost(int width, int height);
    // Gives the instance an engine session whose window is `window` (may be null) and marks the link ready.
    void ConnectEngine(HWND window);
    // The codes of the events delivered so far, and the data of the last one of a code.
    std::vector<std::uint32_t> Codes() const;
    std::vector<unsigned char> LastData(std::uint32_t code) const;
    bool WaitForEvent(std::uint32_t code);
    template <typename Record>
    Record LastRecord(std::uint32_t code) const {
        Record record{};
        const std::vector<unsigned char> data = LastData(code);
        if (data.size() == sizeof record) std::memcpy(&record, data.data(), sizeof record);
        return record;
    }

    static std::uint32_t OnEvent(QcoInstance, void* owner, std::uint32_t code, const void* data, std::uint32_t size);
    static std::uint32_t OnClick(QcoInstance, void* owner, std::uint16_t button, std::uint16_t x, std::uint16_t y,
                                 std::uint32_t keys);

    struct Event {
        std::uint32_t code;
        std::vector<unsigned char> data;
    };
    struct Click {
        std::uint16_t button, x, y;
    };
    QcoCallbackBlock callbacks_{
        sizeof(QcoCallbackBlock), 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    QcoInstance instance_ = nullptr;
    std::vector<Event> events_;
    std::vector<Click> clicks_;
    std::vector<HWND> hosts_;
};

// A window test whose session runs in the stand-in engine: the launch text makes a session, its window becomes the
// current session's engine window, and the session is ended at teardown.
class StandInEngineTest : public WindowTest {
protected:
    void LaunchSession(const char* launchText, std::uint32_t sessionKind);
    void TearDown() override;
    // The engine's own account of `what` (see JcmStandIn_Query).
    std::string Query(const char* what) const;

    std::uint32_t engineId_ = kJcmNoSession;
    HWND engineWindow_ = nullptr;
};
