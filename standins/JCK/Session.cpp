/*
 * Runs a client TLS session through Schannel without a socket: callers pass received bytes in and
 * carry the returned bytes to the server. Handshake queues its input in `incoming_`, starts the
 * package, then feeds it whole records until Complete has checked the certificate, record sizes
 * and cipher. After that Decrypt and Encrypt work one record at a time, and GenerateClose ends the
 * sending side. A policy must be bound before the first Handshake. Failures that go through Fail
 * leave the session in a state from which it does not recover.
 */
#include "Session.h"

#include <algorithm>
#include <cstring>

#include "CertificateCheck.h"
#include "KitState.h"
#include "Texts.h"
#include "runtime/Format.h"

namespace {

// ISC_REQ_ALLOCATE_MEMORY makes the package allocate each output token, which is why PackageStep
// takes ownership of the returned buffer. Manual validation leaves the judgement of the server's
// certificate to Complete.
constexpr ULONG kRequestFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                                ISC_REQ_EXTENDED_ERROR | ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM |
                                ISC_REQ_MANUAL_CRED_VALIDATION | ISC_REQ_USE_SUPPLIED_CREDS;

constexpr std::uint8_t kRecordAlert = 21;
constexpr std::uint8_t kRecordHandshake = 22;
// One type byte, two version bytes and a two-byte length that does not count the header itself.
constexpr std::size_t kRecordHeaderSize = 5;
constexpr DWORD kLeastCipherBits = 128;  // anything shorter is weak
// Requests for credentials that a handshake answers; the next one fails it.
constexpr int kAnsweredCredentialRequests = 2;
constexpr std::uint8_t kMessageCertificateRequest = 13;
constexpr std::uint8_t kMessageServerHelloDone = 14;
constexpr std::size_t kMessageHeaderSize = 4;  // u8 type, u24 length

// Schannel takes a client certificate from the credentials given with the server's request. Wine's binds it when
// the first hello is made and ignores later credentials, so there the selector is asked before the hello.
bool PackageBindsCertificateAtStart() {
    // Looked up once per process; the export exists only in Wine's ntdll.
    static const bool binds = ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    return binds;
}

// Header and body of the record that starts at `header` (at least five bytes).
std::size_t RecordSize(const std::uint8_t* header) {
    // The length is big-endian: bytes 01 2C mean 300, so the record takes 305 bytes with its
    // header.
    return kRecordHeaderSize + ((std::size_t{header[3]} << 8) | header[4]);
}

// The bytes of the whole records at the front of `data`.
std::size_t WholeRecords(const std::uint8_t* data, std::size_t size) {
    // With 118 bytes that begin with records of 55 and 60, the result is 115 and the last 3 bytes
    // wait. The header-size test comes first, so RecordSize never reads past the end.
    std::size_t whole = 0;
    while (size - whole >= kRecordHeaderSize && size - whole >= RecordSize(data + whole))
        whole += RecordSize(data + whole);
    return whole;
}

std::wstring Widen(const std::string& text) {
    if (text.empty()) return {};
    // A source length of -1 makes the count include the terminator: "abc" gives 4, and the resize
    // below brings it back to 3. A failed conversion yields an empty string.
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    if (size <= 1) return {};
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), size);
    out.resize(static_cast<std::size_t>(size - 1));
    return out;
}

// The package's protocol bits for the kit's mask; 0 when none of them can run here.
DWORD PackageProtocols(std::uint32_t mask) {
    // The default is filled in before the tests, so a result of 0 can only mean a mask with
    // neither TLS 1.2 nor TLS 1.3 in it; Start turns that into kProtocolUnavailable.
    if (mask == 0) mask = JckProtocol::kTls12 | JckProtocol::kTls13;
    DWORD protocols = 0;
    if ((mask & JckProtocol::kTls12) != 0) protocols |= SP_PROT_TLS1_2_CLIENT;
    if ((mask & JckProtocol::kTls13) != 0) protocols |= SP_PROT_TLS1_3_CLIENT;
    return protocols;  // datagram bits ask for a transport this kit does not offer
}

const char* ProtocolNameOf(DWORD protocol) {
    if ((protocol & SP_PROT_TLS1_3) != 0) return "TLSv1.3";
    if ((protocol & SP_PROT_TLS1_2) != 0) return "TLSv1.2";
    if ((protocol & SP_PROT_TLS1_1) != 0) return "TLSv1.1";
    if ((protocol & SP_PROT_TLS1_0) != 0) return "TLSv1";
    return "Unknown";
}

