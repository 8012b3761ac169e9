#include "env/url/Url.h"

#include <windows.h>
#include <urlmon.h>
#include <winhttp.h>

#include <cwctype>
#include <vector>

#include "env/url/HostNames.h"

namespace {

struct SchemePort {
    const wchar_t* scheme;
    std::uint32_t port;
};
constexpr SchemePort kSchemes[] = {
    {L"http", 80}, {L"https", 443}, {L"qel", 1494}, {L"qels", 443}, {L"desktop", 1},
};

// Stands in for a bracketed IPv6 host while the platform cracks the URL: its cracker mangles such hosts.
constexpr wchar_t kHostStandIn[] = L"ipv6-literal.invalid";

std::wstring Trimmed(const std::wstring& text) {
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && std::iswspace(text[first])) ++first;
    while (last > first && std::iswspace(text[last - 1])) --last;
    return text.substr(first, last - first);
}

bool StartsWith(const std::wstring& text, const wchar_t* prefix) { return text.rfind(prefix, 0) == 0; }

bool IsInAcceptedZone(const std::wstring& url) {
    IInternetSecurityManager* manager = nullptr;
    if (FAILED(::CoInternetCreateSecurityManager(nullptr, &manager, 0)) || manager == nullptr) return false;
    DWORD zone = URLZONE_INVALID;
    const HRESULT mapped = manager->MapUrlToZone(url.c_str(), &zone, 0);
    manager->Release();
    return SUCCEEDED(mapped) && zone < 6;
}

// Where the authority of "scheme://authority/..." lies in the text; npos when the text has no "://".
struct Authority {
    std::size_t start = std::wstring::npos;
    std::size_t end = std::wstring::npos;
};

Authority FindAuthority(const std::wstring& text) {
    Authority authority;
    const std::size_t separator = text.find(L"://");
    if (separator == std::wstring::npos) return authority;
    authority.start = separator + 3;
    authority.end = text.find_first_of(L"/?#", authority.start);
    if (authority.end == std::wstring::npos) authority.end = text.size();
    return authority;
}

// Whether a port is written after the host (after the brackets of an IPv6 host).
bool AuthorityNamesPort(const std::wstring& text) {
    const Authority authority = FindAuthority(text);
    if (authority.start == std::wstring::npos) return false;
    const std::wstring part = text.substr(authority.start, authority.end - authority.start);
    const std::size_t close = part.rfind(L']');
    const std::size_t colon = part.rfind(L':');
    if (colon == std::wstring::npos || (close != std::wstring::npos && colon < close)) return false;
    return colon + 1 < part.size();
}

}  // namespace

bool UrlScheme::IsSupported(const std::wstring& scheme) { return GetDefaultPort(scheme) != 0; }

std::uint32_t UrlScheme::GetDefaultPort(const std::wstring& scheme) {
    for (const SchemePort& known : kSchemes)
        if (scheme == known.scheme) return known.port;
    return 0;
}

Url::Url(const std::wstring& text) {
    if (!text.empty()) Parse(text);
}

bool Url::Parse(const std::wstring& text) {
    urlText = text;
    scheme.clear();
    host.clear();
    port = 0;
    valid = false;
    bracketedHost = false;

    std::wstring work = Trimmed(text);
    const wchar_t* prefix = nullptr;
    bool strict = true;
    if (StartsWith(work, L"qel")) prefix = L"qel";
    if (StartsWith(work, L"desktop")) {
        prefix = L"desktop";
        strict = false;
    }
    if (prefix != nullptr) work.replace(0, std::char_traits<wchar_t>::length(prefix), L"http");

    if (!IsInAcceptedZone(work)) return false;

    // A bracketed host is cut out before cracking and put back afterwards.
    std::wstring crackText = work;
    std::wstring bracketed;
    const Authority authority = FindAuthority(work);
    if (authority.start != std::wstring::npos) {
        const std::size_t open = work.find(L'[', authority.start);
        const std::size_t close = open == std::wstring::npos ? open : work.find(L']', open);
        if (open != std::wstring::npos && open < authority.end && close != std::wstring::npos) {
            bracketed = work.substr(open, close - open + 1);
            crackText.replace(open, bracketed.size(), kHostStandIn);
        }
    }

    std::vector<wchar_t> schemeBuffer(crackText.size() + 1), hostBuffer(crackText.size() + 1),
        userBuffer(crackText.size() + 1), passwordBuffer(crackText.size() + 1);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
    parts.lpszScheme = schemeBuffer.data();
    parts.dwSchemeLength = static_cast<DWORD>(schemeBuffer.size());
    parts.lpszHostName = hostBuffer.data();
    parts.dwHostNameLength = static_cast<DWORD>(hostBuffer.size());
    parts.lpszUserName = userBuffer.data();
    parts.dwUserNameLength = static_cast<DWORD>(userBuffer.size());
    parts.lpszPassword = passwordBuffer.data();
    parts.dwPasswordLength = static_cast<DWORD>(passwordBuffer.size());
    if (!::WinHttpCrackUrl(crackText.c_str(), 0, 0, &parts) || parts.dwSchemeLength == 0 ||
        parts.dwUserNameLength != 0 || parts.dwPasswordLength != 0)
        return false;

    std::wstring crackedScheme(parts.lpszScheme, parts.dwSchemeLength);
    if (prefix != nullptr && crackedScheme.size() >= 4) crackedScheme.replace(0, 4, prefix);
    std::wstring crackedHost(parts.lpszHostName, parts.dwHostNameLength);
    if (!bracketed.empty() && crackedHost == kHostStandIn) crackedHost = bracketed;
    if (!UrlScheme::IsSupported(crackedScheme) || crackedHost.empty()) return false;

    if (crackedHost.size() >= 2 && crackedHost.front() == L'[' && crackedHost.back() == L']') {
        std::erase(crackedHost, L'[');
        std::erase(crackedHost, L']');
        bracketedHost = true;
    }
    const HostIP address(crackedHost);
    if (address.IsValid())
        crackedHost = address.GetText();
    else if (!HostName(crackedHost).IsValid(strict))
        return false;
    if (!crackedHost.empty() && crackedHost.back() == L'.') crackedHost.pop_back();

    std::uint32_t crackedPort = parts.nPort;
    if (prefix != nullptr) {
        if (work.find(L'/') == std::wstring::npos) return false;
        // Only a port written after the host counts; a ':' of an IPv6 host or of the path is none.
        if (!AuthorityNamesPort(work)) crackedPort = UrlScheme::GetDefaultPort(crackedScheme);
    }
    if (crackedPort == 0) return false;

    scheme = crackedScheme;
    host = crackedHost;
    port = static_cast<std::uint16_t>(crackedPort);
    valid = true;
    return true;
}
