// The SOCKS5 client exchange inside a TLS tunnel: greeting, CONNECT by domain name, and the reply with its bound
// address dropped.
#include "Lib/Client/SslAsock/SslASock_Socks5.h"

#include <cstdlib>
#include <cstring>

#include "Lib/Client/Proxy/Proxy_Socks5.h"

namespace {

constexpr std::size_t kRequestNameAt = 5;      // after version, command, reserved byte, address type and name length
constexpr std::uint8_t kPrivateMethod = 0x80;  // the first of the methods that RFC 1928 leaves to private use
constexpr std::uint8_t kReplySucceeded = 0;
constexpr std::uint8_t kMethodNone = 0;

enum State : std::uint32_t {
    kGreeting = 0,
    kServerHello = 1,
    kConnectReply = 2,
    kNameLength = 3,
    kBoundAddress = 4,
    kBoundPort = 5,
    kDone = 6,
    kBroken = 7,
};

// Moves the queued bytes to the front when `more` bytes do not fit behind them; false when they never fit.
bool MakeRoom(Socks5ByteQueue& queue, std::uint64_t more) {
    if (queue.readOffset + queue.count + more <= queue.capacity) return true;
    if (queue.count + more > queue.capacity) return false;
    std::memmove(queue.bytes, queue.bytes + queue.readOffset, queue.count);
    queue.readOffset = 0;
    return true;
}

std::uint64_t Push(Socks5ByteQueue& queue, const std::uint8_t* bytes, std::uint64_t length) {
    std::uint64_t room = queue.capacity - queue.count;
    std::uint64_t take = length < room ? length : room;
    if (take == 0 || !MakeRoom(queue, take)) return 0;
    std::memcpy(queue.bytes + queue.readOffset + queue.count, bytes, take);
    queue.count += take;
    return take;
}

void Drop(Socks5ByteQueue& queue, std::uint64_t length) {
    queue.readOffset += length;
    queue.count -= length;
    if (queue.count == 0) queue.readOffset = 0;
}

const std::uint8_t* Front(const Socks5ByteQueue& queue) { return queue.bytes + queue.readOffset; }

// Queues the CONNECT request by domain name; false when it does not all fit (what fits is queued).
bool socks5Handshake_connectRequest(Socks5TlsExchange& exchange) {
    std::size_t hostLength = std::strlen(exchange.targetHost);
    std::uint8_t request[kSocks5QueueSize + 8];
    std::size_t length = kRequestNameAt + hostLength + sizeof(std::uint16_t);
    if (hostLength > socks5::kNameMax) return false;
    request[0] = socks5::kVersion;
    request[1] = socks5::kCommandConnect;
    request[2] = 0;
    request[3] = socks5::kAddressName;
    request[4] = static_cast<std::uint8_t>(hostLength);
    std::memcpy(request + kRequestNameAt, exchange.targetHost, hostLength);
    request[kRequestNameAt + hostLength] = static_cast<std::uint8_t>(exchange.targetPort >> 8);
    request[kRequestNameAt + hostLength + 1] = static_cast<std::uint8_t>(exchange.targetPort & 0xFF);
    return Push(exchange.output, request, length) == length;
}

enum class Step { kDone, kFailed, kShort };

Step socks5Handshake_serverHello(Socks5TlsExchange& exchange) {
    if (exchange.input.count < 2) return Step::kShort;
    const std::uint8_t* reply = Front(exchange.input);
    bool good = reply[0] == socks5::kVersion && reply[1] == kMethodNone;
    Drop(exchange.input, 2);
    if (!good || !socks5Handshake_connectRequest(exchange)) return Step::kFailed;
    exchange.state = kConnectReply;
    return Step::kDone;
}

Step socks5Handshake_connectResponse(Socks5TlsExchange& exchange) {
    if (exchange.input.count < 4) return Step::kShort;
    const std::uint8_t* reply = Front(exchange.input);
    std::uint8_t version = reply[0];
    std::uint8_t status = reply[1];
    std::uint8_t addressType = reply[3];
    Drop(exchange.input, 4);
    if (version != socks5::kVersion || status != kReplySucceeded) return Step::kFailed;
    if (addressType == socks5::kAddressIpv4) {
        exchange.addressToSkip = 4;
        exchange.state = kBoundAddress;
    } else if (addressType == socks5::kAddressName) {
        exchange.addressToSkip = 0;
        exchange.state = kNameLength;
    } else {
        return Step::kFailed;
    }
    return Step::kDone;
}

Step RunState(Socks5TlsExchange& exchange) {
    static constexpr std::uint8_t kGreetingBytes[] = {socks5::kVersion, 2, kMethodNone, kPrivateMethod};
    switch (exchange.state) {
        case kGreeting:
            if (Push(exchange.output, kGreetingBytes, sizeof(kGreetingBytes)) != sizeof(kGreetingBytes)) {
                return Step::kFailed;
            }
            exchange.state = kServerHello;
            return Step::kDone;
        case kServerHello: return socks5Handshake_serverHello(exchange);
        case kConnectReply: return socks5Handshake_connectResponse(exchange);
        case kNameLength: {
            if (exchange.input.count < 1) return Step::kShort;
            std::uint8_t length = Front(exchange.input)[0];
            Drop(exchange.input, 1);
            if (length == 0) return Step::kFailed;
            exchange.addressToSkip = length;
            exchange.state = kBoundAddress;
            return Step::kDone;
        }
        case kBoundAddress:
            if (exchange.input.count < exchange.addressToSkip) return Step::kShort;
            Drop(exchange.input, exchange.addressToSkip);
            exchange.state = kBoundPort;
            return Step::kDone;
        case kBoundPort:
            if (exchange.input.count < 2) return Step::kShort;
            Drop(exchange.input, 2);
            exchange.state = kDone;
            return Step::kDone;
        default: return Step::kFailed;
    }
}

std::uint32_t socks5HandshakeRun(Socks5TlsExchange& exchange) {
    std::uint32_t result = Socks5Result::kFirstFailed;
    for (;;) {
        if (exchange.state == kDone) {
            result = Socks5Result::kComplete;
        } else if (exchange.state == kBroken) {
            result = Socks5Result::kFailed;
        } else {
            Step step = RunState(exchange);
            if (step == Step::kShort) return 0;
            if (step == Step::kFailed) {
                exchange.state = kBroken;
            } else {
                result = 0;
            }
        }
        if (result != 0) return result;
        // An exact reply completes the exchange in the same pass.
        if (exchange.input.count == 0 && exchange.state != kDone) return result;
    }
}

bool AllocateQueue(Socks5ByteQueue& queue) {
    queue.bytes = static_cast<std::uint8_t*>(std::calloc(1, kSocks5QueueSize));
    queue.capacity = kSocks5QueueSize;
    return queue.bytes != nullptr;
}

}  // namespace

