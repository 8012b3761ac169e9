// Proxy authentication: the credential prompt that the HTTP tunnel and the SOCKS5 login ask when the configured
// credentials fail. Runs on the connecting thread and blocks it while the dialog is up.
#pragma once

#include <cstdint>

struct ProxyListEntry;

inline constexpr std::uint32_t kProxyPromptNewCredentials = 0;
inline constexpr std::uint32_t kProxyPromptNone = 11;

// Asks the user for the entry's proxy; on 0 the entry holds the new user name and protected password.
std::uint32_t ProxyCredentialPrompt(ProxyListEntry* entry, const char* realm);
