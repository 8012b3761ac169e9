// The current user's browser proxy settings through WinINet, and the host-and-port parser.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "runtime/OutOfMemory.h"
#include "Lib/Client/ProxyDetect/ProxyDetect.h"
#include "Lib/Client/ProxyDetect/WinInetApi.h"
#include "runtime/net/ProxyCfgData.h"

namespace {

// Reads the current user's browser proxy settings through WinINet and turns them into entries of a
// ProxyCfgData. ProxyCfgDataFromWininet tries the per-connection query first and falls back to the
// older single-proxy query when that one fails; both fill the same flags and texts.
// ProxyCfgData_FromBrowserSettings then sets the script and manual entries and ranks their types,
// and ProxyParseHostPort cuts the server text in place. One GlobalTexts object owns the texts
// until the conversion is over, so the parsers may write into them.
constexpr std::uint32_t kFlagDirect = PROXY_TYPE_DIRECT;
constexpr std::uint32_t kFlagProxy = PROXY_TYPE_PROXY;
constexpr std::uint32_t kFlagScript = PROXY_TYPE_AUTO_PROXY_URL;
constexpr std::uint32_t kFlagAutoDetect = PROXY_TYPE_AUTO_DETECT;
constexpr std::uint8_t kDialUpChoice = 1;
constexpr DWORD kConnectedLan = 2;
constexpr std::size_t kConnectionNameSize = 512;
// WinINet puts the proxy strings behind the structure in the same buffer, so this has to hold far
// more than INTERNET_PROXY_INFO itself.
constexpr std::size_t kOldProxyInfoSize = 4096;
constexpr std::uint32_t kNoType = 0;

// Releases the texts that the readers hand out.
struct GlobalTexts {
    // WinINet allocates the per-connection strings with GlobalAlloc and GlobalCopy does the same,
    // so one GlobalFree fits the texts of both readers.
    char* server = nullptr;
    char* url = nullptr;
    char* bypass = nullptr;
    ~GlobalTexts() {
        for (char* text : {server, url, bypass}) {
            if (text != nullptr) GlobalFree(text);
        }
    }
};

// Null when the allocation fails; a null server text then makes the conversion skip the manual
// proxy.
char* GlobalCopy(const char* text) {
    const std::size_t length = std::strlen(text);
    auto* copy = static_cast<char*>(GlobalAlloc(GMEM_FIXED, length + 1));
    if (copy != nullptr) std::memcpy(copy, text, length + 1);
    return copy;
}

bool StartsWithNoCase(const char* text, const char* prefix) {
    return _strnicmp(text, prefix, std::strlen(prefix)) == 0;
}

const char* SkipScheme(const char* text, const char* scheme) {
    if (!StartsWithNoCase(text, scheme)) return text;
    text += std::strlen(scheme);
    if (std::strncmp(text, "//", 2) == 0) text += 2;
    return text;
}

// The manual proxy's server text and type: a per-scheme list "http=...;https=...;socks=..." or one server.
char* ChooseManualServer(char* proxyServer, std::uint32_t* type) {
    // Without a "=" there is no per-scheme list, so the whole text is the one server.
    if (std::strchr(proxyServer, '=') == nullptr) {
        *type = ProxyType::kSecure;
        return proxyServer;
    }
    struct Scheme {
        const char* key;
        std::uint32_t type;
    };
    // The table order is the precedence: "http=a:80;https=b:443;socks=c:1080" gives "c:1080" as
    // kSocksUnknown. The key "http=" cannot match inside "https=", because there an "s" stands
    // before the equals sign.
    static constexpr Scheme kSchemes[] = {
        {"socks=", ProxyType::kSocksUnknown}, {"https=", ProxyType::kSecure}, {"http=", ProxyType::kSecure}};
    for (const Scheme& scheme : kSchemes) {
        char* found = std::strstr(proxyServer, scheme.key);
        if (found == nullptr) continue;
        char* server = found + std::strlen(scheme.key);
        // Cuts the caller's text at the end of this server; the last server of a list has no
        // semicolon and ends with the text.
        if (char* end = std::strchr(server, ';')) *end = '\0';
        *type = scheme.type;
        return server;
    }
    // A list that names only other schemes, such as "ftp=", yields no manual proxy.
    return nullptr;
}

}  // namespace

