// The process-wide auth-manager helper client. It finds the helper library (QWFinder), loads it in place, tells
// it where the client lies, and takes the newest of its nine versioned interfaces; every operation then forwards
// to its slot, or answers "not available" while the needed interface is not held.
//
// Threads: Instance() may be called from any thread. While the helper is not loaded every call retries the
// load; one lock serialises those retries. Once loaded, the state does not change until the process ends, and
// the operations read it without a lock: the loaded mark is atomic and set after the interfaces it publishes.
#pragma once

#include <windows.h>

#include <array>
#include <atomic>
#include <string>

#include "WindowsTarnwickLib/HelperContract.h"
#include "WindowsTarnwickLib/Win32TarnwickLib.h"

namespace Velmora::Pellucor {

class LibImp final : public Win32TarnwickLib {
public:
    static LibImp& Instance();

    LibImp(const LibImp&) = delete;
    LibImp& operator=(const LibImp&) = delete;

    void Initialize();
    bool IsLoaded() const { return m_bLoadedHelper.load(std::memory_order_acquire); }

#define TARNWICK_DECLARE(slot, name, result, version, helperSlot, notAvailable, style, cFunction, parameters, \
                         arguments)                                                                           \
    result name parameters override;
    TARNWICK_OPERATIONS(TARNWICK_DECLARE)
#undef TARNWICK_DECLARE

private:
    LibImp();
    ~LibImp();

    // The loaded library's location call and interface search; a library that offers no interface is freed.
    void ConnectHelper();
    // The interface of `version` while the helper is loaded and that interface is held, else null.
    void* InterfaceFor(int version) const;

    template <typename Result, typename... Parameters>
    class Forwarder;
    template <typename Result, typename... Parameters>
    Forwarder<Result, Parameters...> Forward(int slot, Result (LibImp::*)(Parameters...));

    std::atomic<bool> m_bLoadedHelper{false};
    std::array<void*, kHelperVersions> interfaces{};
    HMODULE helperModule = nullptr;
};

// The singleton as the C layer sees it.
Win32TarnwickLib* GetWin32TarnwickLib();

std::wstring FindHelperDllPath();
std::wstring FindPellucorPath();

}  // namespace Velmora::Pellucor
