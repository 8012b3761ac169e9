// OS facts, the client's serial number, the machine identity, the domain name and the shell, for the network
// code. Pal_Os_Init records the facts once, before the network threads start; the other functions read the system
// on each call. Any thread.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

inline constexpr std::size_t kPalMachineIdentityBytes = 42;
inline constexpr std::size_t kPalMacBytes = 6;
// ShellExecute answers a value above this one for success.
inline constexpr INT_PTR kPalShellExecuteErrorLimit = 32;

DWORD Pal_Os_Init();
std::uint32_t Pal_Os_GetPlatformKind();
std::uint32_t Pal_Os_GetPlatformClass();
std::uint32_t Pal_Os_GetVersionClass();
std::uint32_t Pal_Os_GetMinorVersion();
std::uint32_t Pal_Os_InQelServerSession();
std::uint32_t Pal_Os_GetCapabilityWord();
std::uint32_t Pal_Os_GetVersionCode();

std::uint32_t _Pal_Os_IsAtLeastWindowsVersion(DWORD requiredMajor, DWORD requiredMinor);
std::uint32_t Pal_Os_IsWindows8OrLater();
std::uint32_t Pal_Os_IsNtWorkstation51OrLater();
std::uint32_t Pal_Os_QueryYes(std::uint32_t* answer);
std::uint32_t Pal_Os_QueryNo();
std::uint32_t Pal_Os_GetMouseButtonsSwapped(std::uint32_t* swapped);

// Opens a document or URL with the shell; one leading and one trailing double quote are dropped.
std::uint32_t Pal_ShellExecuteOpen(const char* text);
// The machine's short domain name into `buffer`; `size` in characters in, the length written out.
std::uint32_t Pal_Os_GetDomainName(wchar_t* buffer, DWORD* size);
// A 42-byte identity summed from the hardware serial numbers; the block is the caller's (free).
std::uint32_t Pal_Os_GetMachineIdentity(std::uint8_t** identity, std::int32_t* length);

std::uint32_t Pal_Os_GetClientSerialNumber();
// 0 outside a server session; else what the installation's "hostaid.dll" answers (0 when it or its function is
// missing).
std::uint32_t Pal_Os_GetHelperSerialNumber();
std::uint32_t Pal_Os_ComputeSerialNumber();
std::uint32_t Pal_Os_HashClientName(const char* name);

// The LANA number of the adapter whose address was copied out, or -1.
std::int32_t Pal_Net_GetMacAddress(std::uint8_t* address);
std::uint32_t Pal_Net_IsValidMac(const std::uint8_t* address);

// The decisions behind the facts, apart from the system, so that they can be shown on any version.
// The version test: a greater major, or the same major and a minor not below.
bool Pal_Os_VersionAtLeast(DWORD major, DWORD minor, DWORD requiredMajor, DWORD requiredMinor);
// The version code of a GetVersion value, with the product type and suite mask of the OS.
std::uint32_t Pal_Os_VersionCodeFor(DWORD version, BYTE productType, WORD suiteMask);
// CRC-32 (reflected IEEE 802.3, start 0xFFFFFFFF) without the final inversion.
std::uint32_t Pal_Os_Crc32NoFinal(const std::uint8_t* data, std::size_t size);
// Adds one identifier's bytes into the 42-byte identity; returns the bytes that counted (at most 42).
std::size_t Pal_Os_AddToIdentity(std::uint8_t* identity, std::string_view identifier);
// The serial number made from the system volume: XORed with the client name's hash when that is asked for.
std::uint32_t Pal_Os_SerialFromVolume(DWORD volumeSerial, bool useClientName, const char* clientName);
// The LANA numbers to try, in order: 0, 7, 6, 5 when listed, then the others as listed.
std::size_t Pal_Net_LanaOrder(const std::uint8_t* listed, std::size_t count, std::uint8_t* order);
// The text that Pal_ShellExecuteOpen hands to the shell: without one leading and one trailing double quote.
std::string_view Pal_Os_StripQuotes(std::string_view text);
