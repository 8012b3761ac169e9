/*
 * Turns an opened launch file into an application name, an SSL proxy host and one URL to contact.
 * Load creates the configuration handle that the other methods query, then reads the name, the
 * proxy and the address in that order. ParseAddresses chooses between proxy, browser and server,
 * and addressKind records the choice. ReadString and ReadBool translate the configuration
 * library's results into the kAppInfo codes. Reading a setting before Load has made the handle
 * gives kAppInfoFailed.
 */
#include "env/url/AppInfoParser.h"

#include <windows.h>

#include <cstdlib>
#include <cwctype>
#include <vector>

#include "runtime/services/SocketWrappers.h"

namespace {

// The name-resolution service's host when a launch file names none.
constexpr wchar_t kDefaultBrowserAddress[] = L"qelbrowser";
constexpr std::uint16_t kDefaultQelPort = 1494;
// These capacities include the terminator, so a program name, for example, holds at most 256
// characters.
constexpr std::size_t kProgramChars = 257;
constexpr std::size_t kAddressChars = 256;
constexpr std::size_t kSectionNameChars = 41;
constexpr std::size_t kShortTextChars = 65;
constexpr std::size_t kProxyTestChars = 261;

// Tells a real host from a placeholder: after upper-casing, the first character must be A to Z or
// 0 to 9, so an empty text, "*" or a leading blank gives false.
bool StartsWithLetterOrDigit(const std::wstring& text) {
    if (text.empty()) return false;
    const wchar_t first = static_cast<wchar_t>(std::towupper(text.front()));
    return (first >= L'A' && first <= L'Z') || (first >= L'0' && first <= L'9');
}

}  // namespace

bool ParserHelper::IsNumericAddress(const char* text) const {
    // An in6_addr has 16 bytes, enough for either family's result; the address itself is not used.
    in6_addr address{};
    return Sock_InetPton(AF_INET, text, &address) == 1 || Sock_InetPton(AF_INET6, text, &address) == 1;
}

bool IsNumericHostAddress(const char* text) { return ParserHelper().IsNumericAddress(text); }

bool AppInfoParser::IsNumericAddress(const std::wstring& text) {
    std::size_t needed = 0;
    // The first call measures the narrow text with its terminator. A character the current locale
    // cannot convert makes it fail, and the text then counts as not numeric.
    if (wcstombs_s(&needed, nullptr, 0, text.c_str(), 0) != 0 || needed == 0) return false;
    std::vector<char> narrow(needed, '\0');
    std::size_t converted = 0;
    if (wcstombs_s(&converted, narrow.data(), narrow.size(), text.c_str(), _TRUNCATE) != 0) return false;
    return ParserHelper().IsNumericAddress(narrow.data());
}

AppInfoParser::AppInfoParser() : Url(L"") {}

AppInfoParser::~AppInfoParser() {
    if (configuration != nullptr) ConfigurationManager_destroy(&configuration);
}

// Fills `out` with at most capacity - 1 characters, so `capacity` must be at least 1. An empty
// setting gives kAppInfoNothingThere with `out` cleared, while a failed read leaves `out`
// unchanged.
std::uint32_t AppInfoParser::ReadString(const char* section, const char* key, const wchar_t* defaultValue,
                                        std::size_t capacity, std::wstring& out) {
    if (configuration == nullptr) return kAppInfoFailed;
    std::vector<wchar_t> buffer(capacity, L'\0');
    const std::uint32_t stored = ConfigurationManager_GetStringW(configuration, section, key, defaultValue,
                                                                 buffer.data(), static_cast<std::uint32_t>(capacity));
    if (stored == kSetKeepReadFailed) return kAppInfoFailed;
    out.assign(buffer.data(), std::min<std::size_t>(stored, capacity - 1));
    return out.empty() ? kAppInfoNothingThere : kAppInfoDone;
}

std::uint32_t AppInfoParser::ReadBool(const char* section, const char* key, bool& out) {
    if (configuration == nullptr) return kAppInfoFailed;
    const std::int32_t value = ConfigurationManager_GetBool(configuration, section, key, 0);
    // -1 is the library's failure result, so it must be caught before the test for non-zero, which
    // would turn it into true.
    if (value == -1) return kAppInfoFailed;
    out = value != 0;
    return kAppInfoDone;
}