// Key lengths are left out of the name because Complete prints the strength separately. Null for
// an unlisted algorithm lets it write "Unknown" there.
const char* AlgorithmName(ALG_ID id) {
    switch (id) {
        case CALG_AES_128:
        case CALG_AES_192:
        case CALG_AES_256:
        case CALG_AES: return "AES";
        case CALG_3DES: return "3DES";
        case CALG_DES: return "DES";
        case CALG_RC4: return "RC4";
        case CALG_SHA1: return "SHA";
        case CALG_SHA_256: return "SHA256";
        case CALG_SHA_384: return "SHA384";
        case CALG_SHA_512: return "SHA512";
        case CALG_MD5: return "MD5";
        case CALG_RSA_KEYX: return "RSA";
        case CALG_DH_EPHEM: return "DHE";
        case CALG_ECDH:
        case CALG_ECDH_EPHEM: return "ECDHE";
        default: return nullptr;
    }
}

bool CipherAllowed(CipherPolicy policy, const SecPkgContext_ConnectionInfo& info) {
    const bool aes = info.aiCipher == CALG_AES || info.aiCipher == CALG_AES_128 || info.aiCipher == CALG_AES_192 ||
                     info.aiCipher == CALG_AES_256;
    // RC4, DES, 3DES and RC2 are weak whatever strength is reported; other ciphers are weak only
    // below 128 bits. AES-256 with SHA-384 passes every policy, while a strong cipher other than
    // AES passes Commercial but not Government.
    const bool weak = info.aiCipher == CALG_RC4 || info.aiCipher == CALG_DES || info.aiCipher == CALG_3DES ||
                      info.aiCipher == CALG_RC2 || info.dwCipherStrength < kLeastCipherBits;
    switch (policy) {
        case CipherPolicy::All: return true;
        case CipherPolicy::Commercial: return !weak;
        case CipherPolicy::Government: return aes && !weak && info.aiHash != CALG_MD5;
    }
    // Reached only by a value outside the enumeration, which is refused.
    return false;
}

}  // namespace

// Binding is limited to the Fresh state because Start derives the credentials and target name from
// this copy. A second bind takes effect too, but reports kPolicyReplaced, so a caller must not
// treat every status other than kOk as a refusal.
JckStatus JckContextObject::BindPolicy(const JckPolicyObject& policy) {
    if (state_ != State::Fresh) return JckCode::kWrongState;
    const bool replaced = hasPolicy_;
    policy_ = policy;
    hasPolicy_ = true;
    return replaced ? JckCode::kPolicyReplaced : JckCode::kOk;
}

// The text serves only the diagnostic lines that Fail builds; it has no effect on the connection
// or on the name check.
void JckContextObject::SetPeer(const std::string& address, std::uint16_t port) {
    peer_ = FormatString("%s port %u", address.c_str(), static_cast<unsigned>(port));
}

// Puts its own lines ahead of those already in `diagnostics_`, so a caller with details stores
// them there first, as Complete does. SEC_E_OK as `error` means there is no package result to
// report, and that line is left out. The status is passed through so callers can return the call
// directly.
JckStatus JckContextObject::Fail(JckStatus status, const char* what, SECURITY_STATUS error) {
    state_ = State::Failed;
    outgoing_.Clear();
    std::vector<std::string> lines;
    lines.push_back(FormatString("status %lu: %s", static_cast<unsigned long>(status), ExplainStatus(status)));
    lines.emplace_back(what);
    if (error != SEC_E_OK) lines.push_back(FormatString("security package result 0x%08lX", error));
    if (!policy_.commonName.empty()) lines.push_back("expected server name: " + policy_.commonName);
    if (!peer_.empty()) lines.push_back("peer: " + peer_);
    lines.insert(lines.end(), diagnostics_.begin(), diagnostics_.end());
    diagnostics_ = std::move(lines);
    for (const std::string& line : diagnostics_) kit::Trace(kit::TraceLevel::kFailures, "%s", line.c_str());
    return status;
}

