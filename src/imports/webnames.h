// The engine's name-enumeration module webnames.dll: asks the engine's HTTP browser for the names of servers,
// published applications and server farms.
//
// It is a module of the module loader: it exports "Load", which fills the caller's module record with a table of
// numbered entries and a context. Each entry is called as entry(context, buffer, size word), where the size word is
// a u16 that holds the buffer's size in bytes; each returns a u32, 0 on success. The control loads the module for
// one enumeration, hands it the request block (entry 2), asks for one list (entry 6), gives the list back (entry 8),
// ends its use (entry 3) and unloads it. Every size and offset below is part of that interface.
//
// The configuration names the module's file: section "TCP/IP", key "NameEnumeratorWeb32" (or "NameResolverWeb32"
// for the name-resolution module) of MODULE.INI in the engine folder.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/net/NetSettingsRecords.h"
#include "runtime/net/ProxyCfgData.h"

namespace NameModuleEntry {
inline constexpr std::uint16_t kUnload = 1;
inline constexpr std::uint16_t kConfigure = 2;
inline constexpr std::uint16_t kEndOfUse = 3;
inline constexpr std::uint16_t kEnumerate = 6;
inline constexpr std::uint16_t kFreeResult = 8;
inline constexpr std::uint16_t kTableSize = 9;
}  // namespace NameModuleEntry

// Kind words of an enumeration request.
namespace NameKind {
inline constexpr std::uint32_t kServers = 0x10002;
inline constexpr std::uint32_t kApplications = 0x210002;
inline constexpr std::uint32_t kFarms = 13;
}  // namespace NameKind

// The module's own statuses.
namespace NameModuleStatus {
inline constexpr std::uint32_t kOk = 0;
inline constexpr std::uint32_t kBadRequest = 1;     // a size word or kind that does not match
inline constexpr std::uint32_t kNotConfigured = 2;  // a list asked for before the settings
inline constexpr std::uint32_t kNoBrowser = 3;      // the settings name no browser, or none answered
inline constexpr std::uint32_t kNoMemory = 4;
}  // namespace NameModuleStatus

inline constexpr std::size_t kBrowserAddressChars = 65;  // 64 characters and the terminator
inline constexpr std::size_t kBrowserAddressCount = 15;
inline constexpr std::uint16_t kNameRequestUseAlternate = 1;  // flags: the alternate addresses may be tried

struct NameRequestBlock;
struct NameEnumRequest;

// The settings for the requests that follow (entry 2).
struct NameRequestBlock {
    const char* firstBrowser;                // browser address table entry 0
    char (*browsers)[kBrowserAddressChars];  // 15 entries; null when there is no address
    std::uint16_t browserRetry;              // "BrowserRetry"
    std::uint16_t browserTimeout;            // "BrowserTimeout", milliseconds
    std::uint16_t flags;                     // kNameRequestUseAlternate
    std::uint8_t reserved22[2];
    ProxyCfgData proxy;
    char engineExePath[261];
    std::uint8_t reserved365[3];
    SslSettings tls;
    std::uint8_t reserved2264[8];
    const void* logTable;      // the "VLMLOG" service table
    std::uint16_t resolution;  // 0 IPv4 address and port, 1 DNS name and port
    std::uint8_t reserved2282[6];
};
static_assert(sizeof(NameRequestBlock) == 2288);
static_assert(offsetof(NameRequestBlock, browserRetry) == 16);
static_assert(offsetof(NameRequestBlock, flags) == 20);
static_assert(offsetof(NameRequestBlock, proxy) == 24);
static_assert(offsetof(NameRequestBlock, engineExePath) == 104);
static_assert(offsetof(NameRequestBlock, tls) == 368);
static_assert(offsetof(NameRequestBlock, logTable) == 2272);
static_assert(offsetof(NameRequestBlock, resolution) == 2280);

// One list request (entry 6) and its return (entry 8).
struct NameEnumRequest {
    char* names;  // filled by the module: zero-terminated names, ended by an empty one
    std::uint8_t reserved8[8];
    std::uint32_t kind;  // NameKind
    std::uint8_t reserved20[36];
};
static_assert(sizeof(NameEnumRequest) == 56);
static_assert(offsetof(NameEnumRequest, kind) == 16);
