// The TLS layer's configuration, the session facts of an established socket and the server's certificate files.
#include <objbase.h>
#include <shlobj.h>

#include <cstring>
#include <span>
#include <string>

#include "Lib/Client/SslAsock/CallsUp.h"
#include "Lib/Client/SslAsock/SslASock_Core.h"
#include "runtime/Format.h"
#include "runtime/Owners.h"
#include "runtime/net/NetSettingsRecords.h"
#include "runtime/net/NetStub.h"
#include "runtime/net/NetText.h"

namespace {

constexpr std::size_t kCaTextMax = 65535;  // the longest session host CA text that the kit is given
constexpr std::size_t kTraceLine = 500;

void CopyText(std::span<char> out, const char* text) {
    if (out.empty()) return;
    std::size_t length = text == nullptr ? 0 : ::strnlen(text, out.size() - 1);
    if (length != 0) std::memcpy(out.data(), text, length);
    out[length] = '\0';
}

bool IsIpv4Literal(const char* text) {
    int dots = 0;
    for (const char* at = text; *at != '\0'; ++at) {
        if (*at == '.') {
            ++dots;
        } else if (*at < '0' || *at > '9') {
            return false;
        }
    }
    return dots == 3;
}

const char* CipherText(std::uint32_t policy) {
    static constexpr const char* kTexts[] = {"COM", "GOV", "ALL"};
    return policy < 3 ? kTexts[policy] : nullptr;
}

void WriteDebugLine(const char* text) {
    DWORD kept = ::GetLastError();  // the debugger output overwrites the last error
    ::OutputDebugStringA(text);
    ::SetLastError(kept);
}

void RegisterTracing(JckTracingFunction function) {
    if (setTracingFunction(function) != JckCode::kOk) WriteDebugLine("setTracingFunction: Can't initilize\n");
    if (setTracingLevel(3) != JckCode::kOk) WriteDebugLine("setTracingLevel: Can't set tracing level\n");
}

}  // namespace

SslLayerState& SslState() {
    static SslLayerState state;
    return state;
}

const char* SslRelayHost() {
    SslLayerState& state = SslState();
    if (state.relayHost[0] == '\0') CopyText(state.relayHost, "*");
    return state.relayHost;
}

bool SslSameDomain(const char* relayHost, const char* text) {
    if (text == nullptr || text[0] == '\0' || !Net_IsHostNameText(text)) return false;
    const char* relayDot = std::strchr(relayHost, '.');
    const char* textDot = std::strchr(text, '.');
    if (relayDot == nullptr || relayDot[1] == '\0' || textDot == nullptr) return false;
    return ::lstrcmpiA(relayDot, textDot) == 0;
}

void Ssl_TracingFunction(const char* text) {
    char line[kTraceLine];
    FormatBounded(line, "CRYPTOSDK: %s", text == nullptr ? "" : text);
    NetStub_TraceWrite("QEL_ENG", __FILE__, __LINE__, __func__, "%s", line);
}

JckStatus _SslASock_EnsureStarted(std::uint32_t timeoutMs, std::uint32_t complianceMode) {
    SslLayerState& state = SslState();
    state.timeoutMs = timeoutMs < kSslMinimumTimeoutMs ? kSslMinimumTimeoutMs : timeoutMs;
    if (state.started != 0) return JckCode::kOk;
    if (JckStatus status = SealkitInitialize(complianceMode); status != JckCode::kOk) {
        if (state.policy != nullptr) {
            SSLPDestroy(state.policy);
            state.policy = nullptr;
        }
        return status;
    }
    const char* caText = _Kpx_GetQvdCaCert();
    if (caText != nullptr && caText[0] != '\0') {
        static constexpr char kBegin[] = "-----BEGIN CERTIFICATE-----\n";
        static constexpr char kEnd[] = "\n-----END CERTIFICATE-----\n";
        std::size_t length = ::strnlen(caText, kCaTextMax);
        std::string pem;
        pem.reserve(sizeof(kBegin) + length + sizeof(kEnd));
        pem.append(kBegin).append(caText, length).append(kEnd);
        JSDKProvideSingleCA(pem.c_str(), 0);
    }
    JCKFeatureCtrl(JckFeature::kDiagnostics, 1);
    state.policy = SSLPCreate();
    if (state.policy == nullptr) return SslStatus::kBufferFull;
    SSLPSetCommonName(state.policy, state.commonName);
    SSLPSetRevocationPolicy(state.policy, JckRevocation::kCacheOnly);
    state.started = 1;
    return JckCode::kOk;
}

