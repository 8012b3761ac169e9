#include "qco/platform/NameModule.h"

#include <windows.h>

#include <cstring>
#include <new>
#include <string>

#include "qco/LaunchEnvironment.h"
#include "qco/QcoInstance.h"
#include "qco/QcoMem.h"
#include "qco/platform/LaunchConfig.h"
#include "runtime/Format.h"
#include "runtime/SecMem.h"
#include "runtime/net/SslSettingWords.h"
#include "runtime/services/VlmLog.h"
#include "runtime/Owners.h"

namespace {

constexpr char kTransportTcpIpName[] = "TCP/IP";
constexpr char kBrowserProtocolName[] = "HTTPonTCP";
constexpr char kBrowserAddressKey[] = "HTTPBrowserAddress";
constexpr std::uint32_t kModuleFileChars = 260;  // 259 characters and the terminator
constexpr std::uint32_t kLongSettingChars = 1024;
// The relay port when "SSLProxyHost" names none.
constexpr std::uint32_t kDefaultTlsRelayPort = 443;
constexpr std::uint32_t kPasswordFlags = kSecMemModeProtectMemory;

std::string Setting(QcoInstance instance, const char* key, const char* fallback, std::uint32_t chars) {
    std::string text(chars, '\0');
    GetLaunchSettingString(instance, key, fallback, text.data(), chars);
    text.resize(std::strlen(text.c_str()));
    return text;
}

// Copies a setting into a fixed field, cut to the field's width.
template <std::size_t N>
void SettingInto(QcoInstance instance, const char* key, const char* fallback, char (&field)[N]) {
    GetLaunchSettingString(instance, key, fallback, field, static_cast<std::uint32_t>(N));
}

// A protected string of 261 characters holding the setting: the launch-setting readers copy it straight into the
// store's clear buffer, which is locked at once.
ProtectedBlob* ProtectedSetting(QcoInstance instance, const char* key) {
    auto* clear = static_cast<char*>(SecMem_Alloc(kSecretPasswordSize, kPasswordFlags));
    if (clear == nullptr) return nullptr;
    GetLaunchSettingString(instance, key, "", clear, kSecretPasswordSize);
    ProtectedBlob* blob = SecMem_Lock(clear);
    if (blob == nullptr) SecMem_Free(clear);
    return blob;
}

// Held across the change of the current folder, the module's load and the restore.
SRWLOCK g_folderChangeLock = SRWLOCK_INIT;

bool IsBareFileName(const char* name) { return std::strpbrk(name, "\\/:") == nullptr; }

std::uint32_t RecordModuleStatus(QcoInstance instance, std::uint32_t status) {
    if (status != 0) QcoInst_SetLastClientError(instance, status);
    return status;
}

}  // namespace

// ---- Transport and browser settings ----

QcoStatus BrowseCfg_GetTransportDriverSize(QcoInstance instance, std::uint32_t* size) {
    return GetLaunchSettingSize(instance, "TransportDriver", kTransportTcpIpName, size);
}

QcoStatus BrowseCfg_GetTransportDriver(QcoInstance instance, char* buffer, std::uint32_t size,
                                       std::uint32_t* transport) {
    if (buffer == nullptr || size == 0 || transport == nullptr) return QcoCode::kBadArgument;
    GetLaunchSettingString(instance, "TransportDriver", kTransportTcpIpName, buffer, size);
    if (::lstrcmpiA(buffer, kTransportTcpIpName) != 0) return QcoCode::kBadArgument;
    *transport = kTransportTcpIp;
    return QcoCode::kOk;
}

QcoStatus BrowseCfg_GetBrowserProtocol(QcoInstance instance, std::uint32_t transport, std::uint32_t* protocol) {
    if (transport != kTransportTcpIp || protocol == nullptr) return QcoCode::kBadArgument;
    const std::string text = Setting(instance, "BrowserProtocol", kBrowserProtocolName, kConfigValueChars);
    if (::lstrcmpiA(text.c_str(), kBrowserProtocolName) != 0) return QcoCode::kBadArgument;
    *protocol = kBrowserProtocolHttpOnTcp;
    return QcoCode::kOk;
}

QcoStatus BrowseCfg_GetBrowserAddressKey(std::uint32_t transport, const char** key) {
    if (key == nullptr) return QcoCode::kBadArgument;
    *key = transport == kTransportTcpIp ? kBrowserAddressKey : nullptr;
    return *key != nullptr ? QcoCode::kOk : QcoCode::kBadArgument;
}

