// Record input and output between the kit and a TLS socket's peer, the client handshake, and the kit policy that a
// handshake runs under.
#include <cstdlib>
#include <cstring>

#include "Lib/Client/SslAsock/SslASock_Core.h"
#include "Lib/Client/TransportInterface/TransportInterface.h"
#include "Pal/Win32/Pal_Win32_Timing.h"
#include "runtime/net/NetStub.h"
#include "runtime/net/SocketError.h"

namespace {

constexpr std::uint32_t kPollMs = 10;
constexpr std::uint32_t kHandshakeLimitMs = 30000;
// The first bytes of a TLS record: its content type and the major version, which is 3 for every TLS version.
constexpr std::uint8_t kRecordHandshake = 22;
constexpr std::uint8_t kRecordApplicationData = 23;
constexpr std::uint8_t kRecordMajorVersion = 3;
constexpr std::uint64_t kLargestWrite = 0x40000000;  // one write call takes at most this much

NetLock g_sdkLock{};

void SetSocketError(SOCKET real, std::uint32_t code) {
    Net_SetSocketError(real, code, NetErrorTarget::kThread | NetErrorTarget::kSocket);
}

void SetLastError(int code) { ::WSASetLastError(code); }

}  // namespace

NetLock* SslSdkLock() { return &g_sdkLock; }

std::uint32_t SslPutData(const SslIo& io, const std::uint8_t* bytes, std::uint64_t length, SslSocketRecord* record) {
    if (length >= 2) {
        if (record->stage == SslStage::kCreated && bytes[0] == kRecordHandshake && bytes[1] == kRecordMajorVersion)
            record->stage = SslStage::kHelloSent;
        if (record->stage == SslStage::kHandshakeRead && bytes[0] == kRecordApplicationData &&
            bytes[1] == kRecordMajorVersion) {
            record->stage = SslStage::kDataSent;
        }
    }
    std::uint64_t sent = 0;
    while (sent < length) {
        std::uint64_t rest = length - sent;
        int chunk = static_cast<int>(rest > kLargestWrite ? kLargestWrite : rest);
        int result = io.write(record, reinterpret_cast<const char*>(bytes + sent), chunk);
        if (result > 0) {
            sent += static_cast<std::uint64_t>(result);
        } else if (result == SOCKET_ERROR && ::WSAGetLastError() == WSAEWOULDBLOCK) {
            Pal_Time_Sleep(kPollMs);
        } else {
            return ~0U;
        }
    }
    return 0;
}

std::uint32_t SslGetData(const SslIo& io, std::uint64_t* count, SslSocketRecord* record) {
    *count = 0;
    std::uint64_t end = record->readPosition + record->unconsumed;
    if (end >= kSslReceiveBuffer) return 0;
    int result = io.read(record, reinterpret_cast<char*>(record->receiveBuffer + end),
                         static_cast<int>(kSslReceiveBuffer - end));
    if (result > 0) {
        record->unconsumed += static_cast<std::uint64_t>(result);
        *count = static_cast<std::uint64_t>(result);
        if (record->stage == SslStage::kHelloSent || record->stage == SslStage::kDataSent) {
            ++record->stage;
            record->waitPolls = 0;
        }
        return 0;
    }
    if (result == 0) {
        record->peerClosed = 1;
        return ~0U;
    }
    if (::WSAGetLastError() != WSAEWOULDBLOCK) return ~0U;
    std::uint32_t timeout = SslState().timeoutMs;
    bool pending = record->stage == SslStage::kHelloSent || record->stage == SslStage::kDataSent;
    bool allowed = true;
    if (record->handshakeDone != 0 && pending) {
        allowed = record->waitPolls * kPollMs <= timeout;
        ++record->waitPolls;
    } else if (record->handshakeDone == 0) {
        allowed = record->waitPolls * kPollMs <= kHandshakeLimitMs &&
                  (timeout == 0 || record->waitPolls * kPollMs <= timeout);
        ++record->waitPolls;
    }
    if (record->established == 0) Pal_Time_Sleep(kPollMs);
    SetLastError(WSAEWOULDBLOCK);
    return allowed ? 0 : ~0U;
}

