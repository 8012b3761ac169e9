// Facts about the Windows session and the installation that decide how the client behaves when it runs inside a
// remote session on a server of the maker's server product (pass-through): the session's protocol and client name,
// whether the server product is installed, where the client is installed, whether the server's session shell is
// present, whether a pass-through partner answers on a virtual channel, and whether a launch file comes from the
// legacy agent's resource cache.
//
// Session facts come from two providers tried in order: the maker's session API ("qdapi64.dll") and the Windows
// terminal-services API ("Wtsapi32.dll" from the system folder). Providers are loaded on first use and stay loaded.
// Any thread may call; a provider entry is filled once and only read afterwards. Every helper answers false, 0 or
// null on any failure.
#pragma once

#include <windows.h>

#include <cstdint>

inline constexpr unsigned kSessInfoProviderQdApi = 0;
inline constexpr unsigned kSessInfoProviderTerminalServices = 1;
inline constexpr unsigned kSessInfoProviderCount = 2;
inline constexpr unsigned kSessInfoProviderBoth = 2;  // for the in/out provider of the raw queries: 0, then 1

// Information class slots of a provider entry.
inline constexpr unsigned kSessInfoClassClientName = 0;
inline constexpr unsigned kSessInfoClassSessionId = 1;
inline constexpr unsigned kSessInfoClassProtocolType = 2;
inline constexpr unsigned kSessInfoClassProviderSpecific = 3;
inline constexpr unsigned kSessInfoClassSlots = 4;
inline constexpr int kSessInfoNoClass = -1;

inline constexpr DWORD kSessInfoCurrentSession = 0xFFFFFFFF;

// Client protocols as the terminal-services protocol type reports them.
inline constexpr std::uint32_t kClientProtocolNone = 0;
inline constexpr std::uint32_t kClientProtocolQel = 1;
inline constexpr std::uint32_t kClientProtocolRdp = 2;

using SessInfoQueryAFn = BOOL(WINAPI*)(HANDLE server, DWORD sessionId, int infoClass, char** buffer, DWORD* bytes);
using SessInfoQueryWFn = BOOL(WINAPI*)(HANDLE server, DWORD sessionId, int infoClass, wchar_t** buffer, DWORD* bytes);
using SessInfoFreeFn = void(WINAPI*)(void* memory);

struct SessInfoProvider {
    HMODULE module;
    SessInfoQueryAFn queryA;
    SessInfoQueryWFn queryW;
    SessInfoFreeFn freeMemory;
    HANDLE server;                     // 0: the local server
    DWORD sessionId;                   // kSessInfoCurrentSession
    int classes[kSessInfoClassSlots];  // kSessInfoNoClass where the provider has none
};

bool SessInfo_LoadProvider(unsigned index);
SessInfoProvider* SessInfo_GetProvider(unsigned index);
HMODULE SessInfo_GetProviderModule(unsigned index);
bool SessInfo_FreeMemory(unsigned index, void* buffer);

// The remote client's name: size in bytes (ANSI) or characters (UTF-16), in as the buffer's size, out as the
// answer's length. The text is copied with truncation when a buffer is given; true when the copy succeeded.
bool SessInfo_QueryClientNameA(char* buffer, std::uint32_t* size);
bool SessInfo_QueryClientNameW(wchar_t* buffer, std::uint32_t* size);
bool SessInfo_QueryClientName(void* buffer, std::uint32_t* size, bool wide);

// The provider's answer, left to the caller to free with SessInfo_FreeMemory(*provider, *buffer). `provider` is in
// 0, 1 or kSessInfoProviderBoth, out the provider that answered. Sizes of UTF-16 answers are in characters.
bool SessInfo_QueryRaw(unsigned* provider, void** buffer, std::uint32_t* size, bool wide);
bool SessInfo_QueryClass(unsigned* provider, unsigned classSlot, void** buffer, std::uint32_t* size, bool wide);

// kClientProtocolQel, kClientProtocolRdp or kClientProtocolNone.
std::uint32_t SessInfo_GetClientProtocol();
bool SessInfo_ServerProductInstalled();
bool SessInfo_InQelServerSession();

// The session id that the maker's session API reports, or kSessInfoSessionIdWithoutApi (with false) when it does
// not answer; the terminal-services provider is not asked. The byte form keeps only the first byte and caches it
// for the process.
inline constexpr std::uint32_t kSessInfoSessionIdWithoutApi = 1;
bool SessInfo_GetSessionId(std::uint32_t* sessionId);
std::uint8_t SessInfo_GetSessionIdByte();

// The client's install folder into `buffer` (from "BinFolder" when that exists: *fromBinFolder becomes 1).
bool Install_GetLocation(char* buffer, std::uint32_t size, std::uint32_t* fromBinFolder);

// Loads the maker's session API from the install location; the module or null.
HMODULE SessInfo_LoadQdApi();

bool CheckQdShellForPassThru();

// The number that a pass-through partner answers on the "VLMDB" channel, else 0.
std::uint32_t PassThru_ProbeVirtualChannel();

// True when the launch file (path or file URL, either may be null) lies in the legacy agent's resource cache.
bool IsQelFileFromKestrin(const char* path, const char* url);

// True when `url` is the "file:///" form of `folder` followed only by a safe tail.
bool Path_MatchesFileUrl(const char* folder, const char* url);

BOOL VlmOs_GetUserName(char* buffer, DWORD* size);
BOOL VlmOs_GetComputerName(char* buffer, DWORD* size);