std::uint32_t AppInfoParser::Load(QelFileHandle launchFile) {
    // Lets Load run again on the same object: the earlier handle is released before a new one is
    // made.
    if (configuration != nullptr) ConfigurationManager_destroy(&configuration);
    configuration = nullptr;
    if (ConfigurationManager_new(&configuration, launchFile) != 0 || configuration == nullptr) return kAppInfoFailed;
    const std::uint32_t name = ReadApplicationName();
    // A launch without an application name ends here, before the proxy and the address are read.
    if (name != kAppInfoDone) return name;
    bool ssl = false;
    if (ReadBool("Server", "SSLEnable", ssl) == kAppInfoDone && ssl) {
        std::wstring proxy;
        // A proxy host that cannot be read does not stop the load; sslProxyHost just keeps its
        // value.
        if (ReadString("Server", "SSLProxyHost", L"", kShortTextChars, proxy) != kAppInfoFailed) sslProxyHost = proxy;
    }
    return ParseAddresses();
}

std::uint32_t AppInfoParser::ReadApplicationName() {
    std::wstring program;
    const std::uint32_t read = ReadString("Server", "InitialProgram", L"", kProgramChars, program);
    if (read == kAppInfoFailed) return kAppInfoFailed;
    if (read == kAppInfoNothingThere) return ReadServerSectionName();
    // kAppInfoDone means the text is not empty, which front() needs. One leading '#' is dropped:
    // "#Editor" becomes "Editor", and "Editor" stays as it is.
    applicationName = program.front() == L'#' ? program.substr(1) : program;
    return kAppInfoDone;
}

std::uint32_t AppInfoParser::ReadServerSectionName() {
    if (configuration == nullptr) return kAppInfoFailed;
    wchar_t name[kSectionNameChars] = {};
    const std::uint32_t stored = ConfigurationManager_ServerSectionNameW(configuration, name, kSectionNameChars);
    if (stored == kSetKeepReadFailed) return kAppInfoFailed;
    applicationName = name;
    return applicationName.empty() ? kAppInfoNothingThere : kAppInfoDone;
}

// Looks in up to two places: the Server or Transport section, chosen by DoNotUseDefaultCSL, and,
// when that setting is empty, the QDClient section with kDefaultBrowserAddress as its default. A
// failed read ends the search instead of falling through.
std::uint32_t AppInfoParser::ReadBrowserAddressText(std::wstring& out) {
    bool local = false;
    if (ReadBool("Server", "DoNotUseDefaultCSL", local) != kAppInfoDone) return kAppInfoFailed;
    const std::uint32_t read = local ? ReadString("Server", "LocHttpBrowserAddress", L"", kShortTextChars, out)
                                     : ReadString("Transport", "HttpBrowserAddress", L"", kShortTextChars, out);
    if (read == kAppInfoFailed) return kAppInfoFailed;
    if (read == kAppInfoDone) return kAppInfoDone;
    return ReadString("QDClient", "QELHttpBrowserAddress", kDefaultBrowserAddress, kShortTextChars, out);
}

std::uint32_t AppInfoParser::ParseAddresses() {
    if (configuration == nullptr) return kAppInfoFailed;
    std::wstring address;
    const std::uint32_t read = ReadString("Server", "Address", L"", kAddressChars, address);
    if (read != kAppInfoDone) return read;
    bool ssl = false;
    if (ReadBool("Server", "SSLEnable", ssl) != kAppInfoDone) return kAppInfoFailed;
    if (ssl) {
        std::wstring proxy;
        // The default "*" starts with neither a letter nor a digit, so it does not pass for a
        // proxy host.
        if (ReadString("Server", "SSLProxyHost", L"*", kProxyTestChars, proxy) == kAppInfoFailed) return kAppInfoFailed;
        if (StartsWithLetterOrDigit(proxy)) {
            addressKind = kAddressSslProxy;
            return kAppInfoDone;
        }
    }
    std::wstring browser;
    if (ReadBrowserAddressText(browser) == kAppInfoFailed) return kAppInfoFailed;
    // Stays kAppInfoNothingThere when there is no browser address, which sends even a host name on
    // to BuildServerUrl.
    std::uint32_t result = kAppInfoNothingThere;
    if (!browser.empty()) {
        result = BuildBrowserUrl(browser);
        if (result == kAppInfoFailed) return kAppInfoFailed;
    }
    std::wstring host;
    std::uint16_t port = 0;
    if (!SplitHostPort(address, kAddressChars, host, port)) return kAppInfoFailed;
    if (result == kAppInfoDone && !IsNumericAddress(host)) return kAppInfoDone;
    return BuildServerUrl(address);
}