std::uint32_t socks5HandshakeStart(Socks5TlsExchange** exchange, const char* targetHost, std::uint16_t targetPort) {
    if (exchange == nullptr) return Socks5Result::kNoState;
    if (targetHost == nullptr) return Socks5Result::kBadArgument;
    auto* made = static_cast<Socks5TlsExchange*>(std::calloc(1, sizeof(Socks5TlsExchange)));
    if (made == nullptr) return Socks5Result::kNoMemory;
    std::size_t length = std::strlen(targetHost);
    made->targetHost = static_cast<char*>(std::malloc(length + 1));
    if (made->targetHost != nullptr) std::memcpy(made->targetHost, targetHost, length + 1);
    made->targetPort = targetPort;
    if (made->targetHost == nullptr || !AllocateQueue(made->input) || !AllocateQueue(made->output)) {
        socks5HandshakeEnd(&made);
        return Socks5Result::kNoMemory;
    }
    *exchange = made;
    return 0;
}

std::uint32_t socks5HandshakeProcess(Socks5TlsExchange* exchange, const std::uint8_t* reply, std::uint32_t replyCount,
                                     std::uint8_t* output, std::uint32_t* outputLength) {
    if (exchange == nullptr) return Socks5Result::kNoState;
    if (reply == nullptr && replyCount != 0) return Socks5Result::kBadArgument;
    if (output == nullptr || outputLength == nullptr) return Socks5Result::kBadArgument;
    if (*outputLength == 0) return Socks5Result::kNoRoom;
    std::uint32_t capacity = *outputLength;
    *outputLength = 0;
    std::uint32_t fed = 0;
    for (;;) {
        std::uint32_t result = socks5HandshakeRun(*exchange);
        std::uint64_t give = exchange->output.count < capacity ? exchange->output.count : capacity;
        if (give != 0) {
            std::memcpy(output + *outputLength, Front(exchange->output), give);
            Drop(exchange->output, give);
            *outputLength += static_cast<std::uint32_t>(give);
            capacity -= static_cast<std::uint32_t>(give);
        }
        if (result != 0 || fed == replyCount) return result;
        std::uint64_t taken = Push(exchange->input, reply + fed, replyCount - fed);
        if (taken == 0) return result;
        fed += static_cast<std::uint32_t>(taken);
    }
}

std::uint32_t socks5HandshakeEnd(Socks5TlsExchange** exchange) {
    if (exchange == nullptr || *exchange == nullptr) return Socks5Result::kNoState;
    std::free((*exchange)->targetHost);
    std::free((*exchange)->input.bytes);
    std::free((*exchange)->output.bytes);
    std::free(*exchange);
    *exchange = nullptr;
    return 0;
}