QcoStatus BrowseCfg_GetBrowserAddress(QcoInstance instance, std::uint32_t transport, std::uint32_t /*protocol*/,
                                      char* first, char (*table)[kBrowserAddressChars], bool* hasTable) {
    const char* key = nullptr;
    if (BrowseCfg_GetBrowserAddressKey(transport, &key) != QcoCode::kOk) return QcoCode::kBadArgument;
    if (first == nullptr || table == nullptr || hasTable == nullptr) return QcoCode::kBadArgument;
    GetLaunchSettingString(instance, key, "", first, kBrowserAddressChars);
    *hasTable = first[0] != '\0';
    if (!*hasTable) return QcoCode::kOk;
    std::memcpy(table[0], first, kBrowserAddressChars);
    for (std::uint32_t n = 2; n <= kBrowserAddressCount; ++n) {
        char name[64] = {};
        FormatBounded(name, "%s%d", key, static_cast<int>(n));
        GetLaunchSettingString(instance, name, "", table[n - 1], kBrowserAddressChars);
    }
    return QcoCode::kOk;
}

QcoStatus BrowseCfg_GetSocksSettings(QcoInstance instance, SocksSettings* socks) {
    if (socks == nullptr) return QcoCode::kBadArgument;
    *socks = SocksSettings{};
    std::int32_t version = -1;
    GetLaunchSettingInt(instance, "QELSOCKSProtocolVersion", -1, &version);
    socks->protocolVersion = static_cast<std::uint32_t>(version);
    SettingInto(instance, "QELSOCKSProxyHost", "", socks->proxyHost);
    GetLaunchSettingLong(instance, "QELSOCKSProxyPortNumber", 1080, &socks->port);
    SettingInto(instance, "QELSOCKSRFC1929Username", "", socks->userName);
    socks->password = ProtectedSetting(instance, "QELSOCKSRFC1929Password");
    GetLaunchSettingLong(instance, "QELSOCKSTimeout", 5000, &socks->timeoutMs);
    return socks->password != nullptr ? QcoCode::kOk : QcoCode::kNoMemory;
}

void BrowseCfg_FreeCaCertList(SslSettings* tls) {
    if (tls == nullptr) return;
    if (tls->caCertificateNames != nullptr) {
        for (std::uint16_t i = 0; i < tls->caCertificateCount; ++i) QcoMem_Free(tls->caCertificateNames[i]);
        QcoMem_Free(tls->caCertificateNames);
    }
    tls->caCertificateNames = nullptr;
    tls->caCertificateCount = 0;
}

QcoStatus BrowseCfg_GetCaCertList(QcoInstance instance, SslSettings* tls) {
    if (tls == nullptr) return 0;
    tls->caCertificateNames = nullptr;
    tls->caCertificateCount = 0;
    std::int32_t wanted = 0;
    GetLaunchSettingInt(instance, "SSLNoCACerts", 0, &wanted);
    const auto count = static_cast<std::uint16_t>(wanted);
    if (count == 0) return 0;
    auto** names = static_cast<char**>(QcoMem_Calloc(sizeof(char*) * count));
    if (names == nullptr) return 0;
    tls->caCertificateNames = names;
    for (std::uint16_t i = 0; i < count; ++i) {
        char key[32] = {};
        FormatBounded(key, "%s%d", "SSLCACert", static_cast<int>(i));
        const std::string name = Setting(instance, key, "", kLongSettingChars);
        if (name.empty()) continue;
        char* copy = QcoMem_StrDup(name.c_str());
        if (copy == nullptr) {
            BrowseCfg_FreeCaCertList(tls);
            return 0;
        }
        names[tls->caCertificateCount++] = copy;
    }
    if (tls->caCertificateCount == 0) BrowseCfg_FreeCaCertList(tls);
    return tls->caCertificateCount > 0 ? 1 : 0;
}

