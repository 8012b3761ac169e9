// The TLS layer's configuration, the session facts of an established socket and the server's certificate files.
#include <objbase.h>
#include <shlobj.h>

#include <cstdlib>
#include <cstring>
#include <span>

#include "Lib/Client/SslAsock/CallsUp.h"
#include "Lib/Client/SslAsock/SslASock_Core.h"
#include "runtime/Format.h"
#include "runtime/Owners.h"
#include "runtime/net/NetSettingsRecords.h"
#include "runtime/net/NetStub.h"
#include "runtime/net/NetText.h"

namespace {

// Holds the process-wide settings of the TLS layer, passes them to the crypto kit's policy,
// reports the facts of an established TLS socket and writes the server's certificates to files.
// Its functions share the single SslLayerState behind SslState(); helpers whose names end in
// Locked expect the caller to hold its lock. SslASock_SetConfig starts the kit first, because the
// policy that takes the cipher, protocol and revocation settings exists only after that, and sets
// relay and common name last. SslASock_StoreConnectionInfoProperties gathers a socket's facts and
// files in one go for the readers that take no socket.
constexpr std::size_t kCaTextMax = 65535;  // the longest session host CA text that the kit is given
constexpr std::size_t kTraceLine = 500;

// Cuts the text to fit and terminates it: a span of 4 given "PLAIN" ends up with "PLA". Null
// counts as empty text. The source must not overlap `out`, since memcpy does the copying.
void CopyText(std::span<char> out, const char* text) {
    if (out.empty()) return;
    std::size_t length = text == nullptr ? 0 : ::strnlen(text, out.size() - 1);
    if (length != 0) std::memcpy(out.data(), text, length);
    out[length] = '\0';
}

// Tests the shape only, digits and exactly three dots, without checking the range of the numbers.
// Empty text has no dots and gives false.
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
    // The policy number is the index, 0 to 2, so this order must stay in step with the
    // SslCipherPolicy values. A larger number gives null, which SslASock_SetCipherPolicy turns
    // into an error.
    static constexpr const char* kTexts[] = {"COM", "GOV", "ALL"};
    return policy < 3 ? kTexts[policy] : nullptr;
}

void WriteDebugLine(const char* text) {
    DWORD kept = ::GetLastError();  // the debugger output overwrites the last error
    ::OutputDebugStringA(text);
    ::SetLastError(kept);
}

// A failure here is only written to the debugger; the configuration goes on without tracing.
void RegisterTracing(JckTracingFunction function) {
    if (setTracingFunction(function) != JckCode::kOk) WriteDebugLine("setTracingFunction: Can't initilize\n");
    if (setTracingLevel(3) != JckCode::kOk) WriteDebugLine("setTracingLevel: Can't set tracing level\n");
}

}  // namespace

SslLayerState& SslState() {
    // Built on the first call, and by one thread only, so it is ready however early another part
    // of the program asks for it.
    static SslLayerState state;
    return state;
}

