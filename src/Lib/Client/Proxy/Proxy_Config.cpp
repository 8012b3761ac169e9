// Evaluating a socket's configuration into its proxy list, and the bypass list.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Lib/Client/Proxy/Proxy_Core.h"
#include "Lib/Client/ProxyDetect/ProxyDetect.h"
#include "runtime/OutOfMemory.h"
#include "runtime/SecMem.h"
#include "runtime/net/NetStub.h"
#include "runtime/net/ProxyCfgData.h"

namespace {

constexpr std::size_t kPatternMax = 4096;
constexpr std::uint16_t kSecureDefaultPort = 8080;
constexpr std::uint16_t kSocksDefaultPort = 1080;
constexpr std::uint32_t kMinimumTimeoutMs = 1000;

char* CopyText(const char* text) { return text == nullptr ? nullptr : _strdup(text); }
char* CopyNonEmpty(const char* text) { return text == nullptr || *text == '\0' ? nullptr : _strdup(text); }

void FreeBlob(ProtectedBlob* blob) {
    // A null block would wipe every secret of the store.
    if (blob != nullptr) SecMem_Free(blob);
}

bool PasswordIsEmpty(const ProtectedBlob* password) {
    if (password == nullptr) return true;
    auto* blob = const_cast<ProtectedBlob*>(password);
    const auto* clear = static_cast<const char*>(SecMem_Unlock(blob));
    if (clear == nullptr) return true;
    const bool empty = blob->plainSize == 0 || clear[0] == '\0';
    SecMem_Lock(const_cast<char*>(clear));
    return empty;
}

bool IsListBlank(char c) { return c == '\t' || c == ' ' || c == '"'; }
bool IsSeparator(char c) { return c == '"' || c == ',' || c == ';'; }

std::string Trimmed(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

bool PatternMatches(const std::string& raw, const char* host) {
    if (raw == "<local>") return std::strchr(host, '.') == nullptr;
    std::string pattern = Trimmed(raw);
    for (char& c : pattern) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (_Proxy_HostMatchesPattern(pattern.data(), host) != 0) return true;
    for (char& c : pattern) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return _Proxy_HostMatchesPattern(pattern.data(), host) != 0;
}

ProxyListEntry* ListTail(ProxyListEntry* list) {
    while (list != nullptr && list->next != nullptr) list = list->next;
    return list;
}

std::uint32_t EvaluateType(ProxyCfg* cfg, std::uint32_t type, const char* destination, ProxyListEntry** list) {
    switch (type) {
        case ProxyType::kDirect:
        case ProxyType::kSecure:
        case ProxyType::kSocksV4:
        case ProxyType::kSocksV5:
        case ProxyType::kSslSocksV5:
        case ProxyType::kSocksUnknown:
            return _Proxy_SimpleProxyEvaluate(list, destination, type, cfg->host, cfg->port, cfg->bypass, cfg->userName,
                                              cfg->password);
        case ProxyType::kScript:
            return ProxyScriptEvaluate(list, destination, cfg->scriptUrl, cfg->userName, cfg->password);
        case ProxyType::kWpad:
            return ProxyScriptEvaluate(list, destination, cfg->autoConfigUrl, cfg->userName, cfg->password);
        default: return ProxyEvalResult::kCannotEvaluate;
    }
}

// Every SOCKS entry of unstated version is tried as version 5, then as version 4.
void SplitUnstatedSocks(ProxyListEntry* list, std::uint32_t authSchemes) {
    for (ProxyListEntry* entry = list; entry != nullptr; entry = entry->next) {
        if (entry->type != ProxyType::kSocksUnknown) continue;
        ProxyListEntry* v4 = _Proxy_EntryNew(ProxyType::kSocksV4, entry->host, entry->port, entry->bypass, nullptr,
                                             entry->userName, entry->password);
        if (v4 == nullptr) {
            entry->type = ProxyType::kSocksV4;
            continue;
        }
        entry->type = ProxyType::kSocksV5;
        v4->authSchemes = authSchemes;
        v4->next = entry->next;
        entry->next = v4;
        entry = v4;
    }
}

std::uint32_t HostInBypassList(const char* host, const char* bypass) {
    if (host != nullptr && std::strcmp(host, "0.0.0.0") == 0) return 1;
    if (host == nullptr || *host == '\0' || bypass == nullptr || *bypass == '\0') return 0;

    std::size_t end = std::strlen(bypass);
    while (end > 0 && (IsListBlank(bypass[end - 1]) || bypass[end - 1] == ',' || bypass[end - 1] == ';')) --end;
    std::size_t i = 0;
    while (i < end) {
        while (i < end && (IsSeparator(bypass[i]) || IsListBlank(bypass[i]))) ++i;
        const std::size_t start = i;
        while (i < end && !IsSeparator(bypass[i])) ++i;
        if (i == start) continue;
        std::string pattern(bypass + start, i - start);
        if (pattern.size() > kPatternMax) pattern.resize(kPatternMax);
        if (PatternMatches(pattern, host)) return 1;
    }
    return 0;
}

}  // namespace

std::uint16_t _Proxy_DefaultPort(std::uint32_t type) {
    return type == ProxyType::kSecure ? kSecureDefaultPort : kSocksDefaultPort;
}

ProxyListEntry* _Proxy_EntryNew(std::uint32_t type, const char* host, std::uint16_t port, const char* bypass,
                                const char* text, const char* userName, const ProtectedBlob* password) {
    auto* entry = static_cast<ProxyListEntry*>(std::calloc(1, sizeof(ProxyListEntry)));
    if (entry == nullptr) return nullptr;
    entry->type = type;
    entry->port = port;
    entry->host = CopyNonEmpty(host);
    entry->bypass = CopyNonEmpty(bypass);
    entry->text = CopyNonEmpty(text);
    entry->userName = CopyNonEmpty(userName);
    entry->password = password != nullptr ? SecMem_Adopt(password) : nullptr;
    return entry;
}

void _Proxy_ListFree(ProxyListEntry* list) {
    while (list != nullptr) {
        ProxyListEntry* next = list->next;
        std::free(list->host);
        std::free(list->bypass);
        std::free(list->text);
        std::free(list->userName);
        FreeBlob(list->password);
        std::free(list);
        list = next;
    }
}

ProxyListEntry* _Proxy_ListAppend(ProxyListEntry* list, ProxyListEntry* tail) {
    if (list == nullptr) return tail;
    ListTail(list)->next = tail;
    return list;
}

ProxyListEntry* _Proxy_CfgGetList(const ProxyCfg* cfg) { return cfg->list; }
ProxyListEntry* _Proxy_EntryNext(const ProxyListEntry* entry) { return entry->next; }
ProxyListEntry* _Proxy_CfgGetActive(const ProxyCfg* cfg) { return cfg->active; }
void _Proxy_CfgSetActive(ProxyCfg* cfg, ProxyListEntry* entry) { cfg->active = entry; }

void _Proxy_CfgRelease(ProxyCfg* cfg) {
    if (cfg == nullptr) return;
    _Proxy_ListFree(cfg->list);
    std::free(cfg->host);
    std::free(cfg->scriptUrl);
    std::free(cfg->autoConfigUrl);
    std::free(cfg->bypass);
    std::free(cfg->userName);
    FreeBlob(cfg->password);
    std::memset(cfg, 0, sizeof(*cfg));
}

void _Proxy_CfgFree(ProxyCfg* cfg) {
    _Proxy_CfgRelease(cfg);
    std::free(cfg);
}

void _Proxy_SetCfgDataToCfg(ProxyCfg* cfg, const ProxyCfgData* data) {
    std::memset(cfg, 0, sizeof(*cfg));
    cfg->type = data->type;
    cfg->port = static_cast<std::uint16_t>(data->port);
    cfg->timeoutMs = std::max(data->timeoutMs, kMinimumTimeoutMs);
    cfg->host = CopyText(data->host);
    cfg->scriptUrl = CopyText(data->scriptUrl);
    cfg->autoConfigUrl = CopyText(data->autoConfigUrl);
    cfg->bypass = CopyText(data->bypass);
    cfg->userName = CopyText(data->userName);
    cfg->password = data->password != nullptr ? SecMem_Adopt(data->password) : nullptr;
    cfg->fallbackToDirect = data->fallbackToDirect;
    cfg->authSchemes = data->authSchemes;
    cfg->alternativeType1 = data->alternativeType1;
    cfg->alternativeType2 = data->alternativeType2;
}

ProxyCfg* _Proxy_GetCfgFromData(ProxyCfgData* data) {
    bool detected = false;
    if (data->type == ProxyType::kAuto) {
        detected = true;
        if (ProxyAutoDetect(data) != 0) ProxyCfgData_Reset(data, ProxyType::kDirect);
    }
    if (data->type == ProxyType::kWpad && ProxyDetectWpadUrl(data) != 0 && !detected) {
        ProxyCfgData_Reset(data, ProxyType::kDirect);
    }
    auto* cfg = static_cast<ProxyCfg*>(std::calloc(1, sizeof(ProxyCfg)));
    if (cfg != nullptr) _Proxy_SetCfgDataToCfg(cfg, data);
    return cfg;
}

std::uint32_t _Proxy_SimpleProxyEvaluate(ProxyListEntry** list, const char* destination, std::uint32_t type,
                                         const char* proxyHost, std::uint16_t port, const char* bypass,
                                         const char* userName, const ProtectedBlob* password) {
    if (type == ProxyType::kDirect) {
        *list = _Proxy_EntryNew(ProxyType::kDirect, nullptr, 0, nullptr, nullptr, nullptr, nullptr);
        return *list == nullptr ? ProxyEvalResult::kNoMemory : ProxyEvalResult::kOk;
    }
    if (type != ProxyType::kSecure && type != ProxyType::kSocksV4 && type != ProxyType::kSocksV5 &&
        type != ProxyType::kSslSocksV5 && type != ProxyType::kSocksUnknown) {
        return ProxyEvalResult::kCannotEvaluate;
    }
    if (proxyHost == nullptr || *proxyHost == '\0') return ProxyEvalResult::kNoProxyHost;
    if (_Proxy_HostInBypassList(destination, bypass) != 0) {
        *list = _Proxy_EntryNew(ProxyType::kDirect, nullptr, 0, nullptr, nullptr, nullptr, nullptr);
    } else {
        const std::uint16_t entryPort = port != 0 ? port : _Proxy_DefaultPort(type);
        *list = _Proxy_EntryNew(type, proxyHost, entryPort, bypass, nullptr, userName,
                                PasswordIsEmpty(password) ? nullptr : password);
    }
    return *list == nullptr ? ProxyEvalResult::kNoMemory : ProxyEvalResult::kOk;
}

std::uint32_t _Proxy_CfgEvaluate(ProxyCfg* cfg, const char* destination) {
    _Proxy_ListFree(cfg->list);
    cfg->list = nullptr;
    cfg->active = nullptr;

    std::uint32_t sequence[4] = {cfg->type, cfg->alternativeType1, cfg->alternativeType2, 0};
    if (cfg->type == ProxyType::kWpad) {
        if (sequence[1] == 0 || sequence[1] == ProxyType::kDirect) {
            sequence[1] = ProxyType::kDirect;
        } else if (sequence[2] == 0 || sequence[2] == ProxyType::kDirect) {
            sequence[2] = ProxyType::kDirect;
        } else {
            sequence[3] = ProxyType::kDirect;
        }
    }

    ProxyListEntry* list = nullptr;
    std::uint32_t result = ProxyEvalResult::kOk;
    bool wpadFailed = false;
    for (std::size_t i = 0; i < 4; ++i) {
        _Proxy_ListFree(list);
        list = nullptr;
        result = EvaluateType(cfg, sequence[i], destination, &list);
        if (sequence[i] == ProxyType::kWpad && result != 0) wpadFailed = true;
        if (list != nullptr) list->authSchemes = cfg->authSchemes;
        if (result == 0 && list != nullptr) break;
        if (i == 3 || sequence[i + 1] == 0) break;
    }

    if ((cfg->fallbackToDirect != 0 || (wpadFailed && list == nullptr)) && cfg->type != ProxyType::kDirect) {
        if (ProxyListEntry* direct =
                _Proxy_EntryNew(ProxyType::kDirect, nullptr, 0, nullptr, nullptr, nullptr, nullptr)) {
            direct->authSchemes = cfg->authSchemes;
            list = _Proxy_ListAppend(list, direct);
        }
    }
    SplitUnstatedSocks(list, cfg->authSchemes);

    if (list == nullptr) {
        list = _Proxy_EntryNew(ProxyType::kDirect, nullptr, 0, nullptr, nullptr, nullptr, nullptr);
    } else {
        result = ProxyEvalResult::kOk;
    }
    cfg->list = list;
    return result;
}

std::uint32_t _Proxy_HostMatchesPattern(char* pattern, const char* host) {
    if (pattern == nullptr || host == nullptr || *pattern == '\0') return 0;
    if (std::strcmp(pattern, "<local>") == 0) return std::strchr(host, '.') == nullptr ? 1 : 0;
    const char* p = pattern;
    const char* h = host;
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*h != '\0') {
        if (*p == '*') {
            star = p++;
            resume = h;
        } else if (*p == '?' || *p == *h) {
            ++p;
            ++h;
        } else if (star != nullptr) {
            p = star + 1;
            h = ++resume;
        } else {
            return 0;
        }
    }
    while (*p == '*') ++p;
    return *p == '\0' ? 1 : 0;
}

