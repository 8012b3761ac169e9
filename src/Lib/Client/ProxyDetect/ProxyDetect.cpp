// The detection front end: the Auto type from the default browser, WPAD discovery, and a script URL that holds either
// a PAC script or an Internet settings file (INI form with "[URL]" and "[Proxy]" sections).
#include "runtime/OutOfMemory.h"
#include "Lib/Client/ProxyDetect/ProxyDetect.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "Lib/Client/ProxyDetect/CallsUp.h"
#include "Lib/Client/ProxyDetect/WinInetApi.h"
#include "runtime/net/ProxyCfgData.h"
#include "runtime/settings/Profile.h"

namespace {

constexpr std::size_t kWpadUrlSize = 1025;
constexpr std::size_t kBypassSize = 4097;
constexpr std::size_t kValueSize = 260;
constexpr std::size_t kHeaderMax = 259;
constexpr std::size_t kSectionNameMax = 257;

struct FreeDeleter {
    void operator()(void* block) const { std::free(block); }
};
using HeapText = std::unique_ptr<char, FreeDeleter>;

bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           _strnicmp(text.data() + text.size() - suffix.size(), suffix.data(), suffix.size()) == 0;
}

bool IsPacScript(const char* url, const char* text) {
    const std::string_view name(url);
    if (EndsWithNoCase(name, ".pac") || EndsWithNoCase(name, ".jvs") || EndsWithNoCase(name, ".js")) return true;
    return !EndsWithNoCase(name, ".ins") && std::strstr(text, "FindProxyForURL") != nullptr;
}

bool IsLineBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The first occurrence of `header` at the start of the text or of a line.
const char* FindLineStart(const char* text, const char* header) {
    for (const char* found = std::strstr(text, header); found != nullptr; found = std::strstr(found + 1, header)) {
        if (found == text || found[-1] == '\n') return found;
    }
    return nullptr;
}

std::string ValueOf(const char* section, const char* key) {
    char value[kValueSize] = {};
    Profile_FindValue(section, key, "", value, sizeof(value));
    return value;
}

// The proxy server of one key, parsed; false when the key is unset or does not parse.
bool ParsedServer(const char* section, const char* key, std::string* holder, char** host, std::uint32_t* port) {
    *holder = ValueOf(section, key);
    if (holder->empty()) return false;
    return ProxyParseHostPort(holder->data(), host, port) == 1;
}

std::uint32_t EvaluateSettingsFile(ProxyListEntry** list, const char* destination, const char* text,
                                   const char* userName, const ProtectedBlob* password, char* bypass) {
    if (const HeapText urls{ProxyInsGetSection(text, "URL")}) {
        const std::string script = ValueOf(urls.get(), "AutoConfigJSURL");
        if (!script.empty()) return PacScriptExecute(list, destination, userName, password, script.c_str());
    }

    std::uint32_t type = ProxyType::kDirect;
    char* host = nullptr;
    std::uint32_t port = 0;
    std::string server;
    const HeapText proxy{ProxyInsGetSection(text, "Proxy")};
    if (proxy && Profile_GetUInt(proxy.get(), "Proxy_Enable", 0) != 0) {
        Profile_FindValue(proxy.get(), "Proxy_Override", "", bypass, kBypassSize);
        if (Profile_GetUInt(proxy.get(), "Use_Same_Proxy", 0) != 0 &&
            ParsedServer(proxy.get(), "HTTP_Proxy_Server", &server, &host, &port)) {
            type = ProxyType::kSecure;
        } else if (ParsedServer(proxy.get(), "Socks_Proxy_Server", &server, &host, &port)) {
            type = ProxyType::kSocksUnknown;
        } else if (ParsedServer(proxy.get(), "Secure_Proxy_Server", &server, &host, &port)) {
            type = ProxyType::kSecure;
        } else if (!ValueOf(proxy.get(), "HTTP_Proxy_Server").empty()) {
            type = ParsedServer(proxy.get(), "HTTP_Proxy_Server", &server, &host, &port) ? ProxyType::kSecure
                                                                                         : ProxyType::kDirect;
        }
    }
    return _Proxy_SimpleProxyEvaluate(list, destination, type, host, static_cast<std::uint16_t>(port), bypass, userName,
                                      password);
}

