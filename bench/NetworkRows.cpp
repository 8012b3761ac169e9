#include "NetworkRows.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Lib/Client/Kpx/Kpx_Core.h"
#include "Lib/Client/Proxy/Proxy_Api.h"
#include "Lib/Client/Proxy/Proxy_Core.h"
#include "Lib/Client/SslAsock/SslASock_Core.h"
#include "Measure.h"
#include "imports/JCK.h"
#include "runtime/net/NetSettingsRecords.h"
#include "runtime/net/ProxyCfgData.h"
#include "support/RunSettings.h"
#include "support/tls/TestTlsSettings.h"

namespace bench {
namespace {

using namespace run_settings;

constexpr int kBatches = 5;
constexpr int kReadSize = 4096;
// A KPX receive takes at most one gateway frame, so the plain side of its row reads in pieces of one frame.
constexpr int kFrameReadSize = 1500;

// A size setting in bytes; 0 when it is not set.
std::size_t Bytes(const char* name) { return static_cast<std::size_t>(std::atoll(Setting(name).c_str())); }

// Bytes a second of a transfer that `read` carries out to its end; 0 when it fails.
template <typename Read>
double Throughput(std::size_t expected, Read&& read) {
    const double start = Now();
    const std::size_t got = read();
    const double seconds = Now() - start;
    return got == expected && seconds > 0 ? static_cast<double>(got) / seconds : 0;
}

// Reads a plain socket to its end in pieces of `readSize`.
std::size_t DrainPlain(SOCKET socket, int readSize = kReadSize) {
    std::vector<char> buffer(static_cast<std::size_t>(readSize));
    std::size_t total = 0;
    for (int got; (got = ::recv(socket, buffer.data(), readSize, 0)) > 0;) total += static_cast<std::size_t>(got);
    return total;
}

std::size_t PlainSource(std::uint16_t port, int readSize = kReadSize) {
    const SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    const sockaddr_in address = Loopback(port);
    std::size_t total = 0;
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        total = DrainPlain(socket, readSize);
    }
    ::closesocket(socket);
    return total;
}

bool SendAll(SOCKET socket, const std::string& bytes) {
    return ::send(socket, bytes.data(), static_cast<int>(bytes.size()), 0) == static_cast<int>(bytes.size());
}

bool ReceiveExactly(SOCKET socket, char* buffer, int length) {
    for (int done = 0; done < length;) {
        const int got = ::recv(socket, buffer + done, length - done, 0);
        if (got <= 0) return false;
        done += got;
    }
    return true;
}

// The SOCKS5 exchange by hand, without a login, to an IPv4 loopback port.
bool PlainSocks5(SOCKET socket, std::uint16_t port) {
    char reply[10];
    if (!SendAll(socket, std::string("\x05\x01\x00", 3)) || !ReceiveExactly(socket, reply, 2) || reply[1] != 0)
        return false;
    std::string request("\x05\x01\x00\x01\x7f\x00\x00\x01", 8);
    request.push_back(static_cast<char>(port >> 8));
    request.push_back(static_cast<char>(port & 0xff));
    return SendAll(socket, request) && ReceiveExactly(socket, reply, 10) && reply[1] == 0;
}

// HTTP CONNECT by hand: the request, then the header up to its empty line.
bool PlainConnect(SOCKET socket, std::uint16_t port) {
    const std::string target = "127.0.0.1:" + std::to_string(port);
    if (!SendAll(socket, "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n")) return false;
    std::string header;
    char c = 0;
    while (header.size() < 4096 && header.find("\r\n\r\n") == std::string::npos) {
        if (::recv(socket, &c, 1, 0) != 1) return false;
        header.push_back(c);
    }
    return header.compare(0, 12, "HTTP/1.1 200") == 0 || header.compare(0, 12, "HTTP/1.0 200") == 0;
}

template <typename Handshake>
std::size_t PlainThroughProxy(std::uint16_t proxy, std::uint16_t port, Handshake&& handshake) {
    const SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    const sockaddr_in address = Loopback(proxy);
    std::size_t total = 0;
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 && handshake(socket, port))
        total = DrainPlain(socket);
    ::closesocket(socket);
    return total;
}

TransportConnection g_connection{};

void UseProxy(std::uint32_t type, std::uint16_t port) {
    ProxyCfgData data{};
    ProxyCfgData_Reset(&data, type);
    data.port = port;
    data.host = port != 0 ? _strdup("127.0.0.1") : nullptr;
    Proxy_SetConfig(&data);
    ProxyCfgData_Free(&data);
}

