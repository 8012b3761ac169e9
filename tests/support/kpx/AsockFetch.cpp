#include "support/kpx/AsockFetch.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <string>

#include "facade/Asock.h"

std::uint32_t AsockHttpGet(const VlmAsockApi& asock, std::uint16_t port, const char* path, AsockResponse& response) {
    response.length = 0;
    response.error = 0;
    const SOCKET socket = asock.ProxySocket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (socket == INVALID_SOCKET) return AsockFetchStep::kNoSocket;
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::uint32_t result = AsockFetchStep::kOk;
    if (asock.ProxyConnect(socket, reinterpret_cast<sockaddr*>(&target), sizeof(target)) != 0) {
        response.error = ::WSAGetLastError();
        result = AsockFetchStep::kConnect;
    } else {
        const std::string request = std::string("GET ") + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        const int length = static_cast<int>(request.size());
        if (asock.ProxySend(socket, request.data(), length, 0) != length) result = AsockFetchStep::kSend;
        while (result == AsockFetchStep::kOk) {
            const std::uint32_t room = response.capacity - response.length;
            if (room == 0) {
                result = AsockFetchStep::kTooLong;
                break;
            }
            const int got = asock.ProxyRecv(socket, response.bytes + response.length, static_cast<int>(room), 0);
            if (got == 0) break;
            if (got < 0) {
                response.error = ::WSAGetLastError();
                result = AsockFetchStep::kReceive;
                break;
            }
            response.length += static_cast<std::uint32_t>(got);
        }
    }
    asock.ProxyCloseSocket(socket);
    return result;
}
