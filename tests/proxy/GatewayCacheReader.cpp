// Resolves a name through the proxy layer's name cache, in a process of its own, and connects to the first address
// at the given port. Exit code 0 when both worked. Usage: gateway_cache_reader NAME PORT
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Lib/Client/Proxy/Proxy_Api.h"
#include "Lib/Client/Proxy/Proxy_DnsCacheHelper.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    WSADATA winsock{};
    WSAStartup(MAKEWORD(2, 2), &winsock);
    addrinfo* chain = nullptr;
    if (_Proxy_CachingGetTcpAddrInfo(argv[1], &chain) != 0 || chain == nullptr || chain->ai_family != AF_INET) {
        std::fprintf(stderr, "%s did not resolve\n", argv[1]);
        return 3;
    }
    sockaddr_in address{};
    std::memcpy(&address, chain->ai_addr, sizeof(address));
    address.sin_port = htons(static_cast<u_short>(std::atoi(argv[2])));
    const SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    const int connected = connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    closesocket(socket);
    // The loaded chain is released with the name service's chains.
    Proxy_FreeAddressMaps();
    WSACleanup();
    return connected == 0 ? 0 : 4;
}
