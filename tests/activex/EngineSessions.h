// The sessions that the stand-in engine runs, as the engine link of the test program lists them.
#pragma once

#include <cstdint>
#include <vector>

#include "imports/JCMSDK.h"

// The identifiers of the engine's sessions now; empty when the link cannot list them.
inline std::vector<std::uint32_t> EngineSessions() {
    std::vector<std::uint32_t> ids;
    std::uint32_t count = 0;
    JcmSession* sessions = nullptr;
    if (JCMEnumerateSessions(&count, &sessions) != 0) return ids;
    for (std::uint32_t i = 0; i < count; ++i) ids.push_back(sessions[i].sessionId);
    JCMFreeQELSession(count, sessions);
    return ids;
}