namespace {

// The relay host as it is read: "*" when none is set. Under the settings lock.
const char* RelayHostLocked(SslLayerState& state) {
    // This read can also store the "*", so even a plain question about the relay changes the state
    // and needs the lock.
    if (state.relayHost[0] == '\0') CopyText(state.relayHost, "*");
    return state.relayHost;
}

// Takes both a switch, the own setting or a forced secure transport, and a relay other than "*".
// The text "PLAINTEXT" that a disabled configuration stores counts as a relay here.
bool TlsInUseLocked(SslLayerState& state) {
    bool on = state.enabled.load() != 0 || NetStub_IsSecureTransportForced() != 0;
    return on && std::strcmp(RelayHostLocked(state), "*") != 0;
}

// The result 8 marks a name that is an IPv4 literal or has no dot, but the name is stored and
// passed on all the same: "gw" gives 8 and "gw.corp" gives 0, and both become the common name.
std::uint32_t SetCommonNameLocked(SslLayerState& state, const char* commonName) {
    const char* text = commonName != nullptr ? commonName : "";
    std::uint32_t result = IsIpv4Literal(text) || std::strchr(text, '.') == nullptr ? 8 : 0;
    CopyText(state.commonName, text);
    Udt_SetCommonName(state.commonName);
    // Before the start there is no policy to tell; _SslASock_EnsureStarted hands over the stored
    // name when it creates one.
    if (state.started != 0) SSLPSetCommonName(state.policy, state.commonName);
    return result;
}

// Sets the relay as a setting of the configuration (or of a direct-path attempt, when `directPath` is set).
void SetRelayLocked(SslLayerState& state, const char* host, std::uint16_t port, std::uint32_t forced, bool directPath) {
    // An unforced call cannot replace a forced relay, and then its port is dropped as well. While
    // the relay is still "*" the call goes through.
    if (state.forced != 0 && forced == 0 && std::strcmp(RelayHostLocked(state), "*") != 0) return;
    // "#" is no host name: it asks for the direct handshake and keeps the current relay host,
    // while the forced mark and the port below still change.
    if (host != nullptr && std::strcmp(host, "#") == 0) {
        state.directHandshake = 1;
    } else {
        CopyText(state.relayHost, host != nullptr && host[0] != '\0' ? host : "*");
        state.directPathRelay = directPath ? 1 : 0;
    }
    state.forced = forced;
    state.relayPort = port != 0 ? port : kSslDefaultRelayPort;
    // With TLS in use the common name follows the relay, so a caller that wants another name has
    // to set it after this.
    if (TlsInUseLocked(state)) SetCommonNameLocked(state, state.relayHost);
}

}  // namespace

SslRelayView SslRelaySnapshot() {
    SslLayerState& state = SslState();
    SslRelayView view{};
    const CriticalSectionLock hold(state.lock);
    // Host, port and handshake flag are copied under one lock, so they belong to the same setting.
    CopyText(view.host, RelayHostLocked(state));
    view.port = state.relayPort;
    view.directHandshake = state.directHandshake;
    return view;
}

// Compares everything from the first dot on, ignoring case: "gw.corp.test" and "tls.corp.test"
// share ".corp.test", but "a.tls.corp.test" does not match them. A relay without a dot, or with
// nothing after it, has no domain and gives false.
bool SslSameDomain(const char* relayHost, const char* text) {
    if (text == nullptr || text[0] == '\0' || !Net_IsHostNameText(text)) return false;
    const char* relayDot = std::strchr(relayHost, '.');
    const char* textDot = std::strchr(text, '.');
    if (relayDot == nullptr || relayDot[1] == '\0' || textDot == nullptr) return false;
    return ::lstrcmpiA(relayDot, textDot) == 0;
}

void Ssl_TracingFunction(const char* text) {
    char line[kTraceLine];
    // The kit's text goes in as an argument and not as the format, so percent signs in it are
    // printed as they stand.
    FormatBounded(line, "CRYPTOSDK: %s", text == nullptr ? "" : text);
    NetStub_TraceWrite("QEL_ENG", __FILE__, __LINE__, __func__, "%s", line);
}

namespace {

// Hands the session host CA of the direct path to the kit, wrapped in the certificate's begin and end lines.
void ProvideSessionHostCa() {
    const char* caText = _Kpx_GetQvdCaCert();
    if (caText == nullptr || caText[0] == '\0') return;
    static constexpr char kBegin[] = "-----BEGIN CERTIFICATE-----\n";
    static constexpr char kEnd[] = "\n-----END CERTIFICATE-----\n";
    // The source is the bare certificate body; anything beyond kCaTextMax characters is cut off.
    const std::size_t length = ::strnlen(caText, kCaTextMax);
    // The begin line counts without its terminator and the end line with it, which closes the
    // whole text: a body of 1000 characters takes 28 + 1000 + 28 = 1056 bytes.
    const std::size_t size = sizeof(kBegin) - 1 + length + sizeof(kEnd);
    auto* pem = static_cast<char*>(std::malloc(size));
    if (pem == nullptr) return;  // the start goes on without it, as it does when the kit refuses the text
    std::memcpy(pem, kBegin, sizeof(kBegin) - 1);
    std::memcpy(pem + sizeof(kBegin) - 1, caText, length);
    std::memcpy(pem + sizeof(kBegin) - 1 + length, kEnd, sizeof(kEnd));
    JSDKProvideSingleCA(pem, 0);
    std::free(pem);
}

}  // namespace

