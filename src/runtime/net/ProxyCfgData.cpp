#include "runtime/net/ProxyCfgData.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "runtime/SecMem.h"
#include "runtime/net/NetSettingsRecords.h"

namespace {

struct ProxyTypeNames {
    const char* displayName;
    const char* keyName;
};

constexpr std::array<ProxyTypeNames, 10> kProxyTypeNames{{
    {"*** NOT SET ***", ""},
    {"Direct", "None"},
    {"Secure (HTTP Connect method)", "Secure"},
    {"SOCKS Version 4", "SocksV4"},
    {"SOCKS Version 5", "SocksV5"},
    {"SOCKS Version 5 with TLS", "SSLSocksV5"},
    {"Auto-detected", "Auto"},
    {".PAC script", "Script"},
    {"SOCKS [version unknown]", "Socks"},
    {"WPAD", "Wpad"},
}};

// A heap copy of at most `limit` characters; null gives the empty text. Null when out of memory.
char* CopyText(const char* text, std::size_t limit = SIZE_MAX) {
    const char* source = text != nullptr ? text : "";
    const std::size_t length = ::strnlen(source, limit);
    auto* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, source, length);
    copy[length] = '\0';
    return copy;
}

// Like CopyText, but null stays null.
char* DuplicateText(const char* text) { return text != nullptr ? CopyText(text) : nullptr; }

void ReplaceText(char*& field, char* copy) {
    std::free(field);
    field = copy;
}

void FreePassword(ProxyCfgData* record) {
    // A null blob must never reach the store: it would empty it whole.
    if (record->password != nullptr) SecMem_Free(record->password);
    record->password = nullptr;
}

void AdoptPassword(ProxyCfgData* record, ProtectedBlob* blob) {
    if (blob == record->password) return;
    FreePassword(record);
    record->password = blob != nullptr ? SecMem_Adopt(blob) : nullptr;
}

void FreeTexts(ProxyCfgData* record) {
    for (char** field :
         {&record->host, &record->scriptUrl, &record->autoConfigUrl, &record->bypass, &record->userName}) {
        std::free(*field);
        *field = nullptr;
    }
}

}  // namespace

void ProxyCfgData_Free(ProxyCfgData* record) {
    if (record == nullptr) return;
    FreeTexts(record);
    FreePassword(record);
}

void ProxyCfgData_Reset(ProxyCfgData* record, std::uint32_t type) {
    if (record == nullptr) return;
    ProxyCfgData_Free(record);
    *record = ProxyCfgData{};
    record->type = type;
    record->authSchemes = ProxyAuthScheme::kAll;
}

void ProxyCfgData_Copy(ProxyCfgData* target, const ProxyCfgData* source) {
    if (target == nullptr || source == nullptr || target == source) return;
    ProxyCfgData_Free(target);
    *target = *source;
    target->host = DuplicateText(source->host);
    target->scriptUrl = DuplicateText(source->scriptUrl);
    target->autoConfigUrl = DuplicateText(source->autoConfigUrl);
    target->bypass = DuplicateText(source->bypass);
    target->userName = DuplicateText(source->userName);
    target->password = source->password != nullptr ? SecMem_Adopt(source->password) : nullptr;
}

void ProxyCfgData_FromSocksSettings(ProxyCfgData* record, const SocksSettings* socks) {
    if (record == nullptr || socks == nullptr) return;
    if (socks->proxyHost[0] == '\0' || socks->protocolVersion == kSocksVersionNotSet) return;
    switch (socks->protocolVersion) {
        case 4: record->type = ProxyType::kSocksV4; break;
        case 5: record->type = ProxyType::kSocksV5; break;
        default: record->type = ProxyType::kSocksUnknown; break;
    }
    record->port = socks->port;
    ReplaceText(record->host, CopyText(socks->proxyHost, kNetSettingText - 1));
    ReplaceText(record->bypass, CopyText(""));
    ReplaceText(record->userName, CopyText(socks->userName, kNetSettingText - 1));
    AdoptPassword(record, socks->password);
    record->timeoutMs = socks->timeoutMs;
}

void ProxyCfgData_SetAutoConfigUrl(ProxyCfgData* record, const char* url) {
    if (record == nullptr) return;
    ReplaceText(record->autoConfigUrl, CopyText(url, kProxyAutoConfigUrlMax));
}

void ProxyCfgData_SetCredentials(ProxyCfgData* record, const char* userName, ProtectedBlob* passwordBlob) {
    if (record == nullptr) return;
    ReplaceText(record->userName, CopyText(userName));
    AdoptPassword(record, passwordBlob);
}

void ProxyCfgData_ClearPassword(ProxyCfgData* record) {
    if (record != nullptr) FreePassword(record);
}

std::uint8_t ProxyCfgData_GetFlags(const ProxyCfgData* record) { return record != nullptr ? record->flags : 0; }

void ProxyEntry_Set(ProxyCfgData* entry, std::uint32_t type, const char* host, std::uint16_t port, const char* bypass) {
    if (entry == nullptr) return;
    entry->type = type;
    entry->port = port;
    ReplaceText(entry->host, CopyText(host));
    if (entry->host == nullptr) return;  // out of memory: the later copies are skipped
    ReplaceText(entry->bypass, CopyText(bypass));
}

void ProxyEntry_SetDirect(ProxyCfgData* entry) {
    if (entry != nullptr) entry->type = ProxyType::kDirect;
}

void ProxyEntry_SetScript(ProxyCfgData* entry, const char* scriptUrl) {
    if (entry == nullptr) return;
    entry->type = ProxyType::kScript;
    ReplaceText(entry->scriptUrl, CopyText(scriptUrl));
}

void ProxyEntry_ToTlsRelay(const ProxyCfgData* entry, SslSettings* tls) {
    if (entry == nullptr || tls == nullptr || entry->host == nullptr || entry->host[0] == '\0') return;
    tls->enabled = 1;
    const std::size_t length = ::strnlen(entry->host, kNetSettingText - 1);
    std::memcpy(tls->relayHost, entry->host, length);
    tls->relayHost[length] = '\0';
    tls->relayPort = entry->port;
}

const char* Proxy_TypeDisplayName(std::uint32_t type) {
    return type < kProxyTypeNames.size() ? kProxyTypeNames[type].displayName : "*** UNKNOWN ***";
}

const char* Proxy_TypeKeyName(std::uint32_t type) {
    return type < kProxyTypeNames.size() ? kProxyTypeNames[type].keyName : "";
}