std::uint32_t SslASock_SetConfig(const SslSettings* settings, const char* /*path*/, std::uint32_t timeoutMs) {
    if (settings == nullptr) return SslConfigCode::kKitBase + SslStatus::kBadArgument;
    SslLayerState& state = SslState();
    state.enabled = settings->enabled;
    RegisterTracing(Ssl_TracingFunction);
    auto relayPort = static_cast<std::uint16_t>(settings->relayPort);
    if (settings->enabled == 0) {
        CopyText(state.relayHost, "PLAINTEXT");
        state.relayPort = relayPort != 0 ? relayPort : kSslDefaultRelayPort;
        state.forced = 1;
        if (SslASock_IsTlsInUse() != 0) SslASock_SetCommonName(state.relayHost);
        return 0;
    }
    CopyText(state.clientAuth.clientAuthentication, settings->clientAuthentication);
    CopyText(state.clientAuth.clientCertificate, settings->clientCertificate);
    if (JckStatus status = _SslASock_EnsureStarted(timeoutMs, settings->complianceMode); status != JckCode::kOk) {
        return SslConfigCode::kKitBase + status;
    }
    if (settings->cipherPolicy > SslCipherPolicy::kAll) return SslConfigCode::kBadCipherPolicy;
    if (std::uint32_t status = SslASock_SetCipherPolicy(settings->cipherPolicy); status != 0) {
        return SslConfigCode::kKitBase + status;
    }
    if (JckStatus status = SSLPSetPolicyOID(state.policy, settings->policyOid); status != JckCode::kOk) {
        return SslConfigCode::kKitBase + status;
    }
    if (JckStatus status = SSLPSetSslProtocolVersion(state.policy, settings->protocolVersions);
        status != JckCode::kOk) {
        return SslConfigCode::kKitBase + status;
    }
    Udt_SetProtocolVersion(settings->protocolVersions);
    if (JckStatus status = SSLPSetRevocationPolicy(state.policy, settings->revocationPolicy); status != JckCode::kOk) {
        return SslConfigCode::kKitBase + status;
    }
    const char* relayHost = settings->relayHost;
    if (!Net_IsHostNameText(relayHost) && std::strcmp(relayHost, "*") != 0) return SslConfigCode::kBadRelayHost;
    CopyText(state.relayHost, relayHost[0] != '\0' ? relayHost : "*");
    state.relayPort = relayPort != 0 ? relayPort : kSslDefaultRelayPort;
    state.forced = 1;
    if (SslASock_IsTlsInUse() != 0) {
        SslASock_SetCommonName(state.relayHost);
        if (SslSameDomain(settings->relayHost, settings->commonName)) SslASock_SetCommonName(settings->commonName);
        if (state.commonName[0] == '\0') return SslConfigCode::kNoCommonName;
    }
    return 0;
}

std::uint32_t SslASock_IsTlsInUse() {
    const SslLayerState& state = SslState();
    bool on = state.enabled != 0 || NetStub_IsSecureTransportForced() != 0;
    return on && std::strcmp(SslRelayHost(), "*") != 0 ? 1 : 0;
}

void SslASock_SetRelayHost(const char* host, std::uint16_t port, std::uint32_t forced) {
    SslLayerState& state = SslState();
    if (state.forced != 0 && forced == 0 && std::strcmp(SslRelayHost(), "*") != 0) return;
    if (host != nullptr && std::strcmp(host, "#") == 0) {
        state.directHandshake = 1;
    } else {
        CopyText(state.relayHost, host != nullptr && host[0] != '\0' ? host : "*");
    }
    state.forced = forced;
    state.relayPort = port != 0 ? port : kSslDefaultRelayPort;
    if (SslASock_IsTlsInUse() != 0) SslASock_SetCommonName(state.relayHost);
}

const char* SslASock_GetRelayAddress(const char** host, std::uint16_t* port) {
    const SslLayerState& state = SslState();
    const char* relay = state.relayHost[0] != '\0' ? state.relayHost : nullptr;
    if (host != nullptr) *host = relay;
    if (port != nullptr) *port = state.relayPort;
    return relay;
}

std::uint32_t SslASock_GetDirectHandshakeFlag() { return SslState().directHandshake; }

std::uint32_t SslASock_SetCommonName(const char* commonName) {
    SslLayerState& state = SslState();
    const char* text = commonName != nullptr ? commonName : "";
    std::uint32_t result = IsIpv4Literal(text) || std::strchr(text, '.') == nullptr ? 8 : 0;
    CopyText(state.commonName, text);
    Udt_SetCommonName(state.commonName);
    if (state.started != 0) SSLPSetCommonName(state.policy, state.commonName);
    return result;
}

const char* SslASock_GetCommonName() {
    const SslLayerState& state = SslState();
    return state.commonName[0] != '\0' ? state.commonName : nullptr;
}