// The first successful call starts the kit. Later calls only change the timeout, and their
// compliance mode has no effect. After a failure `started` is still 0, so the next call tries the
// whole start again.
JckStatus _SslASock_EnsureStarted(std::uint32_t timeoutMs, std::uint32_t complianceMode) {
    SslLayerState& state = SslState();
    // Set before the check for an earlier start, so each call renews the timeout; values below the
    // minimum are raised to it.
    state.timeoutMs = timeoutMs < kSslMinimumTimeoutMs ? kSslMinimumTimeoutMs : timeoutMs;
    // SslASock_SetConfig already holds this lock when it calls here, so the lock must let the same
    // thread enter again.
    const CriticalSectionLock hold(state.lock);
    if (state.started != 0) return JckCode::kOk;
    if (JckStatus status = SealkitInitialize(complianceMode); status != JckCode::kOk) {
        if (state.policy != nullptr) {
            SSLPDestroy(state.policy);
            state.policy = nullptr;
        }
        return status;
    }
    // Runs only during a start, after the kit is initialized and before the policy exists. A CA
    // text that turns up after a successful start is not picked up here.
    ProvideSessionHostCa();
    JCKFeatureCtrl(JckFeature::kDiagnostics, 1);
    state.policy = SSLPCreate();
    if (state.policy == nullptr) return SslStatus::kBufferFull;
    // Passes on a common name that was set before the policy existed.
    SSLPSetCommonName(state.policy, state.commonName);
    SSLPSetRevocationPolicy(state.policy, JckRevocation::kCacheOnly);
    // Set only once the policy exists, because SetCommonNameLocked and SslASock_SetProtocolVersion
    // take it as proof that they may use the policy.
    state.started = 1;
    return JckCode::kOk;
}

