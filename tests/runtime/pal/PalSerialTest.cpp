#include <gtest/gtest.h>

#include <windows.h>

#include "Pal/Win32/Pal_Win32_Os.h"

namespace {

using RtlComputeCrc32Function = DWORD(WINAPI*)(DWORD initial, const BYTE* data, INT length);

// The system's own CRC-32, which inverts at both ends.
DWORD SystemCrc32(const std::uint8_t* data, int length) {
    const auto compute = reinterpret_cast<RtlComputeCrc32Function>(
        reinterpret_cast<void (*)()>(::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "RtlComputeCrc32")));
    return compute != nullptr ? compute(0, data, length) : 0;
}

TEST(PalClientSerial, MadeFromTheAdapterAddressWhenThereIsOne) {
    std::uint8_t mac[kPalMacBytes] = {};
    if (Pal_Net_GetMacAddress(mac) < 0) {
        // Without an adapter the volume serial number stands in; it is the same on every call.
        EXPECT_EQ(Pal_Os_ComputeSerialNumber(), Pal_Os_ComputeSerialNumber());
        return;
    }
    const DWORD standard = SystemCrc32(mac, kPalMacBytes);
    ASSERT_NE(standard, 0u);
    EXPECT_EQ(Pal_Os_ComputeSerialNumber(), ~standard);  // the register before the final inversion
    EXPECT_EQ(Pal_Os_GetClientSerialNumber(), ~standard);
}

}  // namespace