std::uint32_t SslASock_SetCipherPolicy(std::uint32_t policy) {
    SslLayerState& state = SslState();
    const char* text = CipherText(policy);
    if (text == nullptr) return 8;
    if (JckStatus status = SSLPSetCipherSuites(state.policy, text); status != JckCode::kOk) return status;
    state.cipherPolicy = policy;
    state.cipherText = text;
    return 0;
}

std::uint32_t SslASock_SetPolicyOID(const char* oid) { return SSLPSetPolicyOID(SslState().policy, oid); }

std::uint32_t SslASock_SetProtocolVersion(std::uint32_t mask) {
    const SslLayerState& state = SslState();
    return state.started != 0 ? SSLPSetSslProtocolVersion(state.policy, mask) : 0;
}

std::uint32_t SslASock_SetRevocationPolicy(std::uint32_t policy) {
    return SSLPSetRevocationPolicy(SslState().policy, policy);
}

void SslASock_CacheOriginalSSLGatewayInfo() {
    SslLayerState& state = SslState();
    if (state.relayHost[0] == '\0') return;
    std::memcpy(state.cachedRelayHost, state.relayHost, sizeof(state.cachedRelayHost));
    state.cachedRelayPort = state.relayPort;
    state.cachedForced = state.forced;
}

std::uint32_t SslASock_GetCachedSSLGatewayInfo(char* buffer, std::uint16_t size, std::uint16_t* port,
                                               std::uint32_t* forced) {
    const SslLayerState& state = SslState();
    if (buffer == nullptr) return 0;
    if (size < kSslRelayHostText) {
        std::memset(buffer, 0, size);
        return 0;
    }
    if (state.cachedRelayHost[0] == '\0') return 0;
    std::memcpy(buffer, state.cachedRelayHost, kSslRelayHostText);
    if (port != nullptr) *port = state.cachedRelayPort;
    if (forced != nullptr) *forced = state.cachedForced;
    return 1;
}

// Session facts.

namespace {

void CopyFact(std::span<char> out, const char* text) { CopyText(out, text != nullptr ? text : "Unknown"); }

// A TLS record of the kit, null for any other handle.
SslSocketRecord* KitRecord(SOCKET socket) {
    SslSocketRecord* record = SslFindRecord(socket);
    return record != nullptr && record->context != nullptr ? record : nullptr;
}

}  // namespace

std::uint16_t SslASock_GetBitStrength(SOCKET socket) {
    SslLayerState& state = SslState();
    SslSocketRecord* record = KitRecord(socket);
    std::uint16_t value = record != nullptr ? getSessionBitStrength(record->context) : 0;
    if (record != nullptr) record->bitStrength = value;
    state.lastBitStrength = value;
    return value;
}

std::uint16_t SslASock_GetPacketOverhead(SOCKET socket) {
    SslLayerState& state = SslState();
    SslSocketRecord* record = KitRecord(socket);
    std::uint16_t value = record != nullptr ? getSessionByteOverhead(record->context) : 0;
    if (record != nullptr) record->byteOverhead = value;
    state.lastOverhead = value;
    return value;
}

const char* SslASock_GetComplianceMode(SOCKET socket) {
    SslLayerState& state = SslState();
    if (KitRecord(socket) != nullptr) {
        CopyFact(state.lastComplianceMode, getJCKComplianceModeString());
    } else {
        CopyText(state.lastComplianceMode, "");
    }
    return state.lastComplianceMode;
}

const char* SslASock_GetProtocolVersion(SOCKET socket) {
    SslLayerState& state = SslState();
    SslSocketRecord* record = KitRecord(socket);
    if (record == nullptr) {
        CopyText(state.lastProtocolVersion, "");
        return state.lastProtocolVersion;
    }
    CopyFact(record->protocolVersionName, getConnectionInfoProtocolVersion(record->context));
    CopyText(state.lastProtocolVersion, record->protocolVersionName);
    return record->protocolVersionName;
}

const char* SslASock_GetCipherSuite(SOCKET socket) {
    SslLayerState& state = SslState();
    SslSocketRecord* record = KitRecord(socket);
    if (record == nullptr) {
        CopyText(state.lastCipherSuite, "");
        return state.lastCipherSuite;
    }
    CopyFact(record->cipherSuiteName, getConnectionInfoCipherSuite(record->context));
    CopyText(state.lastCipherSuite, record->cipherSuiteName);
    return record->cipherSuiteName;
}