// Returns 0, one of the layer's own codes, or kKitBase plus the kit's status. Settings take effect
// step by step and are not rolled back: a bad relay host, for example, is reported after the new
// cipher and protocol settings are in place, with the old relay kept.
static std::uint32_t SslASock_SetConfigUnguarded(const SslSettings* settings, const char* /*path*/,
                                                 std::uint32_t timeoutMs) {
    if (settings == nullptr) return SslConfigCode::kKitBase + SslStatus::kBadArgument;
    SslLayerState& state = SslState();
    // One configuration at a time, whole: a connect on another thread copies the settings before or after it.
    const CriticalSectionLock hold(state.lock);
    // Stored first because TlsInUseLocked reads it further down, on both paths.
    state.enabled = settings->enabled;
    RegisterTracing(Ssl_TracingFunction);
    auto relayPort = static_cast<std::uint16_t>(settings->relayPort);
    // A disabled configuration never starts the kit. It still counts as forced, so a later
    // unforced relay call cannot replace it.
    if (settings->enabled == 0) {
        CopyText(state.relayHost, "PLAINTEXT");
        state.directPathRelay = 0;
        state.relayPort = relayPort != 0 ? relayPort : kSslDefaultRelayPort;
        state.forced = 1;
        // With `enabled` at 0 this holds only when the secure transport is forced from outside.
        if (TlsInUseLocked(state)) SetCommonNameLocked(state, state.relayHost);
        return 0;
    }
    CopyText(state.clientAuth.clientAuthentication, settings->clientAuthentication);
    CopyText(state.clientAuth.clientCertificate, settings->clientCertificate);
    if (JckStatus status = _SslASock_EnsureStarted(timeoutMs, settings->complianceMode); status != JckCode::kOk) {
        return SslConfigCode::kKitBase + status;
    }
    // Checked after the start, so an unknown policy is refused with the kit already running.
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
    // Udt gets the same protocol mask, but only after the kit's policy has accepted it.
    Udt_SetProtocolVersion(settings->protocolVersions);
    if (JckStatus status = SSLPSetRevocationPolicy(state.policy, settings->revocationPolicy); status != JckCode::kOk) {
        return SslConfigCode::kKitBase + status;
    }
    const char* relayHost = settings->relayHost;
    if (!Net_IsHostNameText(relayHost) && std::strcmp(relayHost, "*") != 0) return SslConfigCode::kBadRelayHost;
    // An empty relay host is stored as "*", which means that no relay is set and keeps TLS out of
    // use.
    CopyText(state.relayHost, relayHost[0] != '\0' ? relayHost : "*");
    state.directPathRelay = 0;
    state.relayPort = relayPort != 0 ? relayPort : kSslDefaultRelayPort;
    state.forced = 1;
    if (TlsInUseLocked(state)) {
        SetCommonNameLocked(state, state.relayHost);
        // The relay's own name goes in first, and the configured name replaces it only within the
        // same domain: relay "gw.corp.test" accepts "tls.corp.test", while "tls.other.test" is
        // ignored and the relay's name stays.
        if (SslSameDomain(settings->relayHost, settings->commonName)) SetCommonNameLocked(state, settings->commonName);
        if (state.commonName[0] == '\0') return SslConfigCode::kNoCommonName;
    }
    return 0;
}

std::uint32_t SslASock_SetConfig(const SslSettings* settings, const char* path, std::uint32_t timeoutMs) {
    return SslGuardEntry<std::uint32_t>(SslConfigCode::kKitBase + JckCode::kNoMemory,
                                        [&] { return SslASock_SetConfigUnguarded(settings, path, timeoutMs); });
}

std::uint32_t SslASock_IsTlsInUse() {
    SslLayerState& state = SslState();
    const CriticalSectionLock hold(state.lock);
    return TlsInUseLocked(state) ? 1 : 0;
}

void SslASock_SetRelayHost(const char* host, std::uint16_t port, std::uint32_t forced) {
    SslLayerState& state = SslState();
    const CriticalSectionLock hold(state.lock);
    SetRelayLocked(state, host, port, forced, false);
}

void SslASock_SetRelayHostKeepingCommonName(const char* host, std::uint16_t port, std::uint32_t forced) {
    SslLayerState& state = SslState();
    const CriticalSectionLock hold(state.lock);
    char commonName[kSslRelayHostText];
    // Saved first because SetRelayLocked may overwrite the common name with the relay host. It has
    // to be a separate copy, as SetCommonNameLocked copies its argument into that same field.
    std::memcpy(commonName, state.commonName, sizeof(commonName));
    SetRelayLocked(state, host, port, forced, false);
    SetCommonNameLocked(state, commonName);
}

void SslASock_SetDirectPathRelayHost(const char* host, std::uint16_t port) {
    SslLayerState& state = SslState();
    const CriticalSectionLock hold(state.lock);
    // Passing 1 for `forced` lets the attempt replace even a forced relay. The last argument marks
    // the relay as a direct-path one, which SslASock_CacheOriginalSSLGatewayInfo checks before it
    // saves.
    SetRelayLocked(state, host, port, 1, true);
}

// Hands out a pointer into the shared state, whose text changes with the next relay setting;
// SslASock_CopyRelayAddress gives a copy that stays. The result is null only while the stored text
// is empty, and an unset relay may also read "*".
const char* SslASock_GetRelayAddress(const char** host, std::uint16_t* port) {
    SslLayerState& state = SslState();
    const CriticalSectionLock hold(state.lock);
    const char* relay = state.relayHost[0] != '\0' ? state.relayHost : nullptr;
    if (host != nullptr) *host = relay;
    if (port != nullptr) *port = state.relayPort;
    return relay;
}

