#include "runtime/services/DesktopLock.h"

#include "runtime/services/CallsUp.h"

namespace {

struct CachedAnswer {
    bool asked = false;
    std::uint32_t inEffect = 0;

    std::uint32_t Get() {
        if (!asked) {
            inEffect = IsDesktopLockInEffect() ? 1 : 0;
            asked = true;
        }
        return inEffect;
    }
};

CachedAnswer g_runtimeAnswer;
CachedAnswer g_secondAnswer;

}  // namespace

std::uint32_t DesktopLock_IsInEffectCached() { return g_runtimeAnswer.Get(); }
std::uint32_t DesktopLock_IsInEffectCachedAlt() { return g_secondAnswer.Get(); }
