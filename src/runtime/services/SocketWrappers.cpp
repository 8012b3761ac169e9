#include "runtime/services/SocketWrappers.h"

int Sock_Bind(SOCKET socket, const sockaddr* address, int length) { return ::bind(socket, address, length); }
int Sock_CloseSocket(SOCKET socket) { return ::closesocket(socket); }
int Sock_Connect(SOCKET socket, const sockaddr* address, int length) { return ::connect(socket, address, length); }
int Sock_GetAddrInfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
    return ::getaddrinfo(node, service, hints, result);
}
void Sock_FreeAddrInfo(addrinfo* list) { ::freeaddrinfo(list); }
int Sock_IoctlSocket(SOCKET socket, long command, u_long* argument) { return ::ioctlsocket(socket, command, argument); }
int Sock_Recv(SOCKET socket, char* buffer, int length, int flags) { return ::recv(socket, buffer, length, flags); }
int Sock_RecvFrom(SOCKET socket, char* buffer, int length, int flags, sockaddr* from, int* fromLength) {
    return ::recvfrom(socket, buffer, length, flags, from, fromLength);
}
int Sock_Send(SOCKET socket, const char* buffer, int length, int flags) {
    return ::send(socket, buffer, length, flags);
}
int Sock_SendTo(SOCKET socket, const char* buffer, int length, int flags, const sockaddr* to, int toLength) {
    return ::sendto(socket, buffer, length, flags, to, toLength);
}
int Sock_SetSockOpt(SOCKET socket, int level, int name, const char* value, int length) {
    return ::setsockopt(socket, level, name, value, length);
}
SOCKET Sock_Socket(int family, int type, int protocol) { return ::socket(family, type, protocol); }
int Sock_WSAGetLastError() { return ::WSAGetLastError(); }
void Sock_WSASetLastError(int error) { ::WSASetLastError(error); }
