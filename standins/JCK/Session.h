// One client TLS session over Schannel, driven by the bytes its caller moves. Schannel is told to verify nothing;
// the session checks the server's certificate itself (CertificateCheck.h) before the handshake counts as complete.
// Used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ByteQueue.h"
#include "KitOwners.h"
#include "Keystore.h"
#include "Policy.h"

struct JckContextObject {
public:
    JckStatus BindPolicy(const JckPolicyObject& policy);
    void SetPeer(const std::string& address, std::uint16_t port);

    JckStatus Handshake(const std::uint8_t* input, std::uint64_t inputLength, std::uint8_t* output,
                        std::uint64_t* outputLength);
    JckStatus Decrypt(const std::uint8_t* input, std::uint64_t inputLength, std::uint64_t* consumed,
                      std::uint8_t* output, std::uint64_t* outputLength);
    JckStatus Encrypt(const std::uint8_t* input, std::uint64_t inputLength, std::uint64_t* consumed,
                      std::uint8_t* output, std::uint64_t* outputLength);
    JckStatus GenerateClose(std::uint8_t* output, std::uint64_t* outputLength);

    bool Established() const { return state_ == State::Established || state_ == State::Closed; }
    std::uint16_t BitStrength() const { return bitStrength_; }
    std::uint16_t ByteOverhead() const { return byteOverhead_; }
    const char* ProtocolName() const { return Established() ? protocolName_.c_str() : nullptr; }
    const char* CipherSuiteName() const { return Established() ? cipherSuiteName_.c_str() : nullptr; }
    const std::vector<std::vector<std::uint8_t>>& PeerCertificates() const { return peerCertificates_; }
    const std::vector<std::string>& Diagnostics() const { return diagnostics_; }

private:
    enum class State { Fresh, Handshaking, Established, Closed, Failed };

    JckStatus Start();
    SECURITY_STATUS AcquireCredentials(PCCERT_CONTEXT clientCertificate);
    // One call of the package's handshake step: `input` in, its output token appended to `output`; `extra` gets
    // the number of input bytes it left unused.
    SECURITY_STATUS PackageStep(std::uint8_t* input, std::size_t inputSize, ByteQueue& output, std::size_t* extra);
    JckStatus ContinueHandshake();
    JckStatus Complete();
    void OfferClientCertificate();
    void WatchServerFlight();
    JckStatus AcceptPostHandshake(std::vector<std::uint8_t>& message);
    JckStatus Fail(JckStatus status, const char* what, SECURITY_STATUS error);

    State state_ = State::Fresh;
    bool hasPolicy_ = false;
    JckPolicyObject policy_;
    std::string peer_;
    std::wstring targetName_;
    UniqueCredentials credentials_;
    UniqueSecurityContext context_;
    ByteQueue incoming_;     // ciphertext not yet used
    ByteQueue outgoing_;     // handshake bytes not yet handed out
    ByteQueue pendingSend_;  // bytes the package made while decrypting, sent before the next record
    ByteQueue plaintext_;    // decrypted bytes not yet handed out
    bool closeReceived_ = false;
    JckStatus pendingFailure_ = JckCode::kOk;  // a record's failure that came behind plaintext already handed out
    SecPkgContext_StreamSizes sizes_{};

    // The server's handshake messages as they pass, to see whether it asks for a client certificate.
    ByteQueue serverHandshake_;
    std::size_t watched_ = 0;  // bytes at the front of `incoming_` that the flight watch has read
    bool serverFlightDone_ = false;
    bool certificateRequested_ = false;
    bool certificateOffered_ = false;
    int credentialRequests_ = 0;
    UniqueCredentials clientCredentials_;

    std::uint16_t bitStrength_ = 0;
    std::uint16_t byteOverhead_ = 0;
    std::string protocolName_;
    std::string cipherSuiteName_;
    std::vector<std::vector<std::uint8_t>> peerCertificates_;
    std::vector<std::string> diagnostics_;
};