// Builds the browser URL whatever the server address is; ParseAddresses is the one that weighs the
// two.
std::uint32_t AppInfoParser::ReadBrowserAddress() {
    if (configuration == nullptr) return kAppInfoFailed;
    std::wstring browser;
    if (ReadBrowserAddressText(browser) == kAppInfoFailed) return kAppInfoFailed;
    if (browser.empty()) return kAppInfoNothingThere;
    return BuildBrowserUrl(browser);
}

std::uint32_t AppInfoParser::BuildBrowserUrl(const std::wstring& text) {
    // "!" stands for no browser, so the caller goes on without a browser URL and addressKind is
    // unchanged.
    if (text == L"!") return kAppInfoNothingThere;
    bool ssl = false;
    if (ReadBool("Server", "SSLEnable", ssl) != kAppInfoDone) return kAppInfoFailed;
    if (!serverUrl.Parse(std::wstring(ssl ? L"https" : L"http") + L"://" + text)) return kAppInfoFailed;
    // Set after a successful parse, so addressKind does not name a URL that could not be built.
    addressKind = kAddressBrowser;
    return kAppInfoDone;
}

std::uint32_t AppInfoParser::BuildServerUrl(const std::wstring& address) {
    bool ssl = false;
    if (ReadBool("Server", "SSLEnable", ssl) != kAppInfoDone) return kAppInfoFailed;
    std::wstring text = address;
    if (!ssl) {
        std::wstring host;
        std::uint16_t written = 0;
        if (!SplitHostPort(address, kProxyTestChars, host, written)) return kAppInfoFailed;
        // A port written in the address wins over the configured one. With none written, "srv" and
        // a configured 2598 give "srv:2598", while the default 1494 adds nothing.
        if (written == 0) {
            std::uint16_t port = 0;
            if (GetPort(port) != kAppInfoDone) return kAppInfoFailed;
            if (port != kDefaultQelPort) text += L":" + std::to_wstring(port);
        }
    }
    if (!serverUrl.Parse(std::wstring(ssl ? L"qels" : L"qel") + L"://" + text)) return kAppInfoFailed;
    addressKind = kAddressServer;
    return kAppInfoDone;
}

std::uint32_t AppInfoParser::GetPort(std::uint16_t& port) {
    if (configuration == nullptr) return kAppInfoFailed;
    const std::int32_t value = ConfigurationManager_GetInt(configuration, "TCP/IP", "QELPortNumber", kDefaultQelPort);
    // Checked before the cast, which would otherwise wrap: 65537 would become port 1.
    if (value < 0 || value > 0xFFFF) return kAppInfoFailed;
    port = static_cast<std::uint16_t>(value);
    return kAppInfoDone;
}

std::uint32_t AppInfoParser::GetSslEnable(bool& enabled) { return ReadBool("Server", "SSLEnable", enabled); }

// Fails when SSL is off, unlike Load, which just skips the proxy then. An empty host is still
// stored and counts as done.
std::uint32_t AppInfoParser::ReadSslProxyHost() {
    bool ssl = false;
    if (ReadBool("Server", "SSLEnable", ssl) != kAppInfoDone || !ssl) return kAppInfoFailed;
    std::wstring proxy;
    if (ReadString("Server", "SSLProxyHost", L"", kShortTextChars, proxy) == kAppInfoFailed) return kAppInfoFailed;
    sslProxyHost = proxy;
    return kAppInfoDone;
}

// Looks at the host alone, without asking whether SSL is enabled.
std::uint32_t AppInfoParser::HasSslProxyHost() {
    std::wstring proxy;
    if (ReadString("Server", "SSLProxyHost", L"*", kProxyTestChars, proxy) == kAppInfoFailed) return kAppInfoFailed;
    return StartsWithLetterOrDigit(proxy) ? kAppInfoDone : kAppInfoNothingThere;
}

bool AppInfoParser::IsSecureUrl() const {
    return serverUrl.GetScheme() == L"https" || serverUrl.GetScheme() == L"qels";
}

std::wstring AppInfoParser::GetUrlText() const {
    if (!serverUrl.IsValid()) return {};
    std::wstring text = serverUrl.GetScheme() + L"://";
    // The brackets go back around the host here, because without them the colons of an IPv6
    // address would run into the port.
    text += serverUrl.IsBracketedHost() ? L"[" + serverUrl.GetHost() + L"]" : serverUrl.GetHost();
    if (serverUrl.GetPort() != UrlScheme::GetDefaultPort(serverUrl.GetScheme()))
        text += L":" + std::to_wstring(serverUrl.GetPort());
    return text;
}
