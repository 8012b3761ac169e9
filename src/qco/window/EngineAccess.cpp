#include "qco/window/EngineAccess.h"

#include <atomic>

namespace {

// PENDING: the session objects and the connection-manager SDK link; until they are in place no session has an
// engine, so every slot answers as for a session without one.
std::uint32_t NoHandle(QcoInstance) { return kQcoNoEngineHandle; }
HWND NoWindow(QcoInstance) { return nullptr; }
QcoInstance NoControl(HWND) { return nullptr; }
std::uint32_t NoLaunch(std::uint32_t, HWND) { return 1; }
std::uint32_t NoThreads(QcoInstance, std::uint32_t) { return 1; }
QcoStatus NoConnect(QcoInstance) { return QcoCode::kEngineNotReady; }
std::uint32_t NoPost(std::uint32_t, std::uint32_t, WPARAM, LPARAM, std::uint32_t) { return 1; }
std::uint32_t NoPlugIn(std::uint32_t, std::uint32_t) { return 1; }
std::uint32_t NoPosition(std::uint32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::uint32_t) {
    return 1;
}
std::uint32_t NoShow(std::uint32_t, std::uint32_t) { return 1; }

constexpr QcoWndEngine kBuiltIn{NoHandle,  NoWindow, NoControl, NoLaunch,   NoThreads,
                                NoConnect, NoPost,   NoPlugIn,  NoPosition, NoShow};

std::atomic<const QcoWndEngine*> current{&kBuiltIn};

}  // namespace

const QcoWndEngine& QcoWnd_Engine() { return *current.load(); }

const QcoWndEngine* QcoWnd_SetEngine(const QcoWndEngine* engine) {
    return current.exchange(engine != nullptr ? engine : &kBuiltIn);
}