// Called without a certificate for the first hello and with one after the selector has chosen;
// PackageStep decides which of the two handles is used.
SECURITY_STATUS JckContextObject::AcquireCredentials(PCCERT_CONTEXT clientCertificate) {
    SCHANNEL_CRED settings{};
    settings.dwVersion = SCHANNEL_CRED_VERSION;
    settings.grbitEnabledProtocols = PackageProtocols(policy_.protocols);
    // Without default credentials the package does not pick a client certificate by itself, so the
    // choice stays with the policy's selector.
    settings.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_CRED_NO_SERVERNAME_CHECK;
    // FIPS mode overrides the bound policy, even CipherPolicy::All. Only a minimum strength can be
    // set here, not "AES only", so Complete applies the same choice again to the negotiated
    // cipher.
    const CipherPolicy ciphers =
        kit::ComplianceMode() == JckCompliance::kFips ? CipherPolicy::Government : policy_.ciphers;
    if (ciphers != CipherPolicy::All) settings.dwMinimumCipherStrength = kLeastCipherBits;
    PCCERT_CONTEXT certificates[] = {clientCertificate};
    if (clientCertificate != nullptr) {
        settings.cCreds = 1;
        settings.paCred = certificates;
    }

    // The two handles are kept apart so that the one without a certificate is still there when the
    // client certificate is refused.
    UniqueCredentials& target = clientCertificate != nullptr ? clientCredentials_ : credentials_;
    TimeStamp expiry{};
    const SECURITY_STATUS result =
        ::AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND, nullptr,
                                    &settings, nullptr, nullptr, target.Slot(), &expiry);
    if (result == SEC_E_OK) target.Adopt();
    return result;
}

