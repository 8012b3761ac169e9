// Acts as another user on the calling thread for one scope: ImpersonateLoggedOnUser at the start, RevertToSelf
// at the end on every path.
#pragma once

#include <windows.h>

namespace VelmoraUtility {

class ImpersonationScope {
public:
    explicit ImpersonationScope(HANDLE token) : active_(token != nullptr && ::ImpersonateLoggedOnUser(token)) {}
    ~ImpersonationScope() {
        if (active_) ::RevertToSelf();
    }
    ImpersonationScope(const ImpersonationScope&) = delete;
    ImpersonationScope& operator=(const ImpersonationScope&) = delete;

    bool Active() const { return active_; }

private:
    bool active_;
};

}  // namespace VelmoraUtility