// Writes the outputs only on success, so after a failure the caller's null texts are still null.
// On success the caller owns the three strings and frees them with GlobalFree.
std::uint32_t GetIE5ProxyInfo(std::uint32_t* proxyFlags, std::uint32_t* discoveryFlags, char** proxyServer,
                              char** autoConfigUrl, char** bypass, std::uint8_t connectionChoice) {
    if (WinInet_EntryPoints()->internetQueryOption == nullptr) return ProxyDetectResult::kSourceUnreadable;
    INTERNET_VERSION_INFO version{};
    DWORD size = sizeof(version);
    if (!WinInet_EntryPoints()->internetQueryOption(nullptr, INTERNET_OPTION_VERSION, &version, &size) ||
        version.dwMinorVersion < 2) {
        return ProxyDetectResult::kSourceUnreadable;
    }

    char connection[kConnectionNameSize] = {};
    bool named = false;
    if (connectionChoice == kDialUpChoice && WinInet_EntryPoints()->internetGetConnectedStateEx != nullptr) {
        DWORD state = 0;
        WinInet_EntryPoints()->internetGetConnectedStateEx(&state, connection, sizeof(connection), 0);
        // The name counts only without the LAN bit: state 1 with a name selects that connection,
        // while state 2 keeps the LAN settings.
        named = (state & kConnectedLan) == 0 && connection[0] != '\0';
    }

    INTERNET_PER_CONN_OPTIONA options[5] = {};
    // The results are read back by these same positions after the query, so the two lists must
    // change together.
    options[0].dwOption = INTERNET_PER_CONN_AUTOCONFIG_URL;
    options[1].dwOption = INTERNET_PER_CONN_AUTODISCOVERY_FLAGS;
    options[2].dwOption = INTERNET_PER_CONN_FLAGS;
    options[3].dwOption = INTERNET_PER_CONN_PROXY_BYPASS;
    options[4].dwOption = INTERNET_PER_CONN_PROXY_SERVER;
    INTERNET_PER_CONN_OPTION_LISTA list{};
    list.dwSize = sizeof(list);
    // A null connection name asks for the default or LAN settings.
    list.pszConnection = named ? connection : nullptr;
    list.dwOptionCount = 5;
    list.pOptions = options;
    DWORD listSize = sizeof(list);
    if (!WinInet_EntryPoints()->internetQueryOption(nullptr, INTERNET_OPTION_PER_CONNECTION_OPTION, &list, &listSize)) {
        return ProxyDetectResult::kSourceUnreadable;
    }
    *autoConfigUrl = options[0].Value.pszValue;
    *discoveryFlags = options[1].Value.dwValue;
    *proxyFlags = options[2].Value.dwValue;
    *bypass = options[3].Value.pszValue;
    *proxyServer = options[4].Value.pszValue;
    return ProxyDetectResult::kOk;
}

std::uint32_t GetIE4ProxyInfo(std::uint32_t* proxyFlags, std::uint32_t* discoveryFlags, char** proxyServer,
                              char** autoConfigUrl, char** bypass) {
    *proxyFlags = 0;
    *discoveryFlags = 0;
    *proxyServer = nullptr;
    *autoConfigUrl = nullptr;
    *bypass = nullptr;
    alignas(INTERNET_PROXY_INFO) unsigned char buffer[kOldProxyInfoSize] = {};
    // Without the entry point the zeroed buffer is read as it is: its access type is not the proxy
    // type, so the answer is a direct connection.
    if (WinInet_EntryPoints()->internetQueryOption != nullptr) {
        DWORD size = sizeof(buffer);
        if (!WinInet_EntryPoints()->internetQueryOption(nullptr, INTERNET_OPTION_PROXY, buffer, &size)) {
            return ProxyDetectResult::kSourceUnreadable;
        }
    }
    const auto* info = reinterpret_cast<const INTERNET_PROXY_INFO*>(buffer);
    // The strings point into the local buffer and must be copied before the return. They are
    // narrow text whatever character type the structure declares, since the A entry point filled
    // them.
    if (info->dwAccessType == INTERNET_OPEN_TYPE_PROXY && info->lpszProxy != nullptr) {
        *proxyFlags = kFlagProxy;
        *proxyServer = GlobalCopy(reinterpret_cast<const char*>(info->lpszProxy));
        *bypass =
            GlobalCopy(info->lpszProxyBypass != nullptr ? reinterpret_cast<const char*>(info->lpszProxyBypass) : "");
    } else {
        *proxyFlags = kFlagDirect;
    }
    return ProxyDetectResult::kOk;
}