std::uint32_t _Proxy_HostInBypassList(const char* host, const char* bypass) {
    // A pattern that cannot be allocated matches nothing.
    return AnswerOutOfMemory(0u, [&] { return HostInBypassList(host, bypass); });
}

void ProxyListDump(const ProxyListEntry* list, const ProxyListEntry* active) {
    int number = 1;
    for (const ProxyListEntry* entry = list; entry != nullptr; entry = entry->next, ++number) {
        NET_TRACE("VLMPROXY", "%d%s: type %u host %s port %u user %s bypass %s", number, entry == active ? "*" : "",
                  entry->type, entry->host != nullptr ? entry->host : "", entry->port,
                  entry->userName != nullptr ? entry->userName : "", entry->bypass != nullptr ? entry->bypass : "");
    }
}

void _Proxy_CfgDataDump(const ProxyCfgData* data) {
    NET_TRACE("VLMPROXY", "type %u host %s port %u timeout %u fallback %u", data->type,
              data->host != nullptr ? data->host : "", data->port, data->timeoutMs, data->fallbackToDirect);
}

void _Proxy_CfgDump(const ProxyCfg* cfg) {
    NET_TRACE("VLMPROXY", "type %u host %s port %u timeout %u fallback %u", cfg->type,
              cfg->host != nullptr ? cfg->host : "", cfg->port, cfg->timeoutMs, cfg->fallbackToDirect);
    ProxyListDump(cfg->list, cfg->active);
}
