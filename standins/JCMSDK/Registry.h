// The sessions of this user, shared between every SDK instance and every engine process: a small table in named
// shared memory under a named mutex. An engine that dies without taking its row out loses it to the next reader.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "runtime/Owners.h"

namespace jcm {

struct SessionSlot {
    std::uint32_t sessionId;        // 0: free
    std::uint32_t owner;            // connection id of the owning SDK instance
    std::uint32_t engineProcessId;  // 0 while the engine starts
    std::uint32_t launchId;         // the lease launch id, 0 for other launches
};

class SessionRegistry {
public:
    // Opens (or creates) the table; false when the named objects cannot be made.
    bool Open();

    std::uint32_t Add(std::uint32_t owner, std::uint32_t launchId);  // the new session id, 0 when full
    std::uint32_t NewLaunchId();
    void SetEngine(std::uint32_t session, std::uint32_t processId);
    void SetOwner(std::uint32_t session, std::uint32_t owner);
    void Remove(std::uint32_t session);
    std::optional<SessionSlot> Find(std::uint32_t session);
    std::vector<SessionSlot> List();  // in launch order, without rows of dead engines

private:
    struct Image;
    Image* Lock();
    void PurgeDead(Image& image);

    UniqueHandle mapping_;
    UniqueHandle mutex_;
    UniqueView view_;
};

}  // namespace jcm