// The answer tells whether a relay text is stored, not whether it fitted: a short buffer gets a
// cut but terminated text. Either output may be null.
std::uint32_t SslASock_CopyRelayAddress(char* host, std::size_t size, std::uint16_t* port) {
    SslLayerState& state = SslState();
    const CriticalSectionLock hold(state.lock);
    if (host != nullptr && size != 0) CopyText(std::span<char>(host, size), state.relayHost);
    if (port != nullptr) *port = state.relayPort;
    return state.relayHost[0] != '\0' ? 1 : 0;
}

std::uint32_t SslASock_GetDirectHandshakeFlag() {
    SslLayerState& state = SslState();
    const CriticalSectionLock hold(state.lock);
    return state.directHandshake;
}

std::uint32_t SslASock_SetCommonName(const char* commonName) {
    SslLayerState& state = SslState();
    const CriticalSectionLock hold(state.lock);
    return SetCommonNameLocked(state, commonName);
}

// The pointer leads into the shared state, so the text changes with the next common name;
// SslASock_CopyCommonName gives a lasting copy.
const char* SslASock_GetCommonName() {
    SslLayerState& state = SslState();
    const CriticalSectionLock hold(state.lock);
    return state.commonName[0] != '\0' ? state.commonName : nullptr;
}

std::uint32_t SslASock_CopyCommonName(char* buffer, std::size_t size) {
    SslLayerState& state = SslState();
    const CriticalSectionLock hold(state.lock);
    if (buffer != nullptr && size != 0) CopyText(std::span<char>(buffer, size), state.commonName);
    return state.commonName[0] != '\0' ? 1 : 0;
}

// Needs a started kit, since the text goes straight to the policy. An unknown number gives 8 and
// changes nothing.
std::uint32_t SslASock_SetCipherPolicy(std::uint32_t policy) {
    SslLayerState& state = SslState();
    const char* text = CipherText(policy);
    if (text == nullptr) return 8;
    const CriticalSectionLock hold(state.lock);
    if (JckStatus status = SSLPSetCipherSuites(state.policy, text); status != JckCode::kOk) return status;
    // Recorded only after the kit has accepted the suites, so number and text describe what the
    // policy uses.
    state.cipherPolicy = policy;
    state.cipherText = text;
    return 0;
}

std::uint32_t SslASock_SetPolicyOID(const char* oid) {
    SslLayerState& state = SslState();
    const CriticalSectionLock hold(state.lock);
    return SSLPSetPolicyOID(state.policy, oid);
}

std::uint32_t SslASock_SetProtocolVersion(std::uint32_t mask) {
    SslLayerState& state = SslState();
    const CriticalSectionLock hold(state.lock);
    // Before the start the mask is not kept: the call answers 0, and the kit gets the mask that
    // SslASock_SetConfig passes.
    return state.started != 0 ? SSLPSetSslProtocolVersion(state.policy, mask) : 0;
}

std::uint32_t SslASock_SetRevocationPolicy(std::uint32_t policy) {
    SslLayerState& state = SslState();
    const CriticalSectionLock hold(state.lock);
    // Replaces the cache-only policy that _SslASock_EnsureStarted sets at first.
    return SSLPSetRevocationPolicy(state.policy, policy);
}

void SslASock_CacheOriginalSSLGatewayInfo() {
    SslLayerState& state = SslState();
    const CriticalSectionLock hold(state.lock);
    if (state.relayHost[0] == '\0') return;
    // Another session's direct-path attempt has the relay now: the saved copy already holds the one it replaced, and
    // saving its session host would make every restore go there.
    if (state.directPathRelay != 0 && state.cachedRelayHost[0] != '\0') return;
    // Host, port and forced mark are saved as one set; the common name and the direct handshake
    // flag are not part of it.
    std::memcpy(state.cachedRelayHost, state.relayHost, sizeof(state.cachedRelayHost));
    state.cachedRelayPort = state.relayPort;
    state.cachedForced = state.forced;
}

