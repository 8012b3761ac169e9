// The background loader of a launch file: one WinINet transfer on a thread of its own, which moves bytes and nothing
// else. The thread holds this record and a lock of the module, never the control: each piece and the end are queued
// here, and the control's thread hears of them by a message posted to its news window; there, and only there, they
// reach the instance, the page and the engine. A control that gives the transfer up (a newer launch file, its
// release) cuts it off: nothing more is posted, and the session handle that the transfer runs under is closed,
// which ends it in any phase that WinINet lets go of; the session's connect and receive time-outs end the rest.
#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "runtime/Owners.h"

namespace qelclobj {

class LaunchTransfer {
public:
    enum class Outcome {
        kRunning,     // more may come
        kDone,        // the whole file has come
        kFailed,      // the transfer broke off, or the server answered with an error
        kCannotOpen,  // WinINet cannot open the URL (a file URL, a server that does not answer)
        kNoSession,   // no WinINet session
    };

    // Starts the loader thread `procedure` (which calls Run) for `url`; `window` hears of news by `message`, with
    // `generation` as its wParam. Null when no record or thread could be had.
    static LaunchTransfer* Start(const wchar_t* url, HWND window, UINT message, std::uint32_t generation,
                                 LPTHREAD_START_ROUTINE procedure);
    // The loader thread's work; `self` is the record Start made. It ends the thread itself, giving back the
    // reference to the module that Start took for it, so that no code of the module runs once that is gone.
    static DWORD Run(void* self);

    void AddRef();
    void Release();
    std::uint32_t Generation() const { return generation_; }
    // Moves the pieces that have come into `pieces` and answers the outcome so far.
    Outcome Take(std::deque<WipedBuffer>& pieces);
    // Gives the transfer up; the loader ends as soon as WinINet lets it go.
    void CutOff();
    // Waits up to `boundMs` for the loader thread to end; true when it has.
    bool WaitGone(DWORD boundMs);

private:
    LaunchTransfer(const wchar_t* url, HWND window, UINT message, std::uint32_t generation);
    ~LaunchTransfer();
    LaunchTransfer(const LaunchTransfer&) = delete;
    LaunchTransfer& operator=(const LaunchTransfer&) = delete;

    void Transfer();
    // Queues a piece (or, with no data, nothing) and tells the control; false once the transfer is cut off.
    bool Deliver(const void* data, DWORD size);
    void End(Outcome outcome);
    void Notify();  // with lock_ held

    volatile LONG references_ = 1;
    const std::wstring url_;
    const HWND window_;
    const UINT message_;
    const std::uint32_t generation_;
    UniqueHandle gone_;         // manual reset: set when the loader thread has ended
    HMODULE module_ = nullptr;  // the loader thread's reference to this module

    CriticalSection lock_;  // guards everything below
    void* session_ = nullptr;
    bool cutOff_ = false;
    bool posted_ = false;  // a message is on its way that Take has not answered yet
    Outcome outcome_ = Outcome::kRunning;
    std::deque<WipedBuffer> pieces_;
};

// A WinINet session for launch files, with the connect and receive time-outs of every transfer; null on failure.
void* OpenLaunchFileSession();
// Reads the whole answer of `request` in pieces of the size that the server reports, handing each to `deliver`
// and the end to `deliver`(null, 0); false when anything fails on the way or `deliver` answers false.
bool ReadWholeAnswer(void* request, const std::function<bool(const void* data, DWORD size)>& deliver);

// The control's news window: a message-only window on the thread that makes it, whose messages go to `procedure`
// with the window's user data. The class lives while one of its windows does.
HWND CreateNewsWindow(WNDPROC procedure, void* owner);
void DestroyNewsWindow(HWND window);

}  // namespace qelclobj
