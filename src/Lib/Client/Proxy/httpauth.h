// Proxy authentication: the credential prompt that the HTTP tunnel and the SOCKS5 login ask when the configured
// credentials fail. Runs on the connecting thread and blocks it while the dialog is up.
#pragma once

#include <cstddef>
#include <cstdint>

struct ProxyListEntry;
struct ProtectedBlob;

inline constexpr std::uint32_t kProxyPromptNewCredentials = 0;
inline constexpr std::uint32_t kProxyPromptNone = 11;

// Asks the user for the entry's proxy; on 0 the entry holds the new user name and protected password. The entry's
// user name is gone afterwards unless the user gave a new one.
std::uint32_t ProxyCredentialPrompt(ProxyListEntry* entry, const char* realm);
// Shows the logon dialog for the proxy until the user confirms with a user name (1: the name in the buffer, cut to
// `capacity` characters, and a new password blob in *password) or cancels (0). Within 2 s of a cancelled dialog it
// answers 0 at once.
int ProxyLogonDialog(const char* host, std::uint16_t port, const char* realm, char* userName, std::uint32_t capacity,
                     ProtectedBlob** password);

struct HttpTunnelState;

// 1 ready, 0 when the security library is not available.
std::uint32_t HttpAuth_Init(HttpTunnelState* state);
void HttpAuth_Reset(HttpTunnelState* state);
std::uint32_t HttpAuth_IsInProgress(const HttpTunnelState* state);
// Puts the chosen scheme first in the offered list (zero-ended entries); 1 chosen, 0 none acceptable.
std::uint32_t HttpAuth_ChooseScheme(char* offered, const char* allowed);
// Appends the "Proxy-Authorization: " header (nothing before a challenge) within `room` bytes; 1 success, 0 with
// the Windows last error set.
std::uint32_t AddAuthorizationHeader(HttpTunnelState* state, char* position, std::size_t room, const char* userName,
                                     ProtectedBlob* password, std::uint32_t* proceed);