std::uint32_t SslASock_GetCachedSSLGatewayInfo(char* buffer, std::uint16_t size, std::uint16_t* port,
                                               std::uint32_t* forced) {
    SslLayerState& state = SslState();
    if (buffer == nullptr) return 0;
    // The whole fixed-size field is copied below, so a smaller buffer is refused and zeroed, even
    // if the name itself would fit.
    if (size < kSslRelayHostText) {
        std::memset(buffer, 0, size);
        return 0;
    }
    const CriticalSectionLock hold(state.lock);
    // With nothing saved, the buffer and both outputs stay as the caller left them.
    if (state.cachedRelayHost[0] == '\0') return 0;
    std::memcpy(buffer, state.cachedRelayHost, kSslRelayHostText);
    if (port != nullptr) *port = state.cachedRelayPort;
    if (forced != nullptr) *forced = state.cachedForced;
    return 1;
}

std::uint32_t SslASock_RestoreCachedSSLGatewayInfo() {
    SslLayerState& state = SslState();
    const CriticalSectionLock hold(state.lock);
    if (state.cachedRelayHost[0] == '\0') return 0;
    char host[kSslRelayHostText];
    std::memcpy(host, state.cachedRelayHost, sizeof(host));
    SetRelayLocked(state, host, state.cachedRelayPort, state.cachedForced, false);
    return 1;
}

// Session facts. The last facts are the latest writer's, whichever session that was: each is written whole under
// the settings lock. A reader of the returned text gets a terminated text, though one that another session's
// established connect may be rewriting.

namespace {

// A fact that the kit cannot name becomes "Unknown", which keeps it apart from the empty text
// stored for a handle that is not a TLS record.
void CopyFact(std::span<char> out, const char* text) { CopyText(out, text != nullptr ? text : "Unknown"); }

// A TLS record of the kit, null for any other handle.
SslSocketRecord* KitRecord(SOCKET socket) {
    SslSocketRecord* record = SslFindRecord(socket);
    return record != nullptr && record->context != nullptr ? record : nullptr;
}

void StoreLastText(char (&last)[kSslFactText], const char* text) {
    SslLayerState& state = SslState();
    const CriticalSectionLock hold(state.lock);
    CopyText(last, text);
}

}  // namespace

// Asks the kit without holding the settings lock and takes the lock only to store the last value.
// Any other handle gives 0, and that 0 also replaces the last value.
std::uint16_t SslASock_GetBitStrength(SOCKET socket) {
    SslLayerState& state = SslState();
    SslSocketRecord* record = KitRecord(socket);
    std::uint16_t value = record != nullptr ? getSessionBitStrength(record->context) : 0;
    if (record != nullptr) record->bitStrength = value;
    const CriticalSectionLock hold(state.lock);
    state.lastBitStrength = value;
    return value;
}

std::uint16_t SslASock_GetPacketOverhead(SOCKET socket) {
    SslLayerState& state = SslState();
    SslSocketRecord* record = KitRecord(socket);
    std::uint16_t value = record != nullptr ? getSessionByteOverhead(record->context) : 0;
    if (record != nullptr) record->byteOverhead = value;
    const CriticalSectionLock hold(state.lock);
    state.lastOverhead = value;
    return value;
}

const char* SslASock_GetComplianceMode(SOCKET socket) {
    SslLayerState& state = SslState();
    if (KitRecord(socket) != nullptr) {
        // The kit is asked without a context, so the mode is not the socket's own; the socket only
        // decides whether there is an answer. The returned text is the shared last one.
        const char* mode = getJCKComplianceModeString();
        StoreLastText(state.lastComplianceMode, mode != nullptr ? mode : "Unknown");
    } else {
        StoreLastText(state.lastComplianceMode, "");
    }
    return state.lastComplianceMode;
}

