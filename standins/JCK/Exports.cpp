// The kit's exported entry points: argument checks, then the session, the policy or the kit's state. No exception
// leaves the DLL; an allocation that fails inside gives the no-memory status.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "KitState.h"
#include "Session.h"
#include "Texts.h"
#include "imports/JCK.h"

namespace {

// Runs the call and passes its status on. Whatever is thrown, not only bad_alloc, comes back as
// kNoMemory, so a new entry point that may allocate belongs inside it.
template <typename Call>
JckStatus Guarded(Call call) {
    try {
        return call();
    } catch (...) {
        return JckCode::kNoMemory;
    }
}

// Uses malloc, which gives null instead of throwing, so JCKDiagnosticInfo can copy its lines
// outside Guarded. The extra byte carries the terminator.
char* CopyText(const std::string& text) {
    auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

}  // namespace

JCK_API JckStatus SealkitInitialize(std::uint32_t complianceMode) { return kit::Start(complianceMode); }

JCK_API JckStatus JCKFeatureCtrl(std::uint32_t feature, std::uint32_t value) { return kit::SetFeature(feature, value); }

JCK_API JckStatus setTracingFunction(JckTracingFunction function) { return kit::SetTracing(function); }

JCK_API JckStatus setTracingLevel(std::uint32_t level) { return kit::SetTraceLevel(level); }

JCK_API JckStatus JSDKProvideSingleCA(const char* pem, std::uint32_t flags) {
    // No flags are accepted, so any bit set is refused before the PEM text is looked at.
    if (flags != 0) return JckCode::kBadArgument;
    return Guarded([&] { return kit::ProvideExtraCa(pem); });
}

// Gives null when memory for the object runs out, as there is no status to return; the policy
// belongs to the caller until SSLPDestroy.
JCK_API JckPolicy SSLPCreate(void) { return new (std::nothrow) JckPolicyObject(); }

JCK_API void SSLPDestroy(JckPolicy policy) { delete policy; }

JCK_API JckStatus SSLPSetCommonName(JckPolicy policy, const char* name) {
    if (policy == nullptr) return JckCode::kBadArgument;
    return Guarded([&] {
        // Null clears the name. CheckName answers an empty name with kNoNameToCheck, so clearing
        // it does not switch the name check off.
        policy->commonName = name != nullptr ? name : "";
        return JckCode::kOk;
    });
}

JCK_API JckStatus SSLPSetCipherSuites(JckPolicy policy, const char* suites) {
    if (policy == nullptr) return JckCode::kBadArgument;
    return ParseCipherPolicy(suites, &policy->ciphers) ? JckCode::kOk : JckCode::kUnknownCipherPolicy;
}

JCK_API JckStatus SSLPSetPolicyOID(JckPolicy policy, const char* oid) {
    if (policy == nullptr) return JckCode::kBadArgument;
    return Guarded([&] {
        // Null or empty means that no particular policy is required: CheckChain then skips its
        // search for the OID.
        policy->policyOid = oid != nullptr ? oid : "";
        return JckCode::kOk;
    });
}

JCK_API JckStatus SSLPSetSslProtocolVersion(JckPolicy policy, std::uint32_t mask) {
    if (policy == nullptr) return JckCode::kBadArgument;
    policy->protocols = mask;
    return JckCode::kOk;
}

JCK_API JckStatus SSLPSetRevocationPolicy(JckPolicy policy, std::uint32_t revocation) {
    // The revocation modes are compared as numbers, so kFullAllRequired has to stay the highest; a
    // new mode above it would be refused here.
    if (policy == nullptr || revocation > JckRevocation::kFullAllRequired) return JckCode::kBadArgument;
    policy->revocation = revocation;
    return JckCode::kOk;
}

JCK_API JckStatus SSLPSetClientCertificateSelector(JckPolicy policy, JckCertificateSelector selector, void* context) {
    if (policy == nullptr) return JckCode::kBadArgument;
    // Only the context pointer is kept, so what it points to must live as long as the selector may
    // be called.
    policy->selector = selector;
    policy->selectorContext = context;
    return JckCode::kOk;
}

JCK_API JckStatus initializeContext(JckContext* context) {
    if (context == nullptr) return JckCode::kBadArgument;
    *context = new (std::nothrow) JckContextObject();
    return *context != nullptr ? JckCode::kOk : JckCode::kNoMemory;
}

JCK_API JckStatus destroyContext(JckContext* context) {
    if (context == nullptr) return JckCode::kBadArgument;
    // Deleting null does nothing, and the caller's handle becomes null afterwards, so a second
    // call with the same variable has no effect. Other copies of the handle are left dangling.
    delete *context;
    *context = nullptr;
    return JckCode::kOk;
}

JCK_API JckStatus setSslPolicyForContext(JckContext context, JckPolicy policy) {
    if (context == nullptr || policy == nullptr) return JckCode::kBadArgument;
    return Guarded([&] { return context->BindPolicy(*policy); });
}

JCK_API JckStatus setRemotePeerForContext(JckContext context, std::uint32_t ipv4HostOrder, std::uint16_t port) {
    if (context == nullptr) return JckCode::kBadArgument;
    return Guarded([&] {
        context->SetPeer(FormatString("%u.%u.%u.%u", (ipv4HostOrder >> 24) & 0xFF, (ipv4HostOrder >> 16) & 0xFF,
                                      (ipv4HostOrder >> 8) & 0xFF, ipv4HostOrder & 0xFF),
                         port);
        return JckCode::kOk;
    });
}

JCK_API JckStatus setRemotePeerForContextV6(JckContext context, const std::uint32_t words[4], std::uint16_t port) {
    if (context == nullptr || words == nullptr) return JckCode::kBadArgument;
    return Guarded([&] {
        // Each word is the little-endian reading of four address bytes.
        IN6_ADDR address{};
        // Byte b of word i lands at i * 4 + b, lowest byte first: words[0] = 0x000080FE gives FE
        // 80 00 00, the start of "fe80::".
        for (int i = 0; i < 4; ++i)
            for (int b = 0; b < 4; ++b) address.s6_addr[i * 4 + b] = static_cast<UCHAR>(words[i] >> (8 * b));
        // INET6_ADDRSTRLEN covers the longest text and its terminator.
        char text[INET6_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET6, &address, text, sizeof(text));
        context->SetPeer(text, port);
        return JckCode::kOk;
    });
}

JCK_API JckStatus doClientHandshake(JckContext context, const std::uint8_t* input, std::uint64_t inputLength,
                                    std::uint8_t* output, std::uint64_t* outputLength) {
    if (context == nullptr) return JckCode::kBadArgument;
    return Guarded([&] { return context->Handshake(input, inputLength, output, outputLength); });
}

JCK_API JckStatus doDecryptData(JckContext context, const std::uint8_t* input, std::uint64_t inputLength,
                                std::uint64_t* consumed, std::uint8_t* output, std::uint64_t* outputLength) {
    if (context == nullptr) return JckCode::kBadArgument;
    return Guarded([&] { return context->Decrypt(input, inputLength, consumed, output, outputLength); });
}

JCK_API JckStatus doEncryptData(JckContext context, const std::uint8_t* input, std::uint64_t inputLength,
                                std::uint64_t* consumed, std::uint8_t* output, std::uint64_t* outputLength) {
    if (context == nullptr) return JckCode::kBadArgument;
    return Guarded([&] { return context->Encrypt(input, inputLength, consumed, output, outputLength); });
}

JCK_API JckStatus doGenerateClose(JckContext context, std::uint8_t* output, std::uint64_t* outputLength) {
    if (context == nullptr) return JckCode::kBadArgument;
    return Guarded([&] { return context->GenerateClose(output, outputLength); });
}

JCK_API std::uint16_t getSessionBitStrength(JckContext context) {
    // Zero stands for no answer: no context, or one that is not established.
    return context != nullptr && context->Established() ? context->BitStrength() : 0;
}

JCK_API std::uint16_t getSessionByteOverhead(JckContext context) {
    return context != nullptr && context->Established() ? context->ByteOverhead() : 0;
}

JCK_API const char* getConnectionInfoProtocolVersion(JckContext context) {
    return context != nullptr ? context->ProtocolName() : nullptr;
}

JCK_API const char* getConnectionInfoCipherSuite(JckContext context) {
    return context != nullptr ? context->CipherSuiteName() : nullptr;
}

// Null until SealkitInitialize has succeeded, so that "None" means a mode that was chosen.
JCK_API const char* getJCKComplianceModeString(void) { return kit::Started() ? kit::ComplianceModeName() : nullptr; }

JCK_API std::uint32_t getPeerCertificateCount(JckContext context) {
    return context != nullptr ? static_cast<std::uint32_t>(context->PeerCertificates().size()) : 0;
}

JCK_API const std::uint8_t* getPeerCertificateByIndex(JckContext context, std::uint32_t index, std::uint64_t* length) {
    // Cleared before the checks, so a failed call leaves the caller with length 0 beside the null
    // pointer.
    if (length != nullptr) *length = 0;
    if (context == nullptr || length == nullptr || index >= context->PeerCertificates().size()) return nullptr;
    // No copy is made: the caller gets a pointer to bytes held by the context, which it must not
    // free and must not use after destroyContext.
    const std::vector<std::uint8_t>& certificate = context->PeerCertificates()[index];
    *length = certificate.size();
    return certificate.data();
}

JCK_API const char* jckExplainMore(JckStatus status) { return ExplainStatus(status); }

JCK_API char** JCKDiagnosticInfo(JckContext context) {
    // Null covers a missing context, diagnostics switched off and an empty list alike.
    if (context == nullptr || !kit::DiagnosticsOn() || context->Diagnostics().empty()) return nullptr;
    const std::vector<std::string>& lines = context->Diagnostics();
    // One slot more than there are lines, all zeroed, so the list ends in null wherever copying
    // stops: three lines take four pointers. The list and each text are separate blocks that pass
    // to the caller.
    auto** list = static_cast<char**>(std::calloc(lines.size() + 1, sizeof(char*)));
    if (list == nullptr) return nullptr;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        list[i] = CopyText(lines[i]);
        if (list[i] == nullptr) break;  // a shorter list is still terminated
    }
    return list;
}

JCK_API PCCERT_CONTEXT keystoreGetUnderlyingCertificate(JckKeystoreHandle handle) {
    if (handle == nullptr || !handle->certificate) return nullptr;
    // Adds a reference for the caller, so the certificate can outlive the keystore entry; it has
    // to be given back through keystoreFreeUnderlyingCertificate.
    return ::CertDuplicateCertificateContext(handle->certificate.Get());
}

JCK_API void keystoreFreeUnderlyingCertificate(PCCERT_CONTEXT certificate) {
    if (certificate != nullptr) ::CertFreeCertificateContext(certificate);
}
