// Every Winsock call of the network stack goes through these wrappers, and address text is made here rather than
// by the platform, so that it reads the same on every Windows version. Any thread may call them.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstddef>

int Sock_Bind(SOCKET socket, const sockaddr* address, int length);
int Sock_CloseSocket(SOCKET socket);
int Sock_Connect(SOCKET socket, const sockaddr* address, int length);
int Sock_GetAddrInfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result);
void Sock_FreeAddrInfo(addrinfo* list);
int Sock_IoctlSocket(SOCKET socket, long command, u_long* argument);
int Sock_Recv(SOCKET socket, char* buffer, int length, int flags);
int Sock_RecvFrom(SOCKET socket, char* buffer, int length, int flags, sockaddr* from, int* fromLength);
int Sock_Send(SOCKET socket, const char* buffer, int length, int flags);
int Sock_SendTo(SOCKET socket, const char* buffer, int length, int flags, const sockaddr* to, int toLength);
int Sock_SetSockOpt(SOCKET socket, int level, int name, const char* value, int length);
SOCKET Sock_Socket(int family, int type, int protocol);
int Sock_WSAGetLastError();
void Sock_WSASetLastError(int error);

// Family 2 or 23 to text: the buffer, or null when the text does not fit (null arguments: error 87; other
// families: error 10047).
const char* Sock_InetNtop(int family, const void* address, char* text, std::size_t size);
// 1 for a valid text (4 or 16 bytes written), 0 for an invalid one, -1 with error 10014 (null) or 10047 (family).
int Sock_InetPton(int family, const char* text, void* address);
