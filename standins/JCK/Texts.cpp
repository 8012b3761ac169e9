#include "Texts.h"

namespace {

struct StatusText {
    JckStatus status;
    const char* text;
};

constexpr StatusText kTexts[] = {
    {JckCode::kOk, "Success."},
    {JckCode::kBadArgument, "An argument is missing or out of range."},
    {JckCode::kNoMemory, "The crypto kit ran out of memory."},
    {JckCode::kNotStarted, "The crypto kit has not been initialised."},
    {JckCode::kBufferTooSmall, "The output buffer is too small."},
    {JckCode::kHandshakeComplete, "The TLS handshake is complete."},
    {JckCode::kWantMore, "More data is needed."},
    {JckCode::kPeerClosed, "The server closed the TLS session."},
    {JckCode::kPolicyReplaced, "The context's earlier policy was replaced."},
    {JckCode::kNoPeerCertificate, "The server sent no certificate."},
    {JckCode::kUnknownIssuer, "The server's certificate was not issued by a trusted certificate authority."},
    {JckCode::kCertificateExpired, "The server's certificate has expired or is not yet valid."},
    {JckCode::kCertificateRevoked, "The server's certificate has been revoked."},
    {JckCode::kRevocationUnknown, "The revocation status of the server's certificate could not be determined."},
    {JckCode::kNameMismatch, "The server's certificate does not match the server's name."},
    {JckCode::kPolicyOidMissing, "The server's certificate does not carry the required certificate policy."},
    {JckCode::kBadCertificate, "The server's certificate chain is not valid."},
    {JckCode::kNoNameToCheck, "No server name is set, so the server's certificate cannot be checked."},
    {JckCode::kCipherRefused, "The negotiated cipher suite is not allowed by the cipher policy."},
    {JckCode::kHandshakeFailed, "The TLS handshake failed."},
    {JckCode::kProtocolUnavailable, "None of the allowed protocol versions is available."},
    {JckCode::kRecordCorrupt, "A TLS record could not be protected or opened."},
    {JckCode::kWrongState, "The TLS session is not in a state that allows this operation."},
    {JckCode::kCredentialsFailed, "The TLS credentials could not be set up."},
    {JckCode::kBadCaText, "The CA certificate text could not be read."},
    {JckCode::kUnknownFeature, "The feature or its value is not known."},
    {JckCode::kUnknownCipherPolicy, "The cipher policy is not known."},
    {JckCode::kUnknownComplianceMode, "The compliance mode is not known."},
};

}  // namespace

const char* ExplainStatus(JckStatus status) {
    for (const StatusText& row : kTexts)
        if (row.status == status) return row.text;
    return nullptr;
}