std::uint32_t ProxyAutoDetectBody(ProxyCfgData* data) {
    WinInet_LoadEntryPoints();
    if (IsDefaultBrowserNetscape(nullptr, 0) == 1) return ProxyCfgDataFromNetscape(data);
    return ProxyCfgDataFromWininet(data);
}

}  // namespace

std::uint32_t ProxyDetectWpadUrl(ProxyCfgData* data) {
    char url[kWpadUrlSize] = {};
    if (!DetectAutoProxyUrl(url, sizeof(url), PROXY_AUTO_DETECT_TYPE_DHCP | PROXY_AUTO_DETECT_TYPE_DNS_A)) {
        DWORD state = 0;
        if (InternetGetConnectedState(&state, 0)) return ProxyDetectResult::kNoWpadUrl;
        url[0] = '\0';
    }
    ProxyCfgData_SetAutoConfigUrl(data, url);
    return ProxyDetectResult::kOk;
}

namespace {

std::uint32_t ProxyScriptEvaluateBody(ProxyListEntry** list, const char* destination, const char* url,
                                      const char* userName, const ProtectedBlob* password) {
    WinInet_LoadEntryPoints();
    char* downloaded = nullptr;
    const std::uint32_t download = ProxyDownloadURL(url, &downloaded);
    if (download != ProxyDetectResult::kOk) return download;
    const HeapText text{downloaded};
    const HeapText bypass{static_cast<char*>(std::calloc(kBypassSize, 1))};
    if (!bypass) return ProxyDetectResult::kNoMemory;

    // The script engines fetch the script again by its URL; the text only tells the kind of file.
    if (IsPacScript(url, text.get())) return PacScriptExecute(list, destination, userName, password, url);
    return EvaluateSettingsFile(list, destination, text.get(), userName, password, bypass.get());
}

char* ProxyInsGetSectionBody(const char* text, const char* section) {
    if (text == nullptr || section == nullptr) return nullptr;
    std::string header;
    if (section[0] == '[') {
        header.assign(section, strnlen(section, kHeaderMax));
    } else {
        if (std::strlen(section) > kSectionNameMax) return nullptr;
        header = std::string("[") + section + "]";
    }
    const char* found = FindLineStart(text, header.c_str());
    if (found == nullptr) return nullptr;

    const char* body = std::strchr(found, '\n');
    if (body == nullptr) return nullptr;
    const char* next = std::strstr(body, "\n[");
    const std::string_view section_body(body,
                                        next != nullptr ? static_cast<std::size_t>(next - body) : std::strlen(body));
    if (section_body.size() < 2) return nullptr;

    std::string lines;
    std::size_t start = 0;
    while (start < section_body.size()) {
        std::size_t end = section_body.find('\n', start);
        if (end == std::string_view::npos) end = section_body.size();
        std::size_t first = start;
        std::size_t last = end;
        while (first < last && IsLineBlank(section_body[first])) ++first;
        while (last > first && IsLineBlank(section_body[last - 1])) --last;
        if (last > first) {
            lines.append(section_body.substr(first, last - first));
            lines.push_back('\0');
        }
        start = end + 1;
    }
    if (lines.empty()) return nullptr;
    auto* block = static_cast<char*>(std::malloc(lines.size() + 1));
    if (block == nullptr) return nullptr;
    std::memcpy(block, lines.data(), lines.size());
    block[lines.size()] = '\0';
    return block;
}

}  // namespace

std::uint32_t ProxyAutoDetect(ProxyCfgData* data) {
    return AnswerOutOfMemory<std::uint32_t>(ProxyDetectResult::kSourceUnreadable,
                                            [&] { return ProxyAutoDetectBody(data); });
}

std::uint32_t ProxyScriptEvaluate(ProxyListEntry** list, const char* destination, const char* url, const char* userName,
                                  const ProtectedBlob* password) {
    return AnswerOutOfMemory<std::uint32_t>(ProxyDetectResult::kNoMemory, [&] {
        return ProxyScriptEvaluateBody(list, destination, url, userName, password);
    });
}

char* ProxyInsGetSection(const char* text, const char* section) {
    return AnswerOutOfMemory<char*>(nullptr, [&] { return ProxyInsGetSectionBody(text, section); });
}
