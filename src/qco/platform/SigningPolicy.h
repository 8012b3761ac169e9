// The launch-file signing policy, read from the registry: whether signing is enforced, which parameters a launch
// may add to a signed launch file unsigned, the trusted certificate thumbprints and two switches that the control
// keeps for its callers.
//
// One process-wide copy without a lock: it is loaded and read on the host's apartment thread during a launch,
// which the connect mutex serialises. Each load replaces the lists of the one before.
#pragma once

#include <windows.h>

#include <cstdint>

inline constexpr wchar_t kQfsMachinePolicyPath[] = L"Software\\Policies\\Velmora\\QEL Client\\QEL File Signing";
inline constexpr wchar_t kQfsUserPolicyPath[] = L"Software\\Velmora\\QEL Client\\QEL File Signing";

// 1; loads from the machine place, else the user place, else sets the defaults.
std::uint32_t LoadQFSPolicy();
// 1 when the place exists and has a DWORD "enabled", else 0.
std::uint32_t LoadQFSPolicyFromRegistry(HKEY root, const wchar_t* path);
std::uint32_t LoadQFSPolicyFromMachineKey();
std::uint32_t LoadQFSPolicyFromUserKey();
std::uint32_t ResetQFSPolicy();
void FreeQFSPolicyLists();
// Reads the REG_SZ values of `subkey` into a new array of QcoMem texts, up to the first value of another type.
std::uint32_t ReadSequnceOfParametersFromRegistry(HKEY key, const wchar_t* subkey, wchar_t*** array,
                                                  std::uint32_t* count);

std::uint32_t IsQFSPolicyEnabled();
std::uint32_t IsQFSPromptUser();
std::uint32_t GetQFSPolicyVersion();
std::uint32_t IsTrustedLauncherCheckEnabled();
// 1 when the ANSI name is in the unsigned-parameter list; 0 without a list or a name.
std::uint32_t IsUnsignedParameterAllowed(const char* name);
// 1 when an entry equals the name, spaces ignored on both sides and case ignored.
std::uint32_t IsInSequence(wchar_t* const* array, std::uint32_t count, const wchar_t* name);
std::uint32_t IsThumbPrintMatch(const wchar_t* thumbprint);
std::uint32_t IsThumbPrintInList(wchar_t* const* array, std::uint32_t count, const wchar_t* thumbprint);
std::uint32_t IsHexDigitW(wchar_t c);

std::uint32_t RegQueryDword(HKEY key, const wchar_t* name, DWORD* value);
std::uint32_t RegQueryKeyInfo(HKEY key, DWORD* valueCount, DWORD* longestName, DWORD* longestData);
std::uint32_t RegQueryValue(HKEY key, const wchar_t* name, void* buffer, DWORD* size);
