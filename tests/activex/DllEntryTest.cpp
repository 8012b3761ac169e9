// The DLL's entry point, linked into the test program: what it leaves behind for the settings layer.
#include <gtest/gtest.h>
#include <windows.h>

#include "runtime/settings/Settings.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);

namespace {

TEST(DllEntry, AttachPointsTheSettingsGlobalAtTheTable) {
    ASSERT_EQ(g_settingsApi, nullptr);
    ASSERT_TRUE(DllMain(::GetModuleHandleW(nullptr), DLL_PROCESS_ATTACH, nullptr));
    const SettingsApi* table = nullptr;
    Settings_GetApi(&table);
    EXPECT_EQ(g_settingsApi, table);
    ASSERT_NE(g_settingsApi, nullptr);
    EXPECT_EQ(g_settingsApi->getInt("QDClient", "Port", 7), 7);
    DllMain(::GetModuleHandleW(nullptr), DLL_PROCESS_DETACH, nullptr);
    EXPECT_EQ(g_settingsApi, nullptr);
}

}  // namespace
