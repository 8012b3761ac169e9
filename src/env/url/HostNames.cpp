/*
 * Checks host names and addresses and resolves them through Winsock. HostName splits a name into
 * labels and judges them by syntax, asking Resolver just for a name with a final dot. HostIP
 * parses a numeric address into its parts, and Resolver finds a host's name and address. They all
 * reach the system through GetAddrInfo and GetSockAddrHostname, which refuse to work unless the
 * WinsockHelper they are given has started Winsock 2.2.
 */
#include "env/url/HostNames.h"

#include <windows.h>

#include <cstdlib>
#include <cwctype>
#include <vector>

#include "runtime/CodePage.h"
#include "runtime/Format.h"
#include "runtime/services/SocketWrappers.h"

namespace {

// The DNS limits for a whole name and for one label, applied in strict mode alone; kMaxLabels
// applies in both modes.
constexpr std::size_t kStrictNameLength = 253;
constexpr std::size_t kStrictLabelLength = 63;
constexpr std::size_t kMaxLabels = 127;
constexpr std::size_t kNameServiceChars = 250;

void Trace(const wchar_t* text) { ::OutputDebugStringW(text); }

// The text form of the first address of a list: its IPv6 field for family 23, its IPv4 field otherwise.
std::wstring AddressText(const addrinfo& address) {
    char text[kNameServiceChars] = {};
    const void* field =
        address.ai_family == AF_INET6
            ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(address.ai_addr)->sin6_addr)
            : static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(address.ai_addr)->sin_addr);
    if (Sock_InetNtop(address.ai_family == AF_INET6 ? AF_INET6 : AF_INET, field, text, sizeof(text)) == nullptr)
        return {};
    return Cp_ToWideString(CP_THREAD_ACP, text);
}

}  // namespace

HostName::HostName(const std::wstring& text) : name(text) {
    // Tokenize keeps empty tokens, so "a.b." gives "a", "b" and "", and an empty name gives one
    // empty label. IsValid uses the empty last label to recognise a final dot.
    std::int32_t position = 0;
    while (position != -1) labels.push_back(name.Tokenize(L".", position));
}

// Accepts ASCII letters, digits, '-' and '_', with neither sign at the end: "a-b" passes and "ab-"
// does not. Letters outside ASCII are refused.
bool HostName::IsValidLabel(const std::wstring& label, bool strict) {
    if (label.empty() || (strict && label.size() > kStrictLabelLength)) return false;
    for (wchar_t c : label) {
        const wchar_t lower = c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
        if (!((lower >= L'a' && lower <= L'z') || (lower >= L'0' && lower <= L'9') || lower == L'-' || lower == L'_'))
            return false;
    }
    return label.back() != L'-' && label.back() != L'_';
}

bool HostName::IsValid(bool strict) const {
    if (name.empty() || (strict && name.size() > kStrictNameLength)) return false;
    if (labels.empty() || labels.size() > kMaxLabels) return false;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (IsValidLabel(labels[i], strict)) continue;
        // A name that ends with a dot is a fully qualified one: it counts only when the name service knows it.
        const bool finalDot = i + 1 == labels.size() && labels[i].empty();
        // An empty label elsewhere, as in "a..b", fails at once. For "a.b." the answer depends on
        // a name lookup, so this call can block and its result can change with the network.
        return finalDot && IsResolvable();
    }
    return true;
}

bool HostName::IsResolvable() const { return Resolver().ResolveByHostName(name); }

const std::wstring& HostName::GetLabel(std::size_t index) const {
    if (index >= labels.size()) throw CstStringError(E_INVALIDARG);
    return labels[index];
}

HostIP::HostIP(const std::wstring& address) : text(address) { Parse(); }

const std::wstring& HostIP::GetPart(std::size_t index) const {
    if (index >= parts.size()) throw CstStringError(E_INVALIDARG);
    return parts[index];
}

// Asks for numeric parsing alone, so a host name fails here instead of starting a lookup. On
// failure no parts are added and GetPart throws.
void HostIP::Parse() {
    addrinfo* list = nullptr;
    if (GetAddrInfo(WinsockHelper::Instance(), text, true, &list) != 0 || list == nullptr) {
        if (list != nullptr) Sock_FreeAddrInfo(list);
        return;
    }
    valid = true;
    const addrinfo& first = *list;
    if (first.ai_family != AF_INET6) {
        const auto* bytes =
            reinterpret_cast<const std::uint8_t*>(&reinterpret_cast<const sockaddr_in*>(first.ai_addr)->sin_addr);
        // An IPv4 address gives four decimal parts, and text stays as it was passed in.
        for (int i = 0; i < 4; ++i) parts.push_back(std::to_wstring(bytes[i]));
    } else {
        ipv4 = false;
        const auto* bytes =
            reinterpret_cast<const std::uint8_t*>(&reinterpret_cast<const sockaddr_in6*>(first.ai_addr)->sin6_addr);
        // IPv6 text is rewritten in full from the bytes, so that different spellings compare
        // equal: "::1" becomes "0:0:0:0:0:0:0:1".
        text.clear();
        for (int group = 0; group < 8; ++group) {
            wchar_t hex[8];
            // The bytes are in network order, high byte first: 0x20 and 0x01 give "2001". Leading
            // zeros are not written.
            FormatBoundedW(hex, L"%x", (bytes[2 * group] << 8) | bytes[2 * group + 1]);
            parts.emplace_back(hex);
            text += (group == 0 ? L"" : L":") + std::wstring(hex);
        }
    }
    Sock_FreeAddrInfo(list);
}

