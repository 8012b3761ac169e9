// The platform layer's own session-information providers: 0 the maker's session API "qdapi64.dll", 1 the
// terminal-services library "Wtsapi32.dll" from the system folder. Each is loaded on first use and stays loaded.
// The answers tell whether the client runs inside a remote session and who the remote client is. Caches are
// written without a lock on first use; a race only repeats the work.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace PalSessProvider {
inline constexpr std::uint32_t kQdApi = 0;
inline constexpr std::uint32_t kWts = 1;
inline constexpr std::uint32_t kBoth = 2;  // a query tries 0, then 1
inline constexpr std::size_t kCount = 2;
}  // namespace PalSessProvider

// Slots of a provider's information classes.
namespace PalSessClass {
inline constexpr std::uint32_t kClientName = 0;
inline constexpr std::uint32_t kSessionId = 1;
inline constexpr std::uint32_t kClientProtocol = 2;
inline constexpr std::uint32_t kProviderSpecific = 3;
inline constexpr std::size_t kSlots = 4;
}  // namespace PalSessClass

inline constexpr std::uint32_t kPalSessNoClass = 0xFFFFFFFF;

using PalSessQueryA = BOOL(WINAPI*)(HANDLE server, DWORD sessionId, int infoClass, char** buffer, DWORD* bytes);
using PalSessQueryW = BOOL(WINAPI*)(HANDLE server, DWORD sessionId, int infoClass, wchar_t** buffer, DWORD* bytes);
using PalSessFree = void(WINAPI*)(void* memory);

struct PalSessInfoProvider {
    HMODULE module;
    PalSessQueryA queryA;
    PalSessQueryW queryW;
    PalSessFree freeMemory;
    HANDLE server;                                // null: the local server
    DWORD sessionId;                              // 0xFFFFFFFF: the current session
    std::uint32_t classes[PalSessClass::kSlots];  // kPalSessNoClass where the provider has none
};

// Remote-session protocols as the client protocol answer gives them.
namespace PalClientProtocol {
inline constexpr std::uint32_t kNone = 0;
inline constexpr std::uint32_t kQel = 1;
inline constexpr std::uint32_t kRdp = 2;
}  // namespace PalClientProtocol

bool Pal_SessInfo_LoadProvider(std::uint32_t index);
PalSessInfoProvider* Pal_SessInfo_GetProvider(std::uint32_t index);
HMODULE Pal_SessInfo_GetProviderModule(std::uint32_t index);
bool Pal_SessInfo_FreeMemory(std::uint32_t index, void* buffer);

// The remote client's name, copied (cut to fit) into the buffer when one is given; `size` becomes the answer's
// length in bytes (ANSI) or characters (UTF-16). True when the copy succeeded.
bool Pal_SessInfo_QueryClientNameA(char* buffer, DWORD* size);
bool Pal_SessInfo_QueryClientNameW(wchar_t* buffer, DWORD* size);
bool Pal_SessInfo_QueryClientName(void* buffer, DWORD* size, bool wide);
// The raw answer, freed by the caller with Pal_SessInfo_FreeMemory of the provider stored in `provider`.
bool Pal_SessInfo_QueryRaw(std::uint32_t* provider, void** buffer, DWORD* size, bool wide);
bool Pal_SessInfo_QueryClass(std::uint32_t* provider, std::uint32_t classSlot, void** buffer, DWORD* size, bool wide);

std::uint32_t Pal_SessInfo_GetClientProtocol();
std::uint32_t Pal_SessInfo_IsRdpSession();
// The session id from provider 0 (all four bytes), else 1.
bool Pal_SessInfo_GetSessionId(std::uint32_t* sessionId);
// The session id in a provider's answer: all four bytes (fewer when the answer is shorter).
std::uint32_t Pal_SessInfo_SessionIdFromAnswer(const void* answer, DWORD bytes);
// The first byte of the session id, kept for the process.
std::uint8_t Pal_SessInfo_GetSessionIdByte();
bool Pal_SessInfo_ServerProductInstalled();
std::uint32_t Pal_SessInfo_ServerProductMatches(std::uint16_t protocolMask);
std::uint32_t Pal_SessInfo_CanEnumerateProcesses();
std::uint8_t Pal_SessInfo_GetSessionIdViaQdApi();

// The client's installation folder ("Location", replaced by "BinFolder" when that exists, with the flag set).
bool Pal_Install_GetLocation(char* buffer, DWORD size, std::uint32_t* fromBinFolder);
// Loads a library of the installation by its full path in the session API's folder (the location, below
// "System32\" unless it came from "BinFolder"), with the DLL search folder set there for its imports and put back
// afterwards; never by bare name, so that no other folder can offer a library of that name. The module, or null.
HMODULE Pal_Install_LoadLibrary(const char* name);
bool Pal_CheckQdShellForPassThru();
// The number a pass-through partner answers on the virtual channel, else 0.
std::uint32_t Pal_PassThru_ProbeVirtualChannel();
std::uint32_t Pal_PassThru_ProbeChannel();