QcoStatus BrowseCfg_GetSslSettings(QcoInstance instance, SslSettings* tls) {
    if (tls == nullptr) return QcoCode::kBadArgument;
    std::memset(tls, 0, sizeof *tls);
    GetLaunchSettingBool(instance, "SSLEnable", 0, &tls->enabled);

    const std::string relay = Setting(instance, "SSLProxyHost", "*", kLongSettingChars);
    const std::size_t colon = relay.find(':');
    FormatBounded(tls->relayHost, "%s", relay.substr(0, colon).c_str());
    tls->relayPort = kDefaultTlsRelayPort;
    if (colon != std::string::npos) tls->relayPort = static_cast<std::uint32_t>(std::atol(relay.c_str() + colon + 1));

    SettingInto(instance, "SSLCommonName", "", tls->commonName);
    char ciphers[kConfigValueChars] = {};
    GetLaunchSettingString(instance, "SSLCiphers", "", ciphers, sizeof ciphers);
    if (ciphers[0] == '\0')
        tls->cipherPolicy = SslCipherPolicy::kCommercial;  // no setting to read
    else if (::lstrcmpiA(ciphers, "COM") == 0)
        tls->cipherPolicy = SslCipherPolicy::kCommercial;
    else if (::lstrcmpiA(ciphers, "GOV") == 0)
        tls->cipherPolicy = SslCipherPolicy::kGovernment;
    else
        tls->cipherPolicy = SslCipherPolicy::kAll;
    BrowseCfg_GetCaCertList(instance, tls);
    SettingInto(instance, "SSLPolicyExtensionOID", "2.5.29.32.0", tls->policyOid);
    SettingInto(instance, "SSLClientAuthentication", "AlwaysPrompt", tls->clientAuthentication);
    SettingInto(instance, "SSLClientCertificate", "", tls->clientCertificate);
    SettingInto(instance, "AUTHUsername", "", tls->userName);
    tls->password = ProtectedSetting(instance, "AUTHPassword");
    const std::string revocation = Setting(instance, "SSLCertificateRevocationCheckPolicy",
                                           "REVOCATION_POLICY_NO_NETWORK_ACCESS", kConfigValueChars);
    tls->revocationPolicy = Ssl_ParseRevocationPolicy(revocation.c_str());
    return tls->password != nullptr ? QcoCode::kOk : QcoCode::kNoMemory;
}

// ---- The request block ----

QcoStatus NameRequest_Fill(QcoInstance instance, std::uint32_t transport, NameRequestBlock* block) {
    if (block == nullptr) return QcoCode::kBadArgument;
    std::memset(block, 0, sizeof *block);
    ProxyCfgData_Reset(&block->proxy, ProxyType::kDirect);
    block->logTable = VlmLog_GetApi();
    GetEngineExePath(block->engineExePath, sizeof block->engineExePath);
    std::int16_t value = 0;
    GetLaunchSettingShort(instance, "BrowserRetry", 3, &value);
    block->browserRetry = static_cast<std::uint16_t>(value);
    GetLaunchSettingShort(instance, "BrowserTimeout", 1000, &value);
    block->browserTimeout = static_cast<std::uint16_t>(value);

    QcoStatus status = QcoCode::kOk;
    if (transport == kTransportTcpIp) {
        std::int32_t alternate = 0;
        GetLaunchSettingInt(instance, "UseAlternateAddress", 0, &alternate);
        if (alternate > 0) block->flags |= kNameRequestUseAlternate;
        const std::string resolution = Setting(instance, "XmlAddressResolutionType", "DNS-Port", kConfigValueChars);
        block->resolution = ::lstrcmpiA(resolution.c_str(), "IPv4-Port") == 0 ? 0 : 1;

        SocksSettings socks{};
        status = BrowseCfg_GetSocksSettings(instance, &socks);
        ProxyCfgData_FromSocksSettings(&block->proxy, &socks);
        if (socks.password != nullptr) SecMem_Free(socks.password);
        if (const QcoStatus tls = BrowseCfg_GetSslSettings(instance, &block->tls); status == QcoCode::kOk) status = tls;
    }

    auto* table = static_cast<char(*)[kBrowserAddressChars]>(
        QcoMem_Calloc(sizeof(char[kBrowserAddressChars]) * kBrowserAddressCount));
    if (table == nullptr) return QcoCode::kNoMemory;
    bool hasTable = false;
    char first[kBrowserAddressChars] = {};
    BrowseCfg_GetBrowserAddress(instance, transport, kBrowserProtocolHttpOnTcp, first, table, &hasTable);
    if (hasTable) {
        block->browsers = table;
        block->firstBrowser = table[0];
    } else {
        QcoMem_Free(table);
    }
    return status;
}

void NameRequest_Free(NameRequestBlock* block) {
    if (block == nullptr) return;
    BrowseCfg_FreeCaCertList(&block->tls);
    if (block->tls.password != nullptr) SecMem_Free(block->tls.password);
    block->tls.password = nullptr;
    ProxyCfgData_Free(&block->proxy);
    QcoMem_Free(block->browsers);
    block->browsers = nullptr;
    block->firstBrowser = nullptr;
}