JckStatus SslEncryptAndSend(const SslIo& io, const std::uint8_t* bytes, std::uint32_t length, std::uint32_t* taken,
                            SslSocketRecord* record) {
    if (bytes == nullptr || taken == nullptr) return SslStatus::kBadArgument;
    *taken = 0;
    if (length == 0) return 0;
    std::uint8_t output[JckSize::kRecordOutput];
    for (;;) {
        std::uint64_t consumed = 0;
        std::uint64_t outputLength = sizeof(output);
        JckStatus status =
            doEncryptData(record->context, bytes + *taken, length - *taken, &consumed, output, &outputLength);
        if (status != JckCode::kOk && status != JckCode::kWantMore) return status;
        *taken += static_cast<std::uint32_t>(consumed);
        if (outputLength != 0 && SslPutData(io, output, outputLength, record) != 0) return SslStatus::kCallbackFailed;
        if (status == JckCode::kWantMore || *taken >= length) return 0;
    }
}

// One decrypt into `output` from the ciphertext held; moves the read position by what the kit took.
JckStatus SslDecryptHeld(SslSocketRecord* record, std::uint8_t* output, std::uint64_t capacity,
                         std::uint64_t* produced) {
    std::uint64_t consumed = 0;
    std::uint64_t outputLength = capacity;
    JckStatus status = doDecryptData(record->context, record->receiveBuffer + record->readPosition, record->unconsumed,
                                     &consumed, output, &outputLength);
    *produced = 0;
    if (status != JckCode::kOk && status != JckCode::kWantMore) return status;
    if (consumed > record->unconsumed) consumed = record->unconsumed;
    record->unconsumed -= consumed;
    record->readPosition = record->unconsumed == 0 ? 0 : record->readPosition + consumed;
    *produced = outputLength;
    return status;
}

namespace {

// Serves plaintext that the relay exchange decrypted behind its reply.
std::uint64_t TakeSurplus(SslSocketRecord* record, char* buffer, std::uint64_t length) {
    std::uint64_t give = record->surplusCount < length ? record->surplusCount : length;
    if (give == 0) return 0;
    std::memcpy(buffer, record->surplus + record->surplusOffset, give);
    record->surplusOffset += give;
    record->surplusCount -= give;
    if (record->surplusCount == 0) {
        std::free(record->surplus);
        record->surplus = nullptr;
        record->surplusOffset = 0;
    }
    return give;
}

}  // namespace

int SslReceive(const SslIo& io, SslSocketRecord* record, char* buffer, std::uint32_t length) {
    // Every entry has refused such a count already; the decrypt loop below must never see one, since its result is an
    // int and its writes are bounded by the count alone.
    if (!TransportInterface_LengthAccepted(length)) return SOCKET_ERROR;
    if (record->closeSeen != 0) return 0;
    JckStatus status = SslStatus::kBadArgument;
    std::uint64_t produced = 0;
    if (buffer != nullptr && length == 0) return 0;  // nothing asked: nothing read, nothing lost
    if (buffer != nullptr) {
        auto* out = reinterpret_cast<std::uint8_t*>(buffer);
        produced = TakeSurplus(record, buffer, length);
        status = JckCode::kWantMore;
        bool failed = false;
        while (produced < length) {
            // The kit may hold plaintext already, so it is asked also when no ciphertext waits.
            for (;;) {
                std::uint64_t made = 0;
                JckStatus step = SslDecryptHeld(record, out + produced, length - produced, &made);
                produced += made;
                if (step != JckCode::kOk && step != JckCode::kWantMore) {
                    status = step;
                    failed = true;
                    break;
                }
                if (record->unconsumed == 0 || produced >= length || made == 0) break;
            }
            if (failed || produced >= length) break;
            if (record->unconsumed >= kSslReceiveBuffer) {
                if (produced == 0) {
                    status = SslStatus::kBufferFull;
                    failed = true;
                }
                break;
            }
            std::uint64_t count = 0;
            if (SslGetData(io, &count, record) != 0) {
                if (produced == 0) {
                    status = SslStatus::kCallbackFailed;
                    failed = true;
                }
                break;
            }
            if (count == 0) break;
        }
        if (!failed) status = produced != 0 ? 0 : JckCode::kWantMore;
    }
    if (status == 0) return static_cast<int>(produced);
    if (status == JckCode::kPeerClosed) {
        record->closeSeen = 1;
        return static_cast<int>(produced);
    }
    if (status == JckCode::kWantMore) {
        SetSocketError(static_cast<SOCKET>(record->realSocket), WSAEWOULDBLOCK);
        return SOCKET_ERROR;
    }
    if (produced != 0) return static_cast<int>(produced);  // bytes already taken from the kit are never dropped
    if (record->peerClosed != 0) return 0;
    int kept = ::WSAGetLastError();
    if (status != SslStatus::kCallbackFailed) {
        SetSocketError(static_cast<SOCKET>(record->realSocket), SslError::kKitBase + status);
        kept = static_cast<int>(SslError::kKitBase + status);
    }
    _SslASock_handleError(record, status);
    SetLastError(kept);
    return SOCKET_ERROR;
}

