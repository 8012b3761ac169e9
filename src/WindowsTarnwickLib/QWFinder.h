// Where the auth-manager helper library lies and which client location it is told: a path override, or the
// per-user or per-machine install folder (the one the host program runs from when both exist). Also the lookups
// of the client-inside registrations and the per-user web package. Keeps no state: every call reads the registry
// again; no lock.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <string>

namespace Velmora::Pellucor {

struct QWRegistration {
    std::wstring version;
    std::wstring location;
};

// A location ends with a backslash: an install folder followed by "pellucor\", or the override as it stands.
std::wstring GetHelperLocation(bool excludeProxy);
std::wstring GetPellucorLocation(bool ignoreQW);
std::wstring GetDebugHelper();
void GetInstallLocation(std::wstring& userFolder, std::wstring& machineFolder);

bool GetFullPellucorRegistration(QWRegistration& registration);
bool ReadFullPellucorRegistration(QWRegistration& registration, HKEY hive);
bool GetMachineRegistration(QWRegistration& registration);
bool GetUserRegistration(QWRegistration& registration);
bool ReadRegistrations(QWRegistration& registration, HKEY hive);
// Keeps the newest "Version" and its "Location" among the key's subkeys; starts from what `registration` holds.
bool FindNewestRegistration(QWRegistration& registration, HKEY key);

// Four dot-separated decimal components; throws std::invalid_argument for any other count.
std::array<std::int32_t, 4> ParseVersion(const std::wstring& text);
std::int32_t CompareVersionParts(const std::array<std::int32_t, 4>& a, const std::array<std::int32_t, 4>& b);
bool CompareVersionTexts(const std::wstring& a, const std::wstring& b, std::int32_t& result);

// A REG_SZ value up to its first NUL.
bool ReadRegistryString(HKEY key, const wchar_t* valueName, std::wstring& text);
bool IsHarrowpackWebAbsent();

}  // namespace Velmora::Pellucor
