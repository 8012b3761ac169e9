// A second SDK process for the tests: "list" prints the sessions it sees, one "id owner server" line each;
// "take ID" makes this process the owner of a session and ends without uninitialising.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "imports/JCMSDK.h"

int main(int argc, char** argv) {
    if (argc < 2 || JCMInitialize("SDK peer") != JcmResult::kOk) return 2;
    if (std::strcmp(argv[1], "list") == 0) {
        std::uint32_t count = 0;
        JcmSession* sessions = nullptr;
        if (JCMEnumerateSessions(&count, &sessions) != JcmResult::kOk) return 3;
        for (std::uint32_t index = 0; index < count; ++index) {
            std::printf("%u %u %s\n", sessions[index].sessionId, sessions[index].connectionId, sessions[index].server);
        }
        JCMFreeQELSession(count, sessions);
        return 0;
    }
    if (std::strcmp(argv[1], "take") == 0 && argc == 3) {
        const auto session = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
        return JCMPrivateSE_ReleaseEngineEvents(session) == JcmResult::kOk ? 0 : 4;
    }
    return 2;
}
