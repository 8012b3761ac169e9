#include "runtime/services/DesktopLock.h"

#include "runtime/services/CallsUp.h"
#include <atomic>

namespace {

// Asked once; a thread that finds it unasked asks too and stores the same answer.
struct CachedAnswer {
    static constexpr int kUnasked = -1;
    std::atomic<int> answer{kUnasked};

    std::uint32_t Get() {
        int known = answer.load();
        if (known == kUnasked) {
            known = IsDesktopLockInEffect() ? 1 : 0;
            answer.store(known);
        }
        return static_cast<std::uint32_t>(known);
    }
};

CachedAnswer g_runtimeAnswer;
CachedAnswer g_secondAnswer;

}  // namespace

std::uint32_t DesktopLock_IsInEffectCached() { return g_runtimeAnswer.Get(); }
std::uint32_t DesktopLock_IsInEffectCachedAlt() { return g_secondAnswer.Get(); }