SECURITY_STATUS JckContextObject::PackageStep(std::uint8_t* input, std::size_t inputSize, ByteQueue& output,
                                              std::size_t* extra) {
    // The second, empty buffer gives the package a place to report unused input: it comes back as
    // SECBUFFER_EXTRA with the count of bytes left at the end.
    SecBuffer in[2] = {{static_cast<ULONG>(inputSize), SECBUFFER_TOKEN, input}, {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc inDesc = {SECBUFFER_VERSION, 2, in};
    SecBuffer out[1] = {{0, SECBUFFER_TOKEN, nullptr}};
    SecBufferDesc outDesc = {SECBUFFER_VERSION, 1, out};
    ULONG attributes = 0;
    // Client credentials take over from the step after they were acquired, even in the middle of a
    // handshake.
    CredHandle* credentials = clientCredentials_ ? clientCredentials_.Get() : credentials_.Get();
    // The first call creates the context and passes no existing handle; later calls name the
    // existing one and ask for no new handle. Empty input is passed as no descriptor at all, as
    // for the first hello and the close record.
    const bool first = !context_;
    const SECURITY_STATUS result = ::InitializeSecurityContextW(
        credentials, first ? nullptr : context_.Get(), const_cast<wchar_t*>(targetName_.c_str()), kRequestFlags, 0, 0,
        inputSize != 0 ? &inDesc : nullptr, 0, first ? context_.Slot() : nullptr, &outDesc, &attributes, nullptr);
    // Owns the package's buffer until the function returns; by then its bytes have been copied
    // into `output`, whatever the result was.
    const UniquePackageBuffer token(out[0].pvBuffer);
    if (first && (result == SEC_I_CONTINUE_NEEDED || result == SEC_E_OK)) context_.Adopt();
    if (out[0].pvBuffer != nullptr) output.Append(static_cast<const std::uint8_t*>(out[0].pvBuffer), out[0].cbBuffer);
    if (extra != nullptr) *extra = in[1].BufferType == SECBUFFER_EXTRA ? in[1].cbBuffer : 0;
    return result;
}

// The first two checks return with the state still Fresh. From the name check on, errors go
// through Fail and the context cannot be started again.
JckStatus JckContextObject::Start() {
    if (!kit::Started()) return JckCode::kNotStarted;
    if (!hasPolicy_) return JckCode::kWrongState;
    if (policy_.commonName.empty())
        return Fail(JckCode::kNoNameToCheck, "no server name is set for the handshake", SEC_E_OK);
    if (PackageProtocols(policy_.protocols) == 0)
        return Fail(JckCode::kProtocolUnavailable, "no stream protocol version is allowed", SEC_E_OK);
    const SECURITY_STATUS acquired = AcquireCredentials(nullptr);
    if (acquired != SEC_E_OK) return Fail(JckCode::kCredentialsFailed, "TLS credentials were refused", acquired);

    targetName_ = Widen(policy_.commonName);
    // The offer must come before PackageStep makes the hello. It also sets `certificateOffered_`,
    // so a later request from the server does not ask the selector a second time.
    if (PackageBindsCertificateAtStart() && policy_.selector != nullptr) OfferClientCertificate();
    const SECURITY_STATUS result = PackageStep(nullptr, 0, outgoing_, nullptr);
    // A client cannot be finished after its own hello, so even SEC_E_OK counts as a failure here.
    if (result != SEC_I_CONTINUE_NEEDED)
        return Fail(JckCode::kHandshakeFailed, "the handshake could not start", result);
    state_ = State::Handshaking;
    kit::Trace(kit::TraceLevel::kSteps, "handshake started for %s", policy_.commonName.c_str());
    return JckCode::kOk;
}

// Reads the server's plaintext handshake records as they arrive, until its messages are encrypted or its first
// flight ends, to learn whether it asks for a client certificate (the package does not always say so).
void JckContextObject::WatchServerFlight() {
    // Messages and records need not line up: one record may hold several messages, and one message
    // may span records. The queue therefore joins record bodies and gives up one message at a
    // time.
    while (!serverFlightDone_ && serverHandshake_.Size() >= kMessageHeaderSize) {
        const std::uint8_t* message = serverHandshake_.Data();
        // Bytes 0D 00 01 02 announce type 13 with a 258-byte body, so the message is taken once
        // 262 bytes are queued; until then it stays for the next record.
        const std::size_t length = (std::size_t{message[1]} << 16) | (std::size_t{message[2]} << 8) | message[3];
        if (serverHandshake_.Size() < kMessageHeaderSize + length) return;
        if (message[0] == kMessageCertificateRequest) certificateRequested_ = true;
        // ServerHelloDone exists up to TLS 1.2. In TLS 1.3 the certificate request is encrypted
        // and cannot be seen here; the package's own SEC_I_INCOMPLETE_CREDENTIALS reveals it
        // instead.
        if (message[0] == kMessageServerHelloDone) serverFlightDone_ = true;
        serverHandshake_.Drop(kMessageHeaderSize + length);
    }
}

void JckContextObject::OfferClientCertificate() {
    // Set before anything can fail, so the selector is asked at most once per session, even when
    // there is no candidate or the chosen one is refused.
    certificateOffered_ = true;
    if (policy_.selector == nullptr) return;
    std::vector<std::unique_ptr<JckKeystoreEntry>> candidates = LoadClientCandidates();
    kit::Trace(kit::TraceLevel::kSteps, "%lu client certificate candidates",
               static_cast<unsigned long>(candidates.size()));
    if (candidates.empty()) return;
    // These are plain pointers into `candidates`, which owns the entries and is destroyed on
    // return, so a selector must not keep them.
    std::vector<JckKeystoreHandle> handles;
    handles.reserve(candidates.size());
    for (const auto& candidate : candidates) handles.push_back(candidate.get());
    const JckKeystoreHandle chosen = policy_.selector(this, handles.data(), handles.size(), policy_.selectorContext);
    // The selector's answer is compared with the offered handles before it is dereferenced; null
    // or a handle that was not offered counts as no choice.
    if (chosen == nullptr || std::find(handles.begin(), handles.end(), chosen) == handles.end()) {
        kit::Trace(kit::TraceLevel::kEvents, "no client certificate chosen");
        return;
    }
    const SECURITY_STATUS acquired = AcquireCredentials(chosen->certificate.Get());
    if (acquired != SEC_E_OK) {
        // A certificate that cannot be used is not sent; the server decides whether to go on without one.
        kit::Trace(kit::TraceLevel::kFailures, "the chosen client certificate cannot be used (0x%08lX)", acquired);
        return;
    }
    kit::Trace(kit::TraceLevel::kEvents, "client certificate chosen");
}

// Each pass reads new plaintext records, offers a certificate if one was requested, then hands the
// whole records to the package and drops what it used. A return of kOk means only that nothing
// failed; Handshake tells from the state whether the session is ready.
JckStatus JckContextObject::ContinueHandshake() {
    while (!incoming_.Empty()) {
        // Whole plaintext handshake records go to the flight watch before the package sees them.
        while (!serverFlightDone_ && incoming_.Size() - watched_ >= kRecordHeaderSize) {
            // `watched_` marks how far the watch has read, so a record that stays in `incoming_`
            // over several passes or calls is not parsed twice.
            const std::uint8_t* record = incoming_.Data() + watched_;
            const std::size_t length = RecordSize(record) - kRecordHeaderSize;
            if (incoming_.Size() - watched_ < kRecordHeaderSize + length) break;
            if (record[0] == kRecordHandshake) {
                serverHandshake_.Append(record + kRecordHeaderSize, length);
                WatchServerFlight();
            } else {
                serverFlightDone_ = true;  // a cipher change or an encrypted record ends what can be read
            }
            watched_ += kRecordHeaderSize + length;
        }
        // Offered before the package sees the request, so the client credentials are already in
        // place for the step that answers it.
        if (certificateRequested_ && !certificateOffered_) {
            kit::Trace(kit::TraceLevel::kEvents, "the server asks for a client certificate");
            OfferClientCertificate();
        }
        // Nothing more will be parsed, so the rest of a cut message need not be kept.
        if (serverFlightDone_) serverHandshake_.Clear();

        // The package gets whole records only: some versions take a cut record in and then lose track of it.
        const std::size_t whole = WholeRecords(incoming_.Data(), incoming_.Size());
        // Less than one record is queued. The bytes stay for the next call, and Handshake can
        // still hand out what is in `outgoing_`.
        if (whole == 0) return JckCode::kOk;
        std::size_t extra = 0;
        const SECURITY_STATUS result = PackageStep(incoming_.Data(), whole, outgoing_, &extra);
        if (result == SEC_E_INCOMPLETE_MESSAGE) return JckCode::kOk;
        // The counter is compared before it is raised: the first request compares 0, the second 1,
        // and the third compares 2 and fails the handshake.
        if (result == SEC_I_INCOMPLETE_CREDENTIALS) {
            // Asked once more after the offer, the package goes on with what it has (no certificate, when none was
            // chosen); a third request would repeat for ever.
            if (credentialRequests_++ == kAnsweredCredentialRequests)
                return Fail(JckCode::kHandshakeFailed, "the package keeps asking for credentials", result);
            // Nothing has been dropped from `incoming_`, so `continue` gives the package the same
            // records again, now with whatever credentials the offer produced.
            certificateRequested_ = true;
            if (!certificateOffered_) OfferClientCertificate();
            continue;
        }
        if (result != SEC_E_OK && result != SEC_I_CONTINUE_NEEDED)
            return Fail(JckCode::kHandshakeFailed, "the TLS exchange failed", result);

        // With 300 whole bytes and 80 reported as extra, 220 are dropped and 80 stay for the next
        // pass. The cap keeps the subtraction from wrapping.
        const std::size_t used = whole - std::min(extra, whole);
        incoming_.Drop(used);
        // The mark counts from the front of `incoming_` and must move with it: 300 watched less
        // 220 used leaves 80. It stops at 0 when the package has passed the point where the watch
        // ended.
        watched_ -= std::min(watched_, used);
        // Records behind the last handshake message stay in `incoming_`, where Decrypt finds them.
        if (result == SEC_E_OK) return Complete();
    }
    return JckCode::kOk;
}

// Everything that can refuse the session runs before the state becomes Established, so neither
// Encrypt nor Decrypt works on an unchecked connection. On refusal Fail clears `outgoing_`, so
// handshake bytes still queued there are not sent.
JckStatus JckContextObject::Complete() {
    PCCERT_CONTEXT remote = nullptr;
    const SECURITY_STATUS remoteResult =
        ::QueryContextAttributesW(context_.Get(), SECPKG_ATTR_REMOTE_CERT_CONTEXT, static_cast<void*>(&remote));
    const UniqueCertificate leaf(remoteResult == SEC_E_OK ? remote : nullptr);

    // Filled before the verdict, so the certificates of a refused server can still be read.
    peerCertificates_.clear();
    if (leaf) {
        const CERT_CONTEXT& own = *leaf.Get();
        peerCertificates_.emplace_back(own.pbCertEncoded, own.pbCertEncoded + own.cbCertEncoded);
        PCCERT_CONTEXT other = nullptr;
        // The server's certificate comes first, followed by the others in its store, which can
        // contain the same certificate again; the comparison skips it. Each enumeration call frees
        // the context passed to it, so running to the end leaves nothing to release, while an
        // early exit from the loop would leak one.
        while (own.hCertStore != nullptr && (other = ::CertEnumCertificatesInStore(own.hCertStore, other)) != nullptr) {
            if (::CertCompareCertificate(X509_ASN_ENCODING, own.pCertInfo, other->pCertInfo)) continue;
            peerCertificates_.emplace_back(other->pbCertEncoded, other->pbCertEncoded + other->cbCertEncoded);
        }
    }

    std::vector<std::string> notes;
    const JckStatus verdict = CheckServerCertificate(leaf.Get(), policy_, notes);
    if (verdict != JckCode::kOk) {
        // Stored first because Fail appends the existing diagnostics after its own lines.
        diagnostics_ = std::move(notes);
        return Fail(verdict, "the server's certificate was refused", SEC_E_OK);
    }

    // Encrypt needs these sizes to place header, data and trailer, so a session without them
    // cannot be used.
    const SECURITY_STATUS sizesResult = ::QueryContextAttributesW(context_.Get(), SECPKG_ATTR_STREAM_SIZES, &sizes_);
    if (sizesResult != SEC_E_OK) return Fail(JckCode::kHandshakeFailed, "the record sizes are not known", sizesResult);

    SecPkgContext_ConnectionInfo info{};
    if (::QueryContextAttributesW(context_.Get(), SECPKG_ATTR_CONNECTION_INFO, &info) != SEC_E_OK)
        return Fail(JckCode::kHandshakeFailed, "the negotiated cipher is not known", SEC_E_OK);
    const CipherPolicy ciphers =
        kit::ComplianceMode() == JckCompliance::kFips ? CipherPolicy::Government : policy_.ciphers;
    if (!CipherAllowed(ciphers, info))
        return Fail(JckCode::kCipherRefused, "the negotiated cipher is not allowed", SEC_E_OK);

    protocolName_ = ProtocolNameOf(info.dwProtocol);
    bitStrength_ = static_cast<std::uint16_t>(info.dwCipherStrength);
    // A 13-byte header and a 16-byte trailer, for example, give an overhead of 29.
    byteOverhead_ = static_cast<std::uint16_t>(sizes_.cbHeader + sizes_.cbTrailer);
    SecPkgContext_CipherInfo cipherInfo{};
    cipherInfo.dwVersion = SECPKGCONTEXT_CIPHERINFO_V1;
    if (::QueryContextAttributesW(context_.Get(), SECPKG_ATTR_CIPHER_INFO, &cipherInfo) == SEC_E_OK &&
        cipherInfo.szCipherSuite[0] != L'\0') {
        // The array starts zeroed and the conversion may fill all but its last byte, so the name
        // is terminated even if it is cut.
        char name[SZ_ALG_MAX_SIZE * 2] = {};
        ::WideCharToMultiByte(CP_UTF8, 0, cipherInfo.szCipherSuite, -1, name, sizeof(name) - 1, nullptr, nullptr);
        cipherSuiteName_ = name;
    } else {
        // Without a suite name from the package, one is put together from its parts, such as
        // "ECDHE-AES-256-SHA384".
        const char* exchange = AlgorithmName(info.aiExch);
        const char* cipher = AlgorithmName(info.aiCipher);
        const char* hash = AlgorithmName(info.aiHash);
        cipherSuiteName_ = FormatString("%s-%s-%lu-%s", exchange != nullptr ? exchange : "Unknown",
                                        cipher != nullptr ? cipher : "Unknown", info.dwCipherStrength,
                                        hash != nullptr ? hash : "Unknown");
    }

    // Set last: the name accessors return null until now.
    state_ = State::Established;
    diagnostics_.clear();
    kit::Trace(kit::TraceLevel::kEvents, "session with %s established: %s %s", policy_.commonName.c_str(),
               protocolName_.c_str(), cipherSuiteName_.c_str());
    return JckCode::kOk;
}

// `*outputLength` carries the capacity in and the bytes written out. The caller repeats the call,
// with empty input if it has none, sending each output, until kHandshakeComplete or an error.
JckStatus JckContextObject::Handshake(const std::uint8_t* input, std::uint64_t inputLength, std::uint8_t* output,
                                      std::uint64_t* outputLength) {
    if (outputLength == nullptr || output == nullptr || (input == nullptr && inputLength != 0))
        return JckCode::kBadArgument;
    const std::uint64_t capacity = *outputLength;
    *outputLength = 0;
    // Refused before the input is queued, so the caller can pass the same bytes again with a
    // larger buffer.
    if (capacity == 0) return JckCode::kBufferTooSmall;
    if (state_ == State::Failed || state_ == State::Closed) return JckCode::kWrongState;

    incoming_.Append(input, static_cast<std::size_t>(inputLength));
    JckStatus status = JckCode::kOk;
    // A successful start falls through to ContinueHandshake, which returns at once when no server
    // bytes are queued.
    if (state_ == State::Fresh) status = Start();
    if (status == JckCode::kOk && state_ == State::Handshaking) status = ContinueHandshake();
    if (status != JckCode::kOk) return status;

    *outputLength = outgoing_.Take(output, static_cast<std::size_t>(capacity));
    // Completion is reported only once the last queued byte is handed out. If the session is
    // established with 500 bytes queued and the buffer holds 200, three calls return 200, 200 and
    // 100 bytes, and only the third says kHandshakeComplete.
    return state_ == State::Established && outgoing_.Empty() ? JckCode::kHandshakeComplete : JckCode::kOk;
}

// Once the state checks pass, all input is taken over and `*consumed` equals `inputLength`, even
// if no record is complete yet. The caller must not pass those bytes again. Reading still works
// after GenerateClose, because Established() also covers the Closed state.
JckStatus JckContextObject::Decrypt(const std::uint8_t* input, std::uint64_t inputLength, std::uint64_t* consumed,
                                    std::uint8_t* output, std::uint64_t* outputLength) {
    if (consumed == nullptr || outputLength == nullptr || (output == nullptr && *outputLength != 0) ||
        (input == nullptr && inputLength != 0))
        return JckCode::kBadArgument;
    const std::size_t capacity = static_cast<std::size_t>(*outputLength);
    *outputLength = 0;
    *consumed = 0;
    // Tested before the state, since Fail has already set that to Failed and the caller would
    // otherwise see kWrongState instead of the real cause. It is never reset, so each later call
    // gives the same answer.
    if (pendingFailure_ != JckCode::kOk) return pendingFailure_;
    if (!Established()) return JckCode::kWrongState;

    incoming_.Append(input, static_cast<std::size_t>(inputLength));
    *consumed = inputLength;
    std::size_t produced = 0;
    // Plaintext already copied out in this call is handed out; the failure of a later record is the next call's
    // answer.
    const auto failAfter = [&](JckStatus status) {
        if (produced == 0) return status;
        pendingFailure_ = status;
        *outputLength = produced;
        return JckCode::kOk;
    };
    // Plaintext left from an earlier record goes out before a new one is opened. If a record holds
    // 1400 bytes and the buffer 1000, the other 400 wait in `plaintext_` for the next call.
    while (produced < capacity) {
        if (!plaintext_.Empty()) {
            produced += plaintext_.Take(output + produced, capacity - produced);
            continue;
        }
        if (closeReceived_ || incoming_.Size() < kRecordHeaderSize) break;
        // The package gets exactly one whole record: some versions mishandle the bytes behind it.
        const std::size_t recordSize = RecordSize(incoming_.Data());
        if (incoming_.Size() < recordSize) break;

        // Read before DecryptMessage, which works in place on the bytes in `incoming_`.
        const bool alert = incoming_.Data()[0] == kRecordAlert;
        SecBuffer buffers[4] = {{static_cast<ULONG>(recordSize), SECBUFFER_DATA, incoming_.Data()},
                                {0, SECBUFFER_EMPTY, nullptr},
                                {0, SECBUFFER_EMPTY, nullptr},
                                {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc desc = {SECBUFFER_VERSION, 4, buffers};
        const SECURITY_STATUS result = ::DecryptMessage(context_.Get(), &desc, 0, nullptr);
        if (result == SEC_E_INCOMPLETE_MESSAGE) break;
        if (result != SEC_E_OK && result != SEC_I_CONTEXT_EXPIRED && result != SEC_I_RENEGOTIATE)
            return failAfter(Fail(JckCode::kRecordCorrupt, "a record could not be opened", result));

        bool gotData = false;
        std::vector<std::uint8_t> extra;
        // The returned buffers point into `incoming_`, so data and extra bytes are copied out
        // before the record is dropped.
        for (const SecBuffer& buffer : buffers) {
            if (buffer.BufferType == SECBUFFER_DATA && buffer.cbBuffer != 0) {
                plaintext_.Append(static_cast<const std::uint8_t*>(buffer.pvBuffer), buffer.cbBuffer);
                gotData = true;
            }
            if (buffer.BufferType == SECBUFFER_EXTRA && buffer.cbBuffer != 0) {
                const auto* bytes = static_cast<const std::uint8_t*>(buffer.pvBuffer);
                extra.assign(bytes, bytes + buffer.cbBuffer);
            }
        }
        incoming_.Drop(recordSize);
        // An alert arrives as an empty record on some package versions and as "context expired" on others.
        if (result == SEC_I_CONTEXT_EXPIRED || (alert && !gotData)) {
            closeReceived_ = true;
            kit::Trace(kit::TraceLevel::kEvents, "the server closed the session");
        }
        // The record carried a handshake message instead of data. Its bytes were saved in `extra`,
        // and the record is already dropped, so the package step does not lead to it being opened
        // twice.
        if (result == SEC_I_RENEGOTIATE) {
            const JckStatus status = AcceptPostHandshake(extra);
            if (status != JckCode::kOk) return failAfter(status);
        }
    }
    *outputLength = produced;
    // Data takes precedence over the close: a call that produced bytes returns kOk, and
    // kPeerClosed follows on a call that produces none.
    if (produced != 0) return JckCode::kOk;
    return closeReceived_ ? JckCode::kPeerClosed : JckCode::kWantMore;
}

// Messages after the handshake (session tickets, key updates) go back to the package; what it answers is sent
// before the next record.
JckStatus JckContextObject::AcceptPostHandshake(std::vector<std::uint8_t>& message) {
    // The answer goes to `pendingSend_`, which Encrypt empties, since `outgoing_` is handed out
    // only by Handshake. Only a step that finishes at once is accepted; a result asking for
    // another round ends the session.
    const SECURITY_STATUS result = PackageStep(message.data(), message.size(), pendingSend_, nullptr);
    if (result != SEC_E_OK) return Fail(JckCode::kRecordCorrupt, "the server's renewed handshake failed", result);
    return JckCode::kOk;
}

// Makes at most one record per call. kOk asks for another call with the input not yet consumed;
// kWantMore means all input is sealed, and the output may still hold a record to send.
JckStatus JckContextObject::Encrypt(const std::uint8_t* input, std::uint64_t inputLength, std::uint64_t* consumed,
                                    std::uint8_t* output, std::uint64_t* outputLength) {
    if (consumed == nullptr || outputLength == nullptr || output == nullptr || (input == nullptr && inputLength != 0))
        return JckCode::kBadArgument;
    const std::size_t capacity = static_cast<std::size_t>(*outputLength);
    *outputLength = 0;
    *consumed = 0;
    if (state_ != State::Established) return JckCode::kWrongState;
    // Bytes the package made while decrypting go out alone, with `*consumed` at 0, so the caller
    // passes the same input again.
    if (!pendingSend_.Empty()) {
        *outputLength = pendingSend_.Take(output, capacity);
        return JckCode::kOk;
    }
    if (inputLength == 0) return JckCode::kWantMore;

    const std::size_t framing = std::size_t{sizes_.cbHeader} + sizes_.cbTrailer;
    if (capacity <= framing) return JckCode::kBufferTooSmall;
    // With 5000 bytes of input, room for 1000 and 29 bytes of framing, 971 are sealed and the call
    // returns kOk. The check above ensures room for at least one byte of data.
    const std::size_t chunk =
        std::min({static_cast<std::size_t>(inputLength), std::size_t{sizes_.cbMaximumMessage}, capacity - framing});
    // The package encrypts in place, so the plaintext is first put right behind the space for the
    // header, and the trailer follows it directly.
    std::memcpy(output + sizes_.cbHeader, input, chunk);
    SecBuffer buffers[4] = {{sizes_.cbHeader, SECBUFFER_STREAM_HEADER, output},
                            {static_cast<ULONG>(chunk), SECBUFFER_DATA, output + sizes_.cbHeader},
                            {sizes_.cbTrailer, SECBUFFER_STREAM_TRAILER, output + sizes_.cbHeader + chunk},
                            {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc desc = {SECBUFFER_VERSION, 4, buffers};
    // The trailer can come back shorter than the space reserved for it, so the output length is
    // summed from the returned counts.
    const SECURITY_STATUS result = ::EncryptMessage(context_.Get(), 0, &desc, 0);
    if (result != SEC_E_OK) return Fail(JckCode::kRecordCorrupt, "a record could not be sealed", result);
    *outputLength = std::uint64_t{buffers[0].cbBuffer} + buffers[1].cbBuffer + buffers[2].cbBuffer;
    *consumed = chunk;
    return chunk == inputLength ? JckCode::kWantMore : JckCode::kOk;
}

JckStatus JckContextObject::GenerateClose(std::uint8_t* output, std::uint64_t* outputLength) {
    if (output == nullptr || outputLength == nullptr) return JckCode::kBadArgument;
    const std::size_t capacity = static_cast<std::size_t>(*outputLength);
    *outputLength = 0;
    if (state_ != State::Established) return JckCode::kWrongState;

    // Closing takes two steps: the control token tells the package to shut down, and the next
    // handshake step, without input, produces the alert record.
    DWORD shutdown = SCHANNEL_SHUTDOWN;
    SecBuffer control[1] = {{sizeof(shutdown), SECBUFFER_TOKEN, &shutdown}};
    SecBufferDesc controlDesc = {SECBUFFER_VERSION, 1, control};
    const SECURITY_STATUS applied = ::ApplyControlToken(context_.Get(), &controlDesc);
    if (applied != SEC_E_OK) return Fail(JckCode::kWrongState, "the close could not be prepared", applied);

    // A local queue keeps the alert apart from handshake bytes and answers waiting in the
    // session's own queues.
    ByteQueue alert;
    const SECURITY_STATUS result = PackageStep(nullptr, 0, alert, nullptr);
    if (result != SEC_E_OK && result != SEC_I_CONTEXT_EXPIRED)
        return Fail(JckCode::kWrongState, "the close record could not be made", result);
    if (alert.Size() > capacity) return JckCode::kBufferTooSmall;
    *outputLength = alert.Take(output, capacity);
    // From here on Encrypt and Handshake refuse, while Decrypt can still read what the server
    // sends.
    state_ = State::Closed;
    return JckCode::kOk;
}
