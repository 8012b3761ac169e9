// A process in which the client library has not started: settings read by the socket stack or telemetry before the
// first control still run under the settings lock.
#include <gtest/gtest.h>

#include "runtime/services/MemoryService.h"
#include "runtime/settings/Settings.h"

namespace {

TEST(SettingsBeforeTheLibraryStarts, TheFirstReadMakesTheLock) {
    EXPECT_EQ(Settings_GetInt("QDClient", "Port", 7), 7);
    // The library's start fills the memory pools again; the lock that the read made is still the one.
    VlmMem_GetApi(nullptr);
    EXPECT_EQ(Settings_CreateLock(), 0u);
}

}  // namespace