QcoStatus QcoEnum_ConfigureNameModule(QcoInstance instance, VlmModuleRecord* module, std::uint32_t transport,
                                      std::uint32_t /*protocol*/) {
    if (module == nullptr) return QcoCode::kBadArgument;
    auto* block = static_cast<NameRequestBlock*>(QcoMem_Calloc(sizeof(NameRequestBlock)));
    if (block == nullptr) return QcoCode::kNoMemory;
    QcoStatus status = QcoCode::kNoMemory;
    try {
        status = NameRequest_Fill(instance, transport, block);
    } catch (const std::bad_alloc&) {
        status = QcoCode::kNoMemory;
    }
    if (status == QcoCode::kOk) {
        std::uint16_t size = sizeof(NameRequestBlock);
        const std::uint32_t answer = VlmModule_CallEntry(module, NameModuleEntry::kConfigure, block, &size);
        if (RecordModuleStatus(instance, answer) != 0) status = QcoCode::kEnumerationModuleFailed;
    }
    NameRequest_Free(block);
    QcoMem_Free(block);
    return status;
}

// ---- The module itself ----

QcoStatus BrowseCfg_GetNameModulePath(QcoInstance instance, std::uint32_t kind, const char* transport,
                                      std::uint32_t /*protocol*/, char* path, std::uint32_t size) {
    if (path == nullptr || size == 0 || transport == nullptr) return QcoCode::kBadArgument;
    path[0] = '\0';
    const char* key = kind == kNameModuleResolver ? "NameResolverWeb32" : "NameEnumeratorWeb32";
    char file[kModuleFileChars] = {};
    Config_GetStringCached(instance, transport, key, "", file, sizeof file);
    // The configuration names a module of the engine folder, never a path elsewhere.
    if (file[0] == '\0' || !IsBareFileName(file)) return QcoCode::kBadArgument;
    const char* folder = QcoInst_GetEngineDir(instance);
    if (folder == nullptr) folder = "";
    const std::size_t length = std::strlen(folder);
    const char* separator = length > 0 && folder[length - 1] == '\\' ? "" : "\\";
    const std::uint32_t limit = size < kNameModulePathChars ? size : kNameModulePathChars;
    if (FormatBounded(std::span<char>(path, limit), "%s%s%s", folder, separator, file) < 0) {
        path[0] = '\0';
        return QcoCode::kBufferTooSmall;
    }
    return QcoCode::kOk;
}

QcoStatus BrowseCfg_LoadNameModule(QcoInstance instance, std::uint32_t kind, const char* transport,
                                   std::uint32_t protocol, VlmModuleRecord* module) {
    if (module == nullptr) return QcoCode::kBadArgument;
    char path[kNameModulePathChars] = {};
    if (const QcoStatus status = BrowseCfg_GetNameModulePath(instance, kind, transport, protocol, path, sizeof path);
        status != QcoCode::kOk)
        return status;
    // The module finds its own libraries in the engine folder. The current folder is the process's: controls on
    // other threads load their modules under the same lock, so that each one restores what it found.
    const char* folder = QcoInst_GetEngineDir(instance);
    QcoStatus loaded = VlmModuleCode::kOk;
    {
        const SrwExclusiveHold lock(g_folderChangeLock);
        char previous[MAX_PATH + 1] = {};
        const DWORD kept = ::GetCurrentDirectoryA(sizeof previous, previous);
        if (folder != nullptr && folder[0] != '\0') ::SetCurrentDirectoryA(folder);
        loaded = VlmModule_Load(path, module);
        if (kept > 0 && kept < sizeof previous) ::SetCurrentDirectoryA(previous);
    }
    return loaded == VlmModuleCode::kOk ? QcoCode::kOk : QcoCode::kModuleLoadFailed;
}

QcoStatus BrowseCfg_QueryNameModule(QcoInstance instance, VlmModuleRecord* module) {
    if (module == nullptr) return QcoCode::kBadArgument;
    std::uint16_t size = 4;
    const std::uint32_t answer = VlmModule_CallEntry(module, NameModuleEntry::kEndOfUse, nullptr, &size);
    return RecordModuleStatus(instance, answer) == 0 ? QcoCode::kOk : QcoCode::kModuleUnloadFailed;
}

QcoStatus BrowseCfg_UnloadNameModule(QcoInstance instance, VlmModuleRecord* module) {
    if (module == nullptr) return QcoCode::kBadArgument;
    const QcoStatus status = VlmModule_Unload(module);
    return RecordModuleStatus(instance, status) == 0 ? QcoCode::kOk : QcoCode::kModuleUnloadFailed;
}