void ProxyCfgData_FromBrowserSettings(ProxyCfgData* data, std::uint32_t proxyFlags, char* proxyServer,
                                      const char* autoConfigUrl, const char* bypass) {
    // The script flag alone is not enough; with a null or empty URL the script gets no entry and
    // no place in the order.
    const bool script = (proxyFlags & kFlagScript) != 0 && autoConfigUrl != nullptr && *autoConfigUrl != '\0';
    if (script) ProxyEntry_SetScript(data, autoConfigUrl);

    // Stays kNoType unless the server text parses, so an unusable manual server cannot enter the
    // order below.
    std::uint32_t manualType = kNoType;
    if ((proxyFlags & kFlagProxy) != 0 && proxyServer != nullptr) {
        std::uint32_t type = kNoType;
        char* server = ChooseManualServer(proxyServer, &type);
        char* host = nullptr;
        std::uint32_t port = 0;
        // A server without a port arrives with port 0. The parser refuses ports above 65535, so
        // the cast to 16 bits loses nothing.
        if (server != nullptr && ProxyParseHostPort(server, &host, &port) == 1) {
            ProxyEntry_Set(data, type, host, static_cast<std::uint16_t>(port), bypass);
            manualType = type;
        }
    }

    // Auto-detection first, then the script, then the manual proxy; the ones after the first are alternatives.
    std::uint32_t order[3] = {};
    // With all three set, the type is kWpad and the alternatives are kScript and the manual type;
    // with script and proxy only, the type is kScript and the manual type is the first
    // alternative.
    std::size_t count = 0;
    if ((proxyFlags & kFlagAutoDetect) != 0) order[count++] = ProxyType::kWpad;
    if (script) order[count++] = ProxyType::kScript;
    if (manualType != kNoType) order[count++] = manualType;

    // The direct flag matters only when nothing else is usable. If that flag is missing too, this
    // function leaves the data unchanged.
    if (count == 0) {
        if ((proxyFlags & kFlagDirect) != 0) ProxyEntry_SetDirect(data);
        return;
    }
    data->type = order[0];
    if (count > 1) data->alternativeType1 = order[1];
    if (count > 2) data->alternativeType2 = order[2];
}

namespace {

std::uint32_t ProxyCfgDataFromWininetBody(ProxyCfgData* data) {
    std::uint32_t flags = 0;
    std::uint32_t discovery = 0;
    GlobalTexts texts;
    if (GetIE5ProxyInfo(&flags, &discovery, &texts.server, &texts.url, &texts.bypass, ProxyCfgData_GetFlags(data)) !=
        ProxyDetectResult::kOk) {
        // Every failure of the first reader leads here, and only this second result can reach the
        // caller as an error.
        const std::uint32_t result = GetIE4ProxyInfo(&flags, &discovery, &texts.server, &texts.url, &texts.bypass);
        if (result != ProxyDetectResult::kOk) return result;
    }
    ProxyCfgData_FromBrowserSettings(data, flags, texts.server, texts.url, texts.bypass);
    return ProxyDetectResult::kOk;
}

}  // namespace

// Returns 1 with `host` pointing into the caller's text, so that text must outlive it:
// "http:px:8080" gives "px" and 8080, "px" gives port 0, and "[a::b]:3128" gives "a::b" and 3128.
// On 0 the outputs are untouched, but the text may already be cut.
int ProxyParseHostPort(char* text, char** host, std::uint32_t* port) {
    while (*text == ' ') ++text;
    text = const_cast<char*>(SkipScheme(text, "http:"));
    text = const_cast<char*>(SkipScheme(text, "https:"));

    char* open = std::strchr(text, '[');
    char* close = std::strchr(text, ']');
    if ((open == nullptr) != (close == nullptr)) return 0;

    // The search starts at the closing bracket, so the colons inside a bracketed IPv6 host are not
    // taken for the port separator.
    char* separator = std::strchr(close != nullptr ? close : text, ':');
    std::uint32_t value = 0;
    if (separator != nullptr) {
        *separator = '\0';
        char* end = nullptr;
        // Reading stops at the first character that is not a digit, so "8080/" still gives 8080.
        // An overflowing number comes back as the largest long and fails the range test.
        const long number = std::strtol(separator + 1, &end, 10);
        // A port beyond 16 bits would wrap into another port.
        if (end == separator + 1 || number <= 0 || number > 0xFFFF) return 0;
        value = static_cast<std::uint32_t>(number);
    }
    // Catches ":8080", whose host became empty when the colon was overwritten.
    if (*text == '\0') return 0;
    if (open != nullptr) {
        *close = '\0';
        text = open + 1;
    }
    *host = text;
    *port = value;
    return 1;
}

std::uint32_t ProxyCfgDataFromWininet(ProxyCfgData* data) {
    return AnswerOutOfMemory<std::uint32_t>(ProxyDetectResult::kSourceUnreadable,
                                            [&] { return ProxyCfgDataFromWininetBody(data); });
}
