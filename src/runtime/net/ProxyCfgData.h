// The proxy configuration record and the proxy list entry operations.
//
// A ProxyCfgData travels from the launch settings to the proxy layer, which copies it into its own global
// configuration. The record owns its five texts (heap copies, released with free) and its password, a blob of the
// protected memory store. Callers own the records; nothing here keeps state or takes a lock.
#pragma once

#include <cstddef>
#include <cstdint>

struct ProtectedBlob;  // a blob of the protected memory store

struct SocksSettings;
struct SslSettings;

// Proxy types, as stored in ProxyCfgData::type and in a proxy list entry.
namespace ProxyType {
inline constexpr std::uint32_t kNotSet = 0;
inline constexpr std::uint32_t kDirect = 1;
inline constexpr std::uint32_t kSecure = 2;  // HTTP CONNECT
inline constexpr std::uint32_t kSocksV4 = 3;
inline constexpr std::uint32_t kSocksV5 = 4;
inline constexpr std::uint32_t kSslSocksV5 = 5;
inline constexpr std::uint32_t kAuto = 6;
inline constexpr std::uint32_t kScript = 7;
inline constexpr std::uint32_t kSocksUnknown = 8;
inline constexpr std::uint32_t kWpad = 9;
}  // namespace ProxyType

// Bits of ProxyCfgData::authSchemes.
namespace ProxyAuthScheme {
inline constexpr std::uint32_t kBasic = 1;
inline constexpr std::uint32_t kPrompt = 2;
inline constexpr std::uint32_t kNtlm = 4;
inline constexpr std::uint32_t kAll = kBasic | kPrompt | kNtlm;  // what a reset puts in
}  // namespace ProxyAuthScheme

inline constexpr std::size_t kProxyAutoConfigUrlMax = 8192;  // characters kept of a WPAD location

struct ProxyCfgData {
    std::uint32_t type;       // ProxyType
    std::uint32_t port;       // 0: the proxy type's default port
    char* host;               // proxy host
    char* scriptUrl;          // PAC script location
    char* autoConfigUrl;      // WPAD location, at most kProxyAutoConfigUrlMax characters
    char* bypass;             // bypass list
    char* userName;           // proxy user
    ProtectedBlob* password;  // protected blob, or null
    std::uint32_t timeoutMs;  // 0 is read as 30000 by the proxy layer
    std::uint8_t flags;       // 1: detection reads the dial-up connection's settings instead of the LAN's
    std::uint8_t fallbackToDirect;
    // State of the proxy evaluation.
    std::uint32_t authSchemes;       // ProxyAuthScheme bits
    std::uint32_t alternativeType1;  // 0: none
    std::uint32_t alternativeType2;  // 0: none
};
static_assert(sizeof(ProxyCfgData) == 80);
static_assert(offsetof(ProxyCfgData, password) == 48);
static_assert(offsetof(ProxyCfgData, timeoutMs) == 56);
static_assert(offsetof(ProxyCfgData, flags) == 60);
static_assert(offsetof(ProxyCfgData, authSchemes) == 64);

// Frees the texts and the password, zero-fills the record, sets the type and every authentication scheme.
void ProxyCfgData_Reset(ProxyCfgData* record, std::uint32_t type);
// Frees the texts and the password and clears their fields.
void ProxyCfgData_Free(ProxyCfgData* record);
// Makes `target` an independent copy of `source`: own texts (null stays null) and an adopted copy of the password.
void ProxyCfgData_Copy(ProxyCfgData* target, const ProxyCfgData* source);
// Takes a SOCKS proxy from the SOCKS settings when they name a host and a protocol version; else changes nothing.
void ProxyCfgData_FromSocksSettings(ProxyCfgData* record, const SocksSettings* socks);
// Replaces the WPAD location by a copy cut to kProxyAutoConfigUrlMax characters; null gives the empty text.
void ProxyCfgData_SetAutoConfigUrl(ProxyCfgData* record, const char* url);
// Replaces the user name (null gives the empty text) and, unless it is the blob already held, the password.
void ProxyCfgData_SetCredentials(ProxyCfgData* record, const char* userName, ProtectedBlob* passwordBlob);
void ProxyCfgData_ClearPassword(ProxyCfgData* record);
std::uint8_t ProxyCfgData_GetFlags(const ProxyCfgData* record);

// Entry operations of the proxy evaluation, on the same record.
// Sets type and port; host and bypass list become copies (null gives the empty text). When a copy cannot be made
// that field stays null and the later copies are skipped.
void ProxyEntry_Set(ProxyCfgData* entry, std::uint32_t type, const char* host, std::uint16_t port, const char* bypass);
void ProxyEntry_SetDirect(ProxyCfgData* entry);
void ProxyEntry_SetScript(ProxyCfgData* entry, const char* scriptUrl);
// Makes the entry's proxy the TLS relay when it names a host.
void ProxyEntry_ToTlsRelay(const ProxyCfgData* entry, SslSettings* tls);

// Names of the proxy types: the display name, and the keyword of the configuration ("" for none).
const char* Proxy_TypeDisplayName(std::uint32_t type);
const char* Proxy_TypeKeyName(std::uint32_t type);