WinsockHelper::WinsockHelper() {
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        // A zeroed version makes IsStarted false, which blocks later lookups and keeps the
        // destructor from calling WSACleanup without a matching start.
        data = WSADATA{};
        Trace(L"Resolver: WSAStartup failed\n");
        return;
    }
    // WSAStartup can succeed with a lower version than the one asked for. That start still has to
    // be balanced by WSACleanup, and clearing data keeps the destructor from doing it again.
    if (!IsStarted()) {
        Trace(L"Resolver: WSAStartup returned different version\n");
        ::WSACleanup();
        data = WSADATA{};
    }
}

WinsockHelper::~WinsockHelper() {
    if (IsStarted()) ::WSACleanup();
}

WinsockHelper& WinsockHelper::Instance() {
    // Made at the first call and kept until the program ends, so Winsock stays started between
    // uses.
    static WinsockHelper helper;
    return helper;
}

bool WinsockHelper::IsStarted() const { return data.wVersion == MAKEWORD(2, 2); }

// Looks the name up, then asks for the name of the first address found, so hostName can differ
// from query. Both steps must succeed for a true result.
bool Resolver::ResolveByHostName(const std::wstring& name) {
    query = name;
    // Cleared before the lookup, so a failure leaves no result of an earlier query behind.
    hostName.clear();
    address.clear();
    resolved = false;

    addrinfo* list = nullptr;
    // GetAddrInfo can fail with -1 before any socket call, with no socket error set. Such a
    // failure passes the error tests below and is caught by the null list.
    if (GetAddrInfo(winsock, name, false, &list) != 0) {
        const int error = Sock_WSAGetLastError();
        if (error == WSAHOST_NOT_FOUND) {
            Trace(L"ResolveByHostName: host not found\n");
            return false;
        }
        if (error == WSANO_DATA) {
            Trace(L"ResolveByHostName: no data record found\n");
            return false;
        }
        if (error != 0) {
            Trace(L"ResolveByHostName: WSAGetLastError failed\n");
            return false;
        }
    }
    if (list == nullptr) {
        Trace(L"ResolveByHostName: no address returned\n");
        return false;
    }
    char found[kNameServiceChars] = {};
    const bool named =
        GetSockAddrHostname(winsock, list->ai_addr, static_cast<int>(list->ai_addrlen), found, sizeof(found)) == 0;
    if (named) {
        hostName = Cp_ToWideString(CP_THREAD_ACP, found);
        address = AddressText(*list);
        resolved = true;
    }
    // Freed after AddressText, which reads the address from inside the list.
    Sock_FreeAddrInfo(list);
    return named;
}

// Goes from a numeric address to a name; a host name is refused as an illegal address. On success
// address holds the text as given, not a normalised form.
bool Resolver::ResolveByAddress(const std::wstring& text) {
    query = text;
    hostName.clear();
    address.clear();
    resolved = false;

    addrinfo* list = nullptr;
    if (GetAddrInfo(winsock, text, true, &list) != 0 || list == nullptr) {
        if (list != nullptr) Sock_FreeAddrInfo(list);
        Trace(L"ResolveByAddress: illegal address\n");
        return false;
    }
    char found[kNameServiceChars] = {};
    const bool named =
        GetSockAddrHostname(winsock, list->ai_addr, static_cast<int>(list->ai_addrlen), found, sizeof(found)) == 0;
    Sock_FreeAddrInfo(list);
    if (!named) return false;
    hostName = Cp_ToWideString(CP_THREAD_ACP, found);
    address = text;
    resolved = true;
    return true;
}

// Returns 0 and a list that the caller must free with Sock_FreeAddrInfo. Its own failures return
// -1 and leave `*list` untouched, so callers start with a null pointer.
int GetAddrInfo(const WinsockHelper& helper, const std::wstring& name, bool numericOnly, addrinfo** list) {
    if (!helper.IsStarted()) {
        Trace(L"GetAddrInfo: WSAStartup returned different version\n");
        return -1;
    }
    std::size_t needed = 0;
    if (wcstombs_s(&needed, nullptr, 0, name.c_str(), 0) != 0 || needed == 0) {
        Trace(L"GetAddrInfo: ConvertToChar failed\n");
        return -1;
    }
    std::vector<char> narrow(needed, '\0');
    std::size_t converted = 0;
    if (wcstombs_s(&converted, narrow.data(), narrow.size(), name.c_str(), _TRUNCATE) != 0) {
        Trace(L"GetAddrInfo: ConvertToChar failed\n");
        return -1;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Naming one socket type and protocol keeps an address from being listed once for each type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    if (numericOnly) hints.ai_flags = AI_NUMERICHOST;
    return Sock_GetAddrInfo(narrow.data(), nullptr, &hints, list);
}

int GetSockAddrHostname(const WinsockHelper& helper, const sockaddr* address, int length, char* text,
                        std::size_t size) {
    if (!helper.IsStarted()) {
        Trace(L"GetSockAddrHostname: WSAStartup returned different version\n");
        return -1;
    }
    // With flags 0, getnameinfo falls back to the numeric form when an address has no name, so
    // success does not prove that a name exists.
    const int result = ::getnameinfo(address, length, text, static_cast<DWORD>(size), nullptr, 0, 0);
    if (result != 0) {
        // The socket error just selects the trace text; the caller gets getnameinfo's own result.
        const int error = Sock_WSAGetLastError();
        if (error == WSAHOST_NOT_FOUND)
            Trace(L"GetSockAddrHostname: host not found\n");
        else if (error == WSANO_DATA)
            Trace(L"GetSockAddrHostname: no data record found\n");
        else if (error != 0)
            Trace(L"GetSockAddrHostname: WSAGetLastError failed\n");
    }
    return result;
}