// For a TLS socket the returned text lies in its record and is valid only as long as the record;
// for any other handle it is the shared last text, now empty.
const char* SslASock_GetProtocolVersion(SOCKET socket) {
    SslLayerState& state = SslState();
    SslSocketRecord* record = KitRecord(socket);
    if (record == nullptr) {
        StoreLastText(state.lastProtocolVersion, "");
        return state.lastProtocolVersion;
    }
    CopyFact(record->protocolVersionName, getConnectionInfoProtocolVersion(record->context));
    StoreLastText(state.lastProtocolVersion, record->protocolVersionName);
    return record->protocolVersionName;
}

const char* SslASock_GetCipherSuite(SOCKET socket) {
    SslLayerState& state = SslState();
    SslSocketRecord* record = KitRecord(socket);
    if (record == nullptr) {
        StoreLastText(state.lastCipherSuite, "");
        return state.lastCipherSuite;
    }
    // The name goes into the record first and from there into the shared last text, so both hold
    // the same cut when it is too long.
    CopyFact(record->cipherSuiteName, getConnectionInfoCipherSuite(record->context));
    StoreLastText(state.lastCipherSuite, record->cipherSuiteName);
    return record->cipherSuiteName;
}

// These readers do not ask the kit. They return what the latest call with a socket stored, which
// is empty text if that handle was no TLS record.
const char* SslASock_GetNegotiatedCipherSuite() { return SslState().lastCipherSuite; }
const char* SslASock_GetNegotiatedProtocolVersion() { return SslState().lastProtocolVersion; }
const char* SslASock_GetLastComplianceMode() { return SslState().lastComplianceMode; }
std::uint16_t SslASock_GetLastBitStrength() {
    SslLayerState& state = SslState();
    const CriticalSectionLock hold(state.lock);
    return state.lastBitStrength;
}
std::uint16_t SslASock_GetLastPacketOverhead() {
    SslLayerState& state = SslState();
    const CriticalSectionLock hold(state.lock);
    return state.lastOverhead;
}

std::uint32_t SslASock_GetPeerCertificateCount(SOCKET socket) {
    SslSocketRecord* record = KitRecord(socket);
    return record != nullptr ? getPeerCertificateCount(record->context) : 0;
}

// The calls are made for what they store, so their results are dropped. For a handle without a TLS
// record this resets everything: the numbers and the certificate size to 0, the texts and both
// paths to empty.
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
    // Emptied first so that a failure of the folder or GUID call leaves an empty path. `out` must
    // have room for at least one character.
    out[0] = L'\0';
    wchar_t folder[MAX_PATH] = {};
    if (::SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder) != S_OK) return false;
    GUID id{};
    if (::CoCreateGuid(&id) != S_OK) return false;
    // The file is named after a fresh GUID, so sessions do not overwrite each other's files. The
    // subfolder is not created here; if it is missing, opening the file fails later.
    int length =
        FormatBoundedW(out, L"%ls\\Velmora\\%08lX-%04hX-%04hX-%02hhX%02hhX-%02hhX%02hhX%02hhX%02hhX%02hhX%02hhX%ls",
                       folder, id.Data1, id.Data2, id.Data3, id.Data4[0], id.Data4[1], id.Data4[2], id.Data4[3],
                       id.Data4[4], id.Data4[5], id.Data4[6], id.Data4[7], extension);
    // A path that was cut would name a different file, so it is dropped.
    if (length < 0 || static_cast<std::size_t>(length) >= out.size()) {
        out[0] = L'\0';
        return false;
    }
    return true;
}

