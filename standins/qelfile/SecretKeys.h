// The launch keys whose values are secrets: kept only as protected blobs, in memory and in the serialised form.
#pragma once

#include <windows.h>

#include <array>
#include <string_view>

namespace qelfile {

inline bool EqualsIgnoringCase(std::wstring_view a, std::wstring_view b) {
    return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

inline bool IsSecretLaunchKey(std::wstring_view key) {
    static constexpr std::array<std::wstring_view, 9> kSecretKeys = {
        L"Password",         L"ClearPassword", L"ProxyPassword",
        L"AltProxyPassword", L"AUTHPassword",  L"QELSOCKSrfc1929Password",
        L"Address",          L"LogonTicket",   L"Domain"};
    static constexpr std::wstring_view kSecretPrefix = L"QVDAuthInfo";
    for (const std::wstring_view secret : kSecretKeys) {
        if (EqualsIgnoringCase(key, secret)) return true;
    }
    return key.size() >= kSecretPrefix.size() && EqualsIgnoringCase(key.substr(0, kSecretPrefix.size()), kSecretPrefix);
}

}  // namespace qelfile
