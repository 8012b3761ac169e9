#include "KpxCore/Session.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "KpxCore/EngineStatus.h"
#include "KpxCore/Wire.h"
#include "runtime/ByteReader.h"

namespace kpxcore {

namespace {

// The engine reports a warning delay and no session flags with every acceptance.
constexpr std::uint32_t kWarnPair[2] = {0, 1000};
constexpr std::uint32_t kSessionFlags[3] = {0, 0, 0};
constexpr std::size_t kTraceLineSize = 128;
// The most buffers one write takes: a frame of the largest payload in 1500-byte pieces.
constexpr std::size_t kMostBuffers = (KpxWire::kHead + KpxWire::kMaxPayload + kKpxBufferData - 1) / kKpxBufferData;

std::vector<std::uint8_t> Frame(std::uint8_t type, std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> frame;
    frame.reserve(KpxWire::kHead + payload.size());
    KpxWire::Put(frame, type, 1);
    KpxWire::Put(frame, static_cast<std::uint32_t>(payload.size()), 2);
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

// A ticket field: u16 length and the bytes.
std::optional<std::span<const std::uint8_t>> ReadTicket(ByteReader& reader) {
    const auto length = reader.Read<std::uint16_t>();
    if (!length) return std::nullopt;
    return reader.Take(*length);
}

void PutTicket(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> ticket) {
    KpxWire::Put(out, static_cast<std::uint32_t>(ticket.size()), 2);
    out.insert(out.end(), ticket.begin(), ticket.end());
}

}  // namespace

EngineGlobals& Globals() {
    static EngineGlobals globals;
    return globals;
}

// ---- Client calls ---------------------------------------------------------------------------------------------------

KpxStatusCode Session::Open(const KpxSessionParams* params) {
    if (params == nullptr) return kEngineBadArgument;
    if (state_ != State::kNew) return kEngineBadState;
    KeepTicket(params->securityTicket, params->gatewayTicket);
    KeepParams(params->reliabilityParams);

    std::vector<std::uint8_t> payload;
    PutTicket(payload, ticket_);
    state_ = State::kOpening;
    return Write(Frame(KpxWire::kOpen, payload));
}

KpxStatusCode Session::Resume(const KpxResumeParams* params) {
    if (params == nullptr) return kEngineBadArgument;
    if (sessionId_ == 0 || state_ == State::kClosing || state_ == State::kClosed) return kEngineBadState;
    KeepTicket(params->pSecurityTicket, params->pGatewayConnectionTicket);
    KeepParams(params->pReliabilityParams);

    // Whatever the old transport left half-read is gone with it.
    inbound_.clear();
    std::vector<std::uint8_t> payload;
    KpxWire::Put(payload, sessionId_, 4);
    KpxWire::Put(payload, rxSeq_, 4);
    PutTicket(payload, ticket_);
    state_ = State::kResuming;
    Trace("KpxCore: resuming the session\n");
    return Write(Frame(KpxWire::kResume, payload));
}

KpxStatusCode Session::Suspend() {
    if (state_ == State::kClosed) return kEngineBadState;
    if (state_ == State::kOpen || state_ == State::kResuming) state_ = State::kSuspended;
    inbound_.clear();
    return kEngineOk;
}

KpxStatusCode Session::Close() {
    switch (state_) {
        case State::kOpening:
        case State::kOpen:
        case State::kResuming: {
            std::vector<std::uint8_t> payload;
            KpxWire::Put(payload, 0, 2);
            state_ = State::kClosing;
            return Write(Frame(KpxWire::kClose, payload));
        }
        case State::kClosing: return kEngineOk;
        default:
            // No transport to tell: the session just ends.
            state_ = State::kClosed;
            return kEngineOk;
    }
}

void Session::Ended() {
    if (const TcpXService* service = Globals().service; service != nullptr) service->OnSessionEnded(handle_);
}

KpxStatusCode Session::DataArrived(KpxBuffer* buffer) {
    if (buffer == nullptr || buffer->bufStart == nullptr || buffer->bufEnd < buffer->bufStart) {
        return kEngineBadArgument;
    }
    if (state_ == State::kNew || state_ == State::kClosed) return kEngineBadState;

    // Whole frames are read in place; only the bytes of a frame that is not yet whole are kept. A handler may call
    // back into the session (a resumption clears what is kept), so kept bytes are read from a copy.
    std::span<const std::uint8_t> bytes(buffer->bufStart, buffer->bufEnd);
    if (!inbound_.empty()) {
        inbound_.insert(inbound_.end(), bytes.begin(), bytes.end());
        scratch_.swap(inbound_);
        inbound_.clear();
        bytes = scratch_;
    }
    ByteReader reader(bytes.data(), bytes.size());
    KpxStatusCode status = kEngineOk;
    while (status >= 0 && state_ != State::kClosed) {
        const std::size_t frameStart = reader.Offset();
        const auto type = reader.Read<std::uint8_t>();
        const auto length = reader.Read<std::uint16_t>();
        const auto payload = length ? reader.Take(*length) : std::nullopt;
        if (!type || !payload) {
            reader.Seek(frameStart);
            break;
        }
        status = HandleFrame(*type, *payload);
    }
    if (status >= 0 && state_ != State::kClosed && state_ != State::kSuspended) {
        const auto rest = reader.Slice(reader.Offset(), reader.Remaining());
        if (rest) inbound_.insert(inbound_.begin(), rest->begin(), rest->end());
    }
    if (status >= 0 && unackedFrames_ >= kAckEvery && state_ == State::kOpen) {
        status = std::min(status, Acknowledge());
        status = std::min<KpxStatusCode>(status, kEngineOk);
    }
    // A refused buffer stays the caller's; a taken one is given back here.
    const auto release = reinterpret_cast<KpxUpBufferRelease>(Globals().callbacks.bufferRelease);
    if (status >= 0 && release != nullptr) release(handle_, buffer);
    return status;
}

KpxStatusCode Session::SendChannelFrame(std::uint8_t type, std::span<const std::uint8_t> payload) {
    if (state_ == State::kNew || state_ == State::kClosing || state_ == State::kClosed) return kEngineBadState;
    std::vector<std::uint8_t> body;
    body.reserve(KpxWire::kSeq + payload.size());
    KpxWire::Put(body, ++txSeq_, 4);
    body.insert(body.end(), payload.begin(), payload.end());
    unacknowledged_.push_back(Sent{txSeq_, Frame(type, body)});
    // While the transport is away the frame waits for the replay.
    if (state_ != State::kOpen) return kEngineOk;
    return Write(unacknowledged_.back().frame);
}

// ---- Frames from the gateway ----------------------------------------------------------------------------------------

KpxStatusCode Session::HandleFrame(std::uint8_t type, std::span<const std::uint8_t> payload) {
    if (type >= KpxWire::kFirstChannel) return OnChannelFrame(type, payload);
    switch (type) {
        case KpxWire::kAccept: return OnAccept(payload);
        case KpxWire::kResumed: return OnResumed(payload);
        case KpxWire::kTicket: return OnTicket(payload);
        case KpxWire::kAck: {
            ByteReader reader(payload);
            const auto seq = reader.Read<std::uint32_t>();
            if (!seq) return kEngineProtocol;
            Acknowledged(*seq);
            return kEngineOk;
        }
        case KpxWire::kClose: return OnClose(payload);
        default: return kEngineProtocol;
    }
}

KpxStatusCode Session::OnAccept(std::span<const std::uint8_t> payload) {
    if (state_ != State::kOpening) return kEngineProtocol;
    ByteReader reader(payload);
    const auto id = reader.Read<std::uint32_t>();
    const auto ticket = ReadTicket(reader);
    if (!id || !ticket || *id == 0 || !TakeTicket(*ticket)) return kEngineProtocol;
    sessionId_ = *id;
    state_ = State::kOpen;
    Trace("KpxCore: session accepted\n");

    const KpxSessionCallbacks& callbacks = Globals().callbacks;
    if (callbacks.sessionAccepted2 != nullptr) {
        KpxAcceptedSessionInfo info{};
        info.ticket = &ticketRecord_;
        info.params = params_.data();
        info.warnPair = kWarnPair;
        info.flags = kSessionFlags;
        reinterpret_cast<KpxUpSessionAccepted2>(callbacks.sessionAccepted2)(handle_, &info);
    } else if (callbacks.sessionAccepted != nullptr) {
        reinterpret_cast<KpxUpSessionAccepted>(callbacks.sessionAccepted)(handle_, &ticketRecord_, params_.data(),
                                                                          kWarnPair, kSessionFlags, 0, 0, 0);
    }
    // A refused proxy connection is the client's to report; the session itself stands.
    return kEngineOk;
}

KpxStatusCode Session::OnResumed(std::span<const std::uint8_t> payload) {
    if (state_ != State::kResuming) return kEngineProtocol;
    ByteReader reader(payload);
    const auto peerReceived = reader.Read<std::uint32_t>();
    const auto ticket = ReadTicket(reader);
    if (!peerReceived || !ticket || !TakeTicket(*ticket)) return kEngineProtocol;
    Acknowledged(*peerReceived);
    state_ = State::kOpen;
    Trace("KpxCore: session resumed\n");
    ReplayUnacknowledged();
    if (void* resumed = Globals().callbacks.sessionResumed; resumed != nullptr) {
        reinterpret_cast<KpxUpSessionResumed>(resumed)(handle_, &ticketRecord_, params_.data(), 0);
    }
    return kEngineOk;
}

KpxStatusCode Session::OnTicket(std::span<const std::uint8_t> payload) {
    ByteReader reader(payload);
    const auto ticket = ReadTicket(reader);
    if (!ticket || !TakeTicket(*ticket)) return kEngineProtocol;
    if (void* update = Globals().callbacks.securityTicket; update != nullptr) {
        reinterpret_cast<KpxUpSecurityTicket>(update)(handle_, &ticketRecord_, params_.data());
    }
    return kEngineOk;
}

KpxStatusCode Session::OnClose(std::span<const std::uint8_t> payload) {
    ByteReader reader(payload);
    const auto reason = reader.Read<std::uint16_t>();
    if (!reason) return kEngineProtocol;
    // A peer that asks us to close is answered, so that it need not wait.
    if (*reason == 0 && state_ != State::kClosing) {
        std::vector<std::uint8_t> answer;
        KpxWire::Put(answer, 0, 2);
        Write(Frame(KpxWire::kClose, answer));
    }
    state_ = State::kClosed;
    Trace("KpxCore: session closed by the gateway\n");

    const KpxSessionCallbacks& callbacks = Globals().callbacks;
    std::uint32_t result = kCallbackOk;
    if (callbacks.sessionClosing != nullptr) {
        std::uint32_t out = 0;
        result = reinterpret_cast<KpxUpSessionClosing>(callbacks.sessionClosing)(handle_, 0, &out, *reason);
    }
    if (callbacks.sessionClosed != nullptr) {
        reinterpret_cast<KpxUpSessionClosed>(callbacks.sessionClosed)(handle_, 0, 0, 0);
    }
    Ended();
    return result == kCallbackOk ? kEngineOk : static_cast<KpxStatusCode>(kEngineRefused);
}

KpxStatusCode Session::OnChannelFrame(std::uint8_t type, std::span<const std::uint8_t> payload) {
    // What the gateway sent before it saw our close is of no use any more.
    if (state_ == State::kClosing) return kEngineOk;
    if (state_ != State::kOpen) return kEngineProtocol;
    ByteReader reader(payload);
    const auto seq = reader.Read<std::uint32_t>();
    if (!seq) return kEngineProtocol;
    // A replay is acknowledged at once, so that the peer stops sending what we have; new frames are acknowledged
    // together, as a reliable transport does.
    if (*seq <= rxSeq_) {
        unackedFrames_ = kAckEvery;
        return kEngineOk;  // seen before: a replay of what arrived before a cut
    }
    ++unackedFrames_;
    if (*seq != rxSeq_ + 1) return kEngineProtocol;
    rxSeq_ = *seq;
    const TcpXService* service = Globals().service;
    if (service == nullptr) return kEngineOk;
    return service->OnFrame(handle_, type, payload.data() + KpxWire::kSeq,
                            static_cast<std::uint32_t>(payload.size() - KpxWire::kSeq));
}

// ---- Helpers --------------------------------------------------------------------------------------------------------

void Session::Acknowledged(std::uint32_t seq) {
    while (!unacknowledged_.empty() && unacknowledged_.front().seq <= seq) unacknowledged_.pop_front();
}

KpxStatusCode Session::Acknowledge() {
    unackedFrames_ = 0;
    std::array<std::uint8_t, KpxWire::kHead + 4> ack{KpxWire::kAck, 4, 0};
    const auto seq = KpxWire::Le32(rxSeq_);
    std::copy(seq.begin(), seq.end(), ack.begin() + KpxWire::kHead);
    return Write(ack);
}

void Session::ReplayUnacknowledged() {
    for (const Sent& sent : unacknowledged_) {
        if (Write(sent.frame) < 0) return;
    }
}

bool Session::TakeTicket(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > 0xFFFF) return false;
    ticket_.assign(bytes.begin(), bytes.end());
    ticketRecord_.type = 0;
    ticketRecord_.length = static_cast<std::uint16_t>(ticket_.size());
    ticketRecord_.data = ticket_.empty() ? nullptr : ticket_.data();
    return true;
}

void Session::KeepTicket(const KpxSecurityTicket* ticket, const KpxBlob16* gatewayTicket) {
    if (ticket != nullptr && ticket->data != nullptr) {
        TakeTicket({ticket->data, ticket->length});
    } else if (gatewayTicket != nullptr && gatewayTicket->bytes != nullptr) {
        TakeTicket({gatewayTicket->bytes, gatewayTicket->length});
    } else {
        TakeTicket({});
    }
}

void Session::KeepParams(const void* params) {
    if (params != nullptr) std::memcpy(params_.data(), params, params_.size());
}

// Writes through the client in fresh buffers of at most 1500 bytes, released once the client has them.
KpxStatusCode Session::Write(std::span<const std::uint8_t> bytes) {
    const KpxSessionCallbacks& callbacks = Globals().callbacks;
    const auto getBuffer = reinterpret_cast<KpxUpGetBuffer>(callbacks.getBuffer);
    const auto release = reinterpret_cast<KpxUpBufferRelease>(callbacks.bufferRelease);
    const auto write = reinterpret_cast<KpxUpWriteData>(callbacks.writeData);
    if (getBuffer == nullptr || release == nullptr || write == nullptr) return kEngineBadState;

    // The client may relink the chain (what it cannot write yet waits on a chain of its own), so the buffers to
    // release are kept apart.
    std::array<KpxBuffer*, kMostBuffers> taken{};
    std::size_t count = 0;
    KpxBuffer* chain = nullptr;
    KpxBuffer** tail = &chain;
    KpxStatusCode status = kEngineOk;
    for (std::size_t offset = 0; offset < bytes.size();) {
        const auto size = static_cast<std::uint16_t>(std::min<std::size_t>(kKpxBufferData, bytes.size() - offset));
        KpxBuffer* buffer = nullptr;
        if (getBuffer(handle_, 0, size, &buffer) != kCallbackOk || buffer == nullptr) {
            status = kEngineNoMemory;
            break;
        }
        std::memcpy(buffer->dataStart, bytes.data() + offset, size);
        buffer->dataEnd = buffer->dataStart + size;
        buffer->next = nullptr;
        *tail = buffer;
        tail = &buffer->next;
        offset += size;
        taken[count++] = buffer;
    }
    if (status >= 0 && chain != nullptr) write(handle_, chain);
    for (std::size_t i = 0; i < count; ++i) release(handle_, taken[i]);
    return status;
}

void Session::Trace(const char* text) {
    const auto trace = reinterpret_cast<KpxUpTrace>(Globals().callbacks.trace);
    if (trace == nullptr) return;
    char line[kTraceLineSize];
    std::strncpy(line, text, sizeof(line) - 1);
    line[sizeof(line) - 1] = '\0';
    trace(handle_, line);
}

}  // namespace kpxcore