UniqueFile CreateCertificateFile(const wchar_t* path) {
    // Share mode 0 keeps other programs from opening the file until the handle is closed.
    return UniqueFile(::CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Writes the server's first certificate to a new file; its path (empty when none was written) and byte count.
std::uint32_t WriteServerCertificate(SOCKET socket, std::span<wchar_t> path) {
    path[0] = L'\0';
    SslSocketRecord* record = KitRecord(socket);
    if (record == nullptr || getPeerCertificateCount(record->context) == 0) return 0;
    std::uint64_t length = 0;
    const std::uint8_t* bytes = getPeerCertificateByIndex(record->context, 0, &length);
    // WriteFile takes a 32-bit count, so a longer certificate is refused and not cut.
    if (bytes == nullptr || length == 0 || length > MAXDWORD) return 0;
    if (!NewCertificatePath(path, L".cert")) return 0;
    UniqueFile file = CreateCertificateFile(path.data());
    DWORD written = 0;
    // A short write counts as a failure too, so a path is reported only for a complete
    // certificate.
    if (!file || ::WriteFile(file.Get(), bytes, static_cast<DWORD>(length), &written, nullptr) == FALSE ||
        written != length) {
        path[0] = L'\0';
        return 0;
    }
    return written;
}

// Writes every server certificate into a new certificate-store file; false with `path` empty when none was written.
bool WriteServerCertificateStore(SOCKET socket, std::span<wchar_t> path) {
    path[0] = L'\0';
    SslSocketRecord* record = KitRecord(socket);
    if (record == nullptr) return false;
    std::uint32_t count = getPeerCertificateCount(record->context);
    if (count == 0) return false;
    // The certificates are collected in memory first, so the file is created only once the set is
    // complete.
    HCERTSTORE store = ::CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    if (store == nullptr) return false;
    for (std::uint32_t index = 0; index < count; ++index) {
        std::uint64_t length = 0;
        const std::uint8_t* bytes = getPeerCertificateByIndex(record->context, index, &length);
        // An unusable certificate is skipped and the others are still saved. One that is already
        // in the store is not added twice.
        if (bytes == nullptr || length == 0 || length > MAXDWORD) continue;
        ::CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, bytes,
                                           static_cast<DWORD>(length), CERT_STORE_ADD_USE_EXISTING, nullptr);
    }
    bool saved = false;
    if (NewCertificatePath(path, L".sto")) {
        UniqueFile file = CreateCertificateFile(path.data());
        saved = file && ::CertSaveStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, CERT_STORE_SAVE_AS_STORE,
                                        CERT_STORE_SAVE_TO_FILE, file.Get(), 0) != FALSE;
    }
    // The path may already be made when creating or saving the file fails; emptying it means that
    // a path always stands for a saved store.
    if (!saved) path[0] = L'\0';
    ::CertCloseStore(store, 0);
    return saved;
}

}  // namespace

void SslASock_SaveServerCertificate(SOCKET socket) {
    wchar_t path[kSslCertificatePath];
    // The file is written before the lock is taken, so a slow disk does not hold up other users of
    // the settings. Path and size are then stored together.
    const std::uint32_t size = WriteServerCertificate(socket, path);
    SslLayerState& state = SslState();
    const CriticalSectionLock hold(state.lock);
    std::memcpy(state.certificatePath, path, sizeof(path));
    state.certificateSize = size;
}

void SslASock_SaveServerCertificateStore(SOCKET socket) {
    wchar_t path[kSslCertificatePath];
    // The result can be dropped, since an empty path already says that no store was written.
    WriteServerCertificateStore(socket, path);
    SslLayerState& state = SslState();
    const CriticalSectionLock hold(state.lock);
    std::memcpy(state.certificateStorePath, path, sizeof(path));
}

// Both return pointers into the shared state, so the text changes when the next socket's
// certificates are saved. Empty text means that the latest save wrote no file.
const wchar_t* SslASock_GetCertificateFilePath() { return SslState().certificatePath; }
const wchar_t* SslASock_GetCertificateStoreFilePath() { return SslState().certificateStorePath; }
std::uint32_t SslASock_GetCertificateFileSize() {
    SslLayerState& state = SslState();
    const CriticalSectionLock hold(state.lock);
    return state.certificateSize;
}
