// One KPX session of the stand-in engine: the session frames of the wire, the sequenced channel stream with its
// replay store, and the calls back into the client. See Wire.h for the frames.
//
// A session is driven by one client thread at a time (the client holds its record lock around every engine call),
// so it keeps no lock. Callbacks into the client are made from inside the engine call that caused them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "imports/KpxCore.h"
#include "imports/TcpXSvc.h"

namespace kpxcore {

// Set once by KpxCoreLoad and LoadService.
struct EngineGlobals {
    KpxSessionCallbacks callbacks{};
    const TcpXService* service = nullptr;
};
EngineGlobals& Globals();

class Session;

// What a session handle designates. The client's word comes first: the client keeps its record's address there.
struct SessionHandle {
    void* clientWord;
    void* serviceWord;  // the TCP proxy service's connection
    Session* session;
};
static_assert(offsetof(SessionHandle, clientWord) == 0);

class Session {
public:
    explicit Session(SessionHandle* handle) : handle_(handle) {}
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    KpxStatusCode Open(const KpxSessionParams* params);
    KpxStatusCode Resume(const KpxResumeParams* params);
    KpxStatusCode Suspend();
    KpxStatusCode Close();
    // Reads transport bytes up to the buffer's end; releases the buffer unless the answer is negative.
    KpxStatusCode DataArrived(KpxBuffer* buffer);
    void Ended();

    // Sends a channel frame on the sequenced stream (kept until acknowledged).
    KpxStatusCode SendChannelFrame(std::uint8_t type, std::span<const std::uint8_t> payload);

private:
    enum class State { kNew, kOpening, kOpen, kSuspended, kResuming, kClosing, kClosed };
    struct Sent {
        std::uint32_t seq;
        std::vector<std::uint8_t> frame;
    };

    KpxStatusCode HandleFrame(std::uint8_t type, std::span<const std::uint8_t> payload);
    KpxStatusCode OnAccept(std::span<const std::uint8_t> payload);
    KpxStatusCode OnResumed(std::span<const std::uint8_t> payload);
    KpxStatusCode OnTicket(std::span<const std::uint8_t> payload);
    KpxStatusCode OnClose(std::span<const std::uint8_t> payload);
    KpxStatusCode OnChannelFrame(std::uint8_t type, std::span<const std::uint8_t> payload);
    void Acknowledged(std::uint32_t seq);
    KpxStatusCode Acknowledge();
    void ReplayUnacknowledged();
    bool TakeTicket(std::span<const std::uint8_t> bytes);
    void KeepTicket(const KpxSecurityTicket* ticket, const KpxBlob16* gatewayTicket);
    void KeepParams(const void* params);
    KpxStatusCode Write(std::span<const std::uint8_t> bytes);
    void Trace(const char* text);

    SessionHandle* handle_;
    State state_ = State::kNew;
    std::uint32_t sessionId_ = 0;
    std::vector<std::uint8_t> ticket_;
    KpxSecurityTicket ticketRecord_{};
    std::array<std::uint8_t, 280> params_{};
    std::uint32_t txSeq_ = 0;  // last number given
    std::uint32_t rxSeq_ = 0;  // last number received in order
    // Frames received in order since the last acknowledgement; one acknowledgement covers this many.
    static constexpr std::uint32_t kAckEvery = 32;
    std::uint32_t unackedFrames_ = 0;
    std::deque<Sent> unacknowledged_;
    std::vector<std::uint8_t> inbound_;  // bytes of a frame not yet whole
    std::vector<std::uint8_t> scratch_;  // kept bytes and the next buffer's, while they are read
};

}  // namespace kpxcore