std::size_t LayerThroughProxy(std::uint16_t port) {
    const TransportHandle socket = Proxy_Socket(AF_INET, SOCK_STREAM, IPPROTO_TCP, &g_connection);
    const sockaddr_in address = Loopback(port);
    std::size_t total = 0;
    if (Proxy_Connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        std::vector<char> buffer(kReadSize);
        for (int got; (got = Proxy_Recv(socket, buffer.data(), kReadSize, 0, nullptr)) > 0;)
            total += static_cast<std::size_t>(got);
    }
    Proxy_CloseSocket(socket);
    return total;
}

// One TLS receive that waits on the real socket while the kit has nothing buffered.
int TlsReceive(SOCKET socket, char* buffer, std::uint32_t length) {
    for (;;) {
        const int got = SslASock_Recv(socket, buffer, length, 0, nullptr);
        if (got >= 0 || ::WSAGetLastError() != WSAEWOULDBLOCK) return got;
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(SslASock_GetRealSocket(socket), &readable);
        timeval wait{30, 0};
        if (::select(0, &readable, nullptr, nullptr, &wait) != 1) return -1;
    }
}

std::size_t TlsSource(std::uint16_t port) {
    SslASock_SetRelayHost("!", 0, 1);
    const SOCKET socket = SslASock_Socket(AF_INET, SOCK_STREAM, IPPROTO_TCP, &g_connection, 1);
    if (socket == INVALID_SOCKET) return 0;
    const sockaddr_in address = Loopback(port);
    std::size_t total = 0;
    if (SslASock_Connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address, 0) == 0) {
        std::vector<char> buffer(kReadSize);
        for (int got; (got = TlsReceive(socket, buffer.data(), kReadSize)) > 0;) total += static_cast<std::size_t>(got);
    }
    SslASock_CloseSocket(socket);
    return total;
}

void ProxyRow(const char* name, std::uint32_t type, std::uint16_t proxy, std::uint16_t source, std::size_t size,
              bool (*handshake)(SOCKET, std::uint16_t)) {
    UseProxy(type, proxy);
    const Figures median = Median(kBatches, [&] {
        return Figures{Throughput(size, [&] { return LayerThroughProxy(source); }),
                       Throughput(size, [&] { return PlainThroughProxy(proxy, source, handshake); })};
    });
    PrintRatio(name, median, 1e-6, "MB/s", "at least 0.9");
}

// Reads a KPX session to its end: the gateway's close of the relayed connection, once the source has sent it all.
std::size_t DrainGateway(KpxSock* record) {
    std::vector<char> buffer(kReadSize);
    std::size_t total = 0;
    for (;;) {
        std::uint32_t transport = 0;
        const int got = Kpx_Recv(record, buffer.data(), kReadSize, 0, nullptr, &transport);
        if (got > 0) {
            total += static_cast<std::size_t>(got);
            continue;
        }
        if (got == 0 || ::WSAGetLastError() != WSAEWOULDBLOCK) return total;
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(Kpx_GetRealSocket(reinterpret_cast<SOCKET>(record)), &readable);
        timeval wait{30, 0};
        if (::select(0, &readable, nullptr, nullptr, &wait) != 1) return total;
    }
}