const char* SslASock_GetNegotiatedCipherSuite() { return SslState().lastCipherSuite; }
const char* SslASock_GetNegotiatedProtocolVersion() { return SslState().lastProtocolVersion; }
const char* SslASock_GetLastComplianceMode() { return SslState().lastComplianceMode; }
std::uint16_t SslASock_GetLastBitStrength() { return SslState().lastBitStrength; }
std::uint16_t SslASock_GetLastPacketOverhead() { return SslState().lastOverhead; }

std::uint32_t SslASock_GetPeerCertificateCount(SOCKET socket) {
    SslSocketRecord* record = KitRecord(socket);
    return record != nullptr ? getPeerCertificateCount(record->context) : 0;
}

void SslASock_StoreConnectionInfoProperties(SOCKET socket) {
    SslASock_GetBitStrength(socket);
    SslASock_GetPacketOverhead(socket);
    SslASock_GetComplianceMode(socket);
    SslASock_GetProtocolVersion(socket);
    SslASock_GetCipherSuite(socket);
    SslASock_SaveServerCertificate(socket);
    SslASock_SaveServerCertificateStore(socket);
}

// Certificate files.

namespace {

// A new file name under the local application-data folder's "Velmora" folder; false when none can be made.
bool NewCertificatePath(std::span<wchar_t> out, const wchar_t* extension) {
    out[0] = L'\0';
    wchar_t folder[MAX_PATH] = {};
    if (::SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder) != S_OK) return false;
    GUID id{};
    if (::CoCreateGuid(&id) != S_OK) return false;
    int length =
        FormatBoundedW(out, L"%ls\\Velmora\\%08lX-%04hX-%04hX-%02hhX%02hhX-%02hhX%02hhX%02hhX%02hhX%02hhX%02hhX%ls",
                       folder, id.Data1, id.Data2, id.Data3, id.Data4[0], id.Data4[1], id.Data4[2], id.Data4[3],
                       id.Data4[4], id.Data4[5], id.Data4[6], id.Data4[7], extension);
    if (length < 0 || static_cast<std::size_t>(length) >= out.size()) {
        out[0] = L'\0';
        return false;
    }
    return true;
}

UniqueFile CreateCertificateFile(const wchar_t* path) {
    return UniqueFile(::CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

}  // namespace

void SslASock_SaveServerCertificate(SOCKET socket) {
    SslLayerState& state = SslState();
    state.certificatePath[0] = L'\0';
    state.certificateSize = 0;
    SslSocketRecord* record = KitRecord(socket);
    if (record == nullptr || getPeerCertificateCount(record->context) == 0) return;
    std::uint64_t length = 0;
    const std::uint8_t* bytes = getPeerCertificateByIndex(record->context, 0, &length);
    if (bytes == nullptr || length == 0 || length > MAXDWORD) return;
    if (!NewCertificatePath(state.certificatePath, L".cert")) return;
    UniqueFile file = CreateCertificateFile(state.certificatePath);
    DWORD written = 0;
    if (!file || ::WriteFile(file.Get(), bytes, static_cast<DWORD>(length), &written, nullptr) == FALSE ||
        written != length) {
        state.certificatePath[0] = L'\0';
        return;
    }
    state.certificateSize = written;
}

void SslASock_SaveServerCertificateStore(SOCKET socket) {
    SslLayerState& state = SslState();
    state.certificateStorePath[0] = L'\0';
    SslSocketRecord* record = KitRecord(socket);
    if (record == nullptr) return;
    std::uint32_t count = getPeerCertificateCount(record->context);
    if (count == 0) return;
    HCERTSTORE store = ::CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    if (store == nullptr) return;
    for (std::uint32_t index = 0; index < count; ++index) {
        std::uint64_t length = 0;
        const std::uint8_t* bytes = getPeerCertificateByIndex(record->context, index, &length);
        if (bytes == nullptr || length == 0 || length > MAXDWORD) continue;
        ::CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, bytes,
                                           static_cast<DWORD>(length), CERT_STORE_ADD_USE_EXISTING, nullptr);
    }
    bool saved = false;
    if (NewCertificatePath(state.certificateStorePath, L".sto")) {
        UniqueFile file = CreateCertificateFile(state.certificateStorePath);
        saved = file && ::CertSaveStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, CERT_STORE_SAVE_AS_STORE,
                                        CERT_STORE_SAVE_TO_FILE, file.Get(), 0) != FALSE;
    }
    if (!saved) state.certificateStorePath[0] = L'\0';
    ::CertCloseStore(store, 0);
}

const wchar_t* SslASock_GetCertificateFilePath() { return SslState().certificatePath; }
const wchar_t* SslASock_GetCertificateStoreFilePath() { return SslState().certificateStorePath; }
std::uint32_t SslASock_GetCertificateFileSize() { return SslState().certificateSize; }
