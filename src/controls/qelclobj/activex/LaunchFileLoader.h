// The background loader of a launch file: one WinINet transfer on a thread of its own, which moves bytes and nothing
// else. The thread holds this record and a lock of the module, never the control: each piece and the end are queued
// here, and the control's thread hears of them by a message posted to its news window; there, and only there, they
// reach the instance, the page and the engine. The queue is bounded by the loader itself: a transfer that brings
// as much as a launch file may hold, or whose pieces queued would cost as much to keep, ends as a failure on the
// loader's thread, whether or not the control's thread takes anything meanwhile. A control that gives the transfer up
// (a newer launch file, its release) cuts it off: nothing more is queued or posted, and the loader, which alone uses
// its WinINet handles, looks at the cut-off between its calls and closes them at the next one; the session's connect
// and receive time-outs bound a call that waits for a server.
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
    // `generation` as its wParam. The transfer fails once its bytes would reach `limit`. Null when no record or
    // thread could be had.
    static LaunchTransfer* Start(const wchar_t* url, HWND window, UINT message, std::uint32_t generation,
                                 std::uint64_t limit, LPTHREAD_START_ROUTINE procedure);
    // The loader thread's work; `self` is the record Start made. It ends the thread itself, giving back the
    // reference to the module that Start took for it, so that no code of the module runs once that is gone.
    static DWORD Run(void* self);

    void AddRef();
    void Release();
    std::uint32_t Generation() const { return generation_; }
    // Moves the pieces that have come into `pieces`, in place of what it held, and answers the outcome so far.
    Outcome Take(std::deque<WipedBuffer>& pieces) noexcept;
    // Gives the transfer up and drops what it queued; the loader ends once its WinINet call in progress returns.
    void CutOff();
    // Waits up to `boundMs` for the loader thread to end; true when it has.
    bool WaitGone(DWORD boundMs);

private:
    LaunchTransfer(const wchar_t* url, HWND window, UINT message, std::uint32_t generation, std::uint64_t limit);
    ~LaunchTransfer();
    LaunchTransfer(const LaunchTransfer&) = delete;
    LaunchTransfer& operator=(const LaunchTransfer&) = delete;

    void Transfer();
    // Queues a piece (or, with no data, nothing) and tells the control; false once the transfer is cut off or has
    // reached its limit, which ends it as a failure.
    bool Deliver(const void* data, DWORD size);
    void End(Outcome outcome);
    bool IsCutOff();
    void Notify();  // with lock_ held

    volatile LONG references_ = 1;
    const std::wstring url_;
    const HWND window_;
    const UINT message_;
    const std::uint32_t generation_;
    const std::uint64_t limit_;
    UniqueHandle gone_;         // manual reset: set when the loader thread has ended
    HMODULE module_ = nullptr;  // the loader thread's reference to this module

    CriticalSection lock_;  // guards everything below
    bool cutOff_ = false;
    std::uint64_t delivered_ = 0;  // every byte of the answer so far, queued or taken
    bool posted_ = false;          // a message is on its way that Take has not answered yet
    Outcome outcome_ = Outcome::kRunning;
    std::deque<WipedBuffer> pieces_;
};

// Whether `count` pieces kept in a queue cost as much memory as `limit` bytes: beside its bytes, each piece costs
// about this much to keep, so that a server sending a byte at a time would make the memory a queue holds many times
// the content it is bounded by.
inline constexpr std::uint64_t kKeptPieceCost = 64;
inline bool PiecesCostTheLimit(std::uint64_t count, std::uint64_t limit) { return count * kKeptPieceCost >= limit; }

// A WinINet session for launch files, with the connect and receive time-outs of every transfer; null on failure.
void* OpenLaunchFileSession();
// Opens `url` under `session` for a launch file: never from or into the cache. Null when WinINet cannot open it.
void* OpenLaunchFileUrl(void* session, const wchar_t* url);
// Reads the whole answer of `request` in pieces of the size that the server reports, handing each to `deliver`
// and the end to `deliver`(null, 0); false when anything fails on the way, `deliver` answers false, or `wanted`
// answers false, which it is asked before every WinINet call: once it has, the request is not touched again.
bool ReadWholeAnswer(void* request, const std::function<bool()>& wanted,
                     const std::function<bool(const void* data, DWORD size)>& deliver);

// The control's news window: a message-only window on the thread that makes it, whose messages go to `procedure`
// with the window's user data. It holds the module and its class until its WM_NCDESTROY, which `procedure` hands
// to NewsWindowGone.
HWND CreateNewsWindow(WNDPROC procedure, void* owner);
// From any thread: the window no longer knows its owner, and it is destroyed on its own thread: at once when that
// is this thread, else as soon as its thread takes the message that asks for it.
void DestroyNewsWindow(HWND window);
// What `procedure` answers to a message of the window whose owner has let go of it: destroys it on this thread.
inline constexpr UINT kDestroyNewsMessage = WM_APP + 16;
// Lets go of what the window held; the last thing its WM_NCDESTROY does.
void NewsWindowGone();

}  // namespace qelclobj