// A KPX session through the gateway to the plain source. The connect dials the gateway, which relays to `port`.
std::size_t GatewaySource(std::uint16_t port) {
    ConnectionContext context{};
    auto* record = reinterpret_cast<KpxSock*>(Kpx_Socket(AF_INET, SOCK_STREAM, IPPROTO_TCP, &context));
    if (reinterpret_cast<SOCKET>(record) == INVALID_SOCKET) return 0;
    const sockaddr_in address = Loopback(port);
    std::size_t total = 0;
    if (Kpx_Connect(record, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        // The session reads without blocking, as the layer above it does.
        u_long on = 1;
        ::ioctlsocket(record->realSock, FIONBIO, &on);
        total = DrainGateway(record);
    }
    Kpx_CloseSocket(record);
    return total;
}

void GatewayRow(std::uint16_t gateway, std::uint16_t relay, std::uint16_t source, std::size_t size) {
    UseProxy(ProxyType::kDirect, 0);
    SslSettings plain{};
    KpxSettings settings{};
    settings.kpxPort = gateway;
    settings.reliabilityTimeout = kKpxDefaultReliabilityTimeout;
    settings.hasSecurityTicket = 1;
    std::strncpy(settings.securityTicket, Setting("QDQEL_BENCH_TICKET").c_str(), sizeof settings.securityTicket - 1);
    if (SslASock_SetConfig(&plain, nullptr, 0) != 0 || Kpx_Configure(&settings) != 1) {
        std::fprintf(stderr, "bench: the gateway layer cannot be set up\n");
        return;
    }
    // Each batch also reads the relay in 4096-byte pieces, printed beside the row for information.
    std::vector<double> wide;
    const Figures median = Median(kBatches, [&] {
        const Figures figures{Throughput(size, [&] { return GatewaySource(source); }),
                              Throughput(size, [&] { return PlainSource(relay, kFrameReadSize); })};
        wide.push_back(Throughput(size, [&] { return PlainSource(relay, kReadSize); }));
        return figures;
    });
    PrintRatio("kpx_throughput", median, 1e-6, "MB/s", "at least 0.6");
    std::sort(wide.begin(), wide.end());
    const double wideMedian = wide.empty() ? 0 : wide[wide.size() / 2];
    PrintRatio("kpx_against_4096", Figures{median.measured, wideMedian}, 1e-6, "MB/s", "for information");
}

bool ReadCaFile(const std::string& path, std::string& text) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    for (int c; (c = std::fgetc(file)) != EOF;) text.push_back(static_cast<char>(c));
    std::fclose(file);
    return !text.empty();
}

void TlsRow(std::uint16_t plainPort, std::uint16_t tlsPort, std::size_t size) {
    UseProxy(ProxyType::kDirect, 0);
    SslSettings settings = TestTlsSettings();
    std::string ca;
    if (SslASock_SetConfig(&settings, nullptr, 0) != 0 || !ReadCaFile(Setting("QDQEL_BENCH_CA"), ca) ||
        JSDKProvideSingleCA(ca.c_str(), 0) != JckCode::kOk) {
        std::fprintf(stderr, "bench: the TLS layer cannot be set up\n");
        return;
    }
    const Figures median = Median(kBatches, [&] {
        return Figures{Throughput(size, [&] { return TlsSource(tlsPort); }),
                       Throughput(size, [&] { return PlainSource(plainPort); })};
    });
    PrintRatio("tls_throughput", median, 1e-6, "MB/s", "at least 0.6");
}

// With QDQEL_BENCH_PEERS=stdin the peers are still starting while the rows before these run: their settings come on
// standard input, a "NAME=value" line each up to an empty line, once all of them listen.
void TakeSettingsFromInput() {
    if (Setting("QDQEL_BENCH_PEERS") != "stdin") return;
    std::string line;
    for (int c; (c = std::fgetc(stdin)) != EOF;) {
        if (c == '\r') continue;
        if (c != '\n') {
            line.push_back(static_cast<char>(c));
            continue;
        }
        if (line.empty()) return;
        if (line.find('=') != std::string::npos) _putenv(line.c_str());
        line.clear();
    }
}

}  // namespace

bool NetworkRows() {
    TakeSettingsFromInput();
    const std::size_t size = Bytes("QDQEL_BENCH_BYTES");
    const std::size_t proxiedSize = Bytes("QDQEL_BENCH_PROXIED_BYTES");
    const std::uint16_t plain = Port("QDQEL_BENCH_PLAIN");
    const std::uint16_t proxied = Port("QDQEL_BENCH_PROXIED");
    if (size == 0 || proxiedSize == 0 || plain == 0 || proxied == 0) {
        std::fprintf(stderr, "bench: no sources (run through scripts/bench)\n");
        return false;
    }
    WSADATA data;
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
    ProxyRow("socks5_throughput", ProxyType::kSocksV5, Port("QDQEL_BENCH_DANTE"), proxied, proxiedSize, &PlainSocks5);
    ProxyRow("tunnel_throughput", ProxyType::kSecure, Port("QDQEL_BENCH_SQUID"), proxied, proxiedSize, &PlainConnect);
    GatewayRow(Port("QDQEL_BENCH_GATEWAY"), Port("QDQEL_BENCH_RELAY"), Port("QDQEL_BENCH_SMALL"),
               Bytes("QDQEL_BENCH_SMALL_BYTES"));
    TlsRow(plain, Port("QDQEL_BENCH_TLS"), size);
    ::WSACleanup();
    return true;
}

}  // namespace bench