int SslSendRecord(const SslIo& io, SslSocketRecord* record, const char* buffer, std::uint32_t length, const char* tag) {
    if (!TransportInterface_LengthAccepted(length)) return SOCKET_ERROR;
    std::uint32_t taken = 0;
    NetStub_LockAcquire(&g_sdkLock, tag);
    JckStatus status = SslEncryptAndSend(io, reinterpret_cast<const std::uint8_t*>(buffer), length, &taken, record);
    int kept = ::WSAGetLastError();
    NetStub_LockRelease(&g_sdkLock);
    if (status == 0) return static_cast<int>(taken);
    if (status != SslStatus::kCallbackFailed) {
        SetSocketError(static_cast<SOCKET>(record->realSocket), SslError::kKitBase + status);
    } else {
        SetLastError(kept);
    }
    _SslASock_handleError(record, status);
    return SOCKET_ERROR;
}

JckStatus SslClientHandshake(const SslIo& io, SslSocketRecord* record) {
    std::uint8_t output[JckSize::kHandshakeOutput];
    for (;;) {
        std::uint64_t outputLength = sizeof(output);
        JckStatus status = doClientHandshake(record->context, record->receiveBuffer + record->readPosition,
                                             record->unconsumed, output, &outputLength);
        record->unconsumed = 0;
        record->readPosition = 0;
        if (outputLength != 0 && SslPutData(io, output, outputLength, record) != 0) return SslStatus::kCallbackFailed;
        if (status == JckCode::kHandshakeComplete) return 0;
        if (status != JckCode::kOk) return status;
        std::uint64_t count = 0;
        if (SslGetData(io, &count, record) != 0) return SslStatus::kCallbackFailed;
    }
}

JckStatus SslApplyPolicy(SslSocketRecord* record, const char* peerName, const char* relayHost) {
    // The policy is one object for every context, and a context copies it when it is bound: the record's versions,
    // selector and name go in and the binding is made under the settings lock, which every change of the policy
    // takes too, so that a context copies neither another connect's values nor a name half written.
    SslLayerState& state = SslState();
    const CriticalSectionLock hold(state.lock);
    SslCertificateChoice& choice = record->certificateChoice;
    choice.settings = state.clientAuth;
    const char* relay = relayHost != nullptr ? relayHost : state.relayHost;
    const std::size_t length = ::strnlen(relay, sizeof(choice.relayHost) - 1);
    std::memcpy(choice.relayHost, relay, length);
    choice.relayHost[length] = '\0';
    JckStatus status = SSLPSetSslProtocolVersion(state.policy, record->protocolVersions);
    if (status == 0)
        status = SSLPSetClientCertificateSelector(state.policy, _SslASock_SelectClientCertificate, &choice);
    if (status == 0 && peerName != nullptr) status = SSLPSetCommonName(state.policy, peerName);
    if (status == 0) status = setSslPolicyForContext(record->context, state.policy);
    if (peerName != nullptr) SSLPSetCommonName(state.policy, state.commonName);
    return status == JckCode::kPolicyReplaced ? 0 : status;
}
