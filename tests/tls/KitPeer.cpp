#include "KitPeer.h"

#include <algorithm>

namespace {
constexpr std::size_t kLayerBuffer = 4096;
constexpr DWORD kReceiveTimeoutMs = 20000;
}  // namespace

KitPeer::KitPeer() { initializeContext(&context_); }

KitPeer::~KitPeer() { destroyContext(&context_); }

bool KitPeer::SendAll(const std::uint8_t* data, std::size_t size) {
    while (size != 0) {
        const int sent = ::send(socket_.Get(), reinterpret_cast<const char*>(data), static_cast<int>(size), 0);
        if (sent <= 0) return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

int KitPeer::ReceiveSome() {
    cipher_.resize(kLayerBuffer);
    const int received = ::recv(socket_.Get(), reinterpret_cast<char*>(cipher_.data()), kLayerBuffer, 0);
    cipher_.resize(received > 0 ? static_cast<std::size_t>(received) : 0);
    return received;
}

KitOutcome KitPeer::Connect(std::uint16_t port, JckPolicy policy) {
    KitOutcome outcome;
    socket_.Reset(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = ::htons(port);
    address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    if (::connect(socket_.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        outcome.winsockError = ::WSAGetLastError();
        return outcome;
    }
    const DWORD timeout = kReceiveTimeoutMs;
    ::setsockopt(socket_.Get(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof(timeout));

    if (policy != nullptr) {
        outcome.status = setSslPolicyForContext(context_, policy);
        if (outcome.status != JckCode::kOk && outcome.status != JckCode::kPolicyReplaced) return outcome;
    }
    setRemotePeerForContext(context_, INADDR_LOOPBACK, port);

    cipher_.clear();
    for (;;) {
        std::vector<std::uint8_t> output(handshakeOutput_);
        std::uint64_t length = output.size();
        outcome.status = doClientHandshake(context_, cipher_.data(), cipher_.size(), output.data(), &length);
        ++handshakeCalls_;
        cipher_.clear();
        if (length > output.size()) outcome.status = JckCode::kBufferTooSmall;
        if (length != 0 && !SendAll(output.data(), static_cast<std::size_t>(length))) {
            outcome.winsockError = ::WSAGetLastError();
            return outcome;
        }
        if (outcome.status != JckCode::kOk) return outcome;
        if (length == output.size()) continue;  // more may be waiting to go out
        const int received = ReceiveSome();
        if (received == 0) outcome.peerClosed = true;
        if (received < 0) outcome.winsockError = ::WSAGetLastError();
        if (received <= 0) return outcome;
    }
}

std::vector<std::uint8_t> KitPeer::ReadAll(std::size_t piece, JckStatus* status) {
    std::vector<std::uint8_t> body;
    std::vector<std::uint8_t> buffer(piece);
    cipher_.clear();
    for (;;) {
        std::uint64_t consumed = 0;
        std::uint64_t length = buffer.size();
        *status = doDecryptData(context_, cipher_.data(), cipher_.size(), &consumed, buffer.data(), &length);
        if (consumed != cipher_.size()) return body;  // the kit must take all it is given
        cipher_.clear();
        body.insert(body.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length));
        if (*status == JckCode::kOk) continue;
        if (*status != JckCode::kWantMore) return body;
        if (ReceiveSome() <= 0) return body;
    }
}

JckStatus KitPeer::Send(const std::string& data) {
    const auto* rest = reinterpret_cast<const std::uint8_t*>(data.data());
    std::uint64_t left = data.size();
    for (;;) {
        std::uint8_t output[JckSize::kRecordOutput];
        std::uint64_t length = sizeof(output);
        std::uint64_t consumed = 0;
        const JckStatus status = doEncryptData(context_, rest, left, &consumed, output, &length);
        if (status != JckCode::kOk && status != JckCode::kWantMore) return status;
        rest += consumed;
        left -= consumed;
        if (!SendAll(output, static_cast<std::size_t>(length))) return JckCode::kHandshakeFailed;
        if (status == JckCode::kWantMore) return status;
    }
}

std::string KitPeer::Read(std::size_t size) {
    std::string text;
    std::uint8_t buffer[512];
    cipher_.clear();
    while (text.size() < size) {
        std::uint64_t consumed = 0;
        std::uint64_t length = std::min(sizeof(buffer), size - text.size());
        const JckStatus status = doDecryptData(context_, cipher_.data(), cipher_.size(), &consumed, buffer, &length);
        cipher_.clear();
        text.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
        if (status == JckCode::kOk) continue;
        if (status != JckCode::kWantMore || ReceiveSome() <= 0) break;
    }
    return text;
}

std::vector<std::uint8_t> KitPeer::ReceiveRecord() {
    constexpr std::size_t kHeader = 5;
    std::vector<std::uint8_t> record(kHeader);
    if (::recv(socket_.Get(), reinterpret_cast<char*>(record.data()), kHeader, MSG_WAITALL) != kHeader) return {};
    const std::size_t body = static_cast<std::size_t>(record[3]) << 8 | record[4];
    record.resize(kHeader + body);
    if (::recv(socket_.Get(), reinterpret_cast<char*>(record.data() + kHeader), static_cast<int>(body), MSG_WAITALL) !=
        static_cast<int>(body))
        return {};
    return record;
}
