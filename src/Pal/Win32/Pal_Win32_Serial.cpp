// The client's 32-bit serial number: from a pass-through partner, the helper library, the adapter address or the
// system volume.
#include <windows.h>

#include <array>
#include <string>

#include "Pal/Win32/Pal_Win32_Os.h"
#include "Pal/Win32/Pal_Win32_SessInfo.h"
#include "runtime/settings/Settings.h"

namespace {

constexpr std::size_t kClientNameBytes = 20;
constexpr std::size_t kDriveRootChars = 3;  // "C:\"

DWORD SystemVolumeSerial() {
    char folder[MAX_PATH] = {};
    const UINT length = ::GetSystemDirectoryA(folder, MAX_PATH);
    if (length < kDriveRootChars || length >= MAX_PATH) return 0;
    const std::string root(folder, kDriveRootChars);
    DWORD serial = 0;
    if (!::GetVolumeInformationA(root.c_str(), nullptr, 0, &serial, nullptr, nullptr, nullptr, 0)) return 0;
    return serial;
}

}  // namespace

std::uint32_t Pal_Os_ComputeSerialNumber() {
    std::array<std::uint8_t, kPalMacBytes> mac{};
    if (Pal_Net_GetMacAddress(mac.data()) >= 0) return Pal_Os_Crc32NoFinal(mac.data(), mac.size());

    const DWORD volumeSerial = SystemVolumeSerial();
    if (!Settings_GetBool("QDClient", "ClientNameInSerialNumber", TRUE)) return volumeSerial;
    std::array<char, kClientNameBytes> clientName{};
    Settings_GetString("QDClient", "ClientName", "", clientName.data(), static_cast<std::uint32_t>(clientName.size()));
    clientName.back() = '\0';
    return Pal_Os_SerialFromVolume(volumeSerial, true, clientName.data());
}

std::uint32_t Pal_Os_GetClientSerialNumber() {
    if (const std::uint32_t partner = Pal_PassThru_ProbeVirtualChannel(); partner != 0) return partner;
    if (Pal_Os_InQelServerSession() != 0) {
        if (const std::uint32_t helper = Pal_Os_GetHelperSerialNumber(); helper != 0) return helper;
    }
    return Pal_Os_ComputeSerialNumber();
}
