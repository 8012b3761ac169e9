// Drives one kit context over a blocking loopback socket, the way the TLS layer does: ciphertext moves in pieces of
// at most 4096 bytes, plaintext is asked for in whatever piece size the test chooses.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdint>
#include <string>
#include <vector>

#include "imports/JCK.h"
#include "runtime/Owners.h"

// How a connect and handshake ended: the kit's status, or the transport's failure.
struct KitOutcome {
    JckStatus status = JckCode::kOk;  // 7 once complete
    int winsockError = 0;             // a connect or transfer failure
    bool peerClosed = false;          // the server ended the TCP connection first
};

class KitPeer {
public:
    KitPeer();
    ~KitPeer();
    KitPeer(const KitPeer&) = delete;
    KitPeer& operator=(const KitPeer&) = delete;

    JckContext Context() const { return context_; }
    // The room the handshake's output gets per call; the layer gives 4096.
    void SetHandshakeOutput(std::size_t size) { handshakeOutput_ = size; }
    std::size_t HandshakeCalls() const { return handshakeCalls_; }

    // Connects to 127.0.0.1:port and runs the handshake, first binding `policy` unless it is null.
    KitOutcome Connect(std::uint16_t port, JckPolicy policy);

    // Reads until the server's close (alert or end of stream), asking the kit for `piece` bytes at a time.
    // `status` gets the last kit status.
    std::vector<std::uint8_t> ReadAll(std::size_t piece, JckStatus* status);

    // Encrypts and sends all of `data`; returns the last kit status (16 when all went out).
    JckStatus Send(const std::string& data);
    // Reads until `size` plaintext bytes have arrived, the server closes or the kit fails.
    std::string Read(std::size_t size);
    // Receives one whole TLS record from the server as it came, leaving the kit out; empty on failure.
    std::vector<std::uint8_t> ReceiveRecord();

private:
    bool SendAll(const std::uint8_t* data, std::size_t size);
    // Receives up to 4096 bytes into `cipher_`; 0 at end of stream, -1 on failure.
    int ReceiveSome();

    UniqueSocket socket_;
    JckContext context_ = nullptr;
    std::vector<std::uint8_t> cipher_;
    std::size_t handshakeOutput_ = JckSize::kHandshakeOutput;
    std::size_t handshakeCalls_ = 0;
};
