#include "runtime/Owners.h"  // winsock2.h before windows.h

#include "qco/platform/ClientNet.h"

#include <ws2tcpip.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "qco/QcoMem.h"
#include "runtime/services/SocketWrappers.h"

namespace {

// The host name and address lookups need nothing newer.
constexpr WORD kWinsockVersion = MAKEWORD(1, 1);

}  // namespace

QcoStatus ClientNetInit(ClientNetRecord* record) {
    if (record == nullptr) return 1;
    WSADATA data{};
    if (::WSAStartup(kWinsockVersion, &data) != 0) return 1;
    record->socketsStarted = 1;
    if (::gethostname(record->hostName, sizeof record->hostName) != 0) record->hostName[0] = 0;
    return QcoCode::kOk;
}

QcoStatus ClientNetTerm(ClientNetRecord* record) {
    if (record == nullptr) return QcoCode::kOk;
    // Only a start that succeeded is cleaned up: another start of the process stays counted.
    QcoStatus result = QcoCode::kOk;
    if (record->socketsStarted != 0 && ::WSACleanup() != 0) result = 1;
    record->socketsStarted = 0;
    for (std::uint32_t i = 0; i < record->count && record->addresses != nullptr; ++i)
        if (record->addresses[i] != nullptr) QcoMem_Free(record->addresses[i]);
    if (record->addresses != nullptr) QcoMem_Free(record->addresses);
    record->addresses = nullptr;
    record->count = 0;
    return result;
}

QcoStatus ResolveClientAddresses(ClientNetRecord* record, std::uint32_t* count) {
    if (record == nullptr) return 1;
    if (record->count == 0) {
        if (record->hostName[0] == 0 && ::gethostname(record->hostName, sizeof record->hostName) != 0) {
            record->hostName[0] = 0;
            return 1;
        }
        if (record->hostName[0] == 0) return 1;
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        addrinfo* results = nullptr;
        if (::getaddrinfo(record->hostName, nullptr, &hints, &results) == 0) {
            // The name service may place its records, and the addresses in them, at any alignment (Wine packs a
            // record after an IPv6 address on a 4-byte boundary), so each is read as bytes.
            std::vector<addrinfo> entries;
            for (const addrinfo* at = results; at != nullptr;) {
                addrinfo entry;
                std::memcpy(&entry, at, sizeof entry);
                at = entry.ai_next;
                if (entry.ai_addr == nullptr) break;
                entries.push_back(entry);
            }
            const auto found = static_cast<std::uint32_t>(entries.size());
            auto** texts = found != 0 ? static_cast<char**>(QcoMem_Calloc(found * sizeof(char*))) : nullptr;
            std::uint32_t stored = 0;
            for (const addrinfo& entry : entries) {
                if (texts == nullptr) break;
                const bool v6 = entry.ai_family == AF_INET6;
                const std::size_t size = v6 ? INET6_ADDRSTRLEN : INET_ADDRSTRLEN;
                auto* text = static_cast<char*>(QcoMem_Calloc(size));
                if (text == nullptr) break;
                sockaddr_storage address{};
                std::memcpy(&address, entry.ai_addr, std::min<std::size_t>(entry.ai_addrlen, sizeof address));
                const void* bytes = v6 ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(&address)->sin6_addr)
                                       : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(&address)->sin_addr);
                Sock_InetNtop(entry.ai_family, bytes, text, size);
                texts[stored++] = text;
            }
            record->addresses = texts;
            record->count = stored;
            ::freeaddrinfo(results);
        }
    }
    if (count != nullptr) *count = record->count;
    return QcoCode::kOk;
}

QcoStatus GetClientAddressByIndex(ClientNetRecord* record, std::uint32_t index, char* buffer, std::uint32_t size,
                                  std::uint32_t* length) {
    std::uint32_t count = 0;
    ResolveClientAddresses(record, &count);
    if (record == nullptr || length == nullptr || index >= count) return QcoCode::kBadArgument;
    const std::size_t textLength = std::strlen(record->addresses[index]);
    if (buffer == nullptr || textLength + 1 > size) {
        *length = static_cast<std::uint32_t>(textLength + 1);
        return QcoCode::kBufferTooSmall;
    }
    std::memcpy(buffer, record->addresses[index], textLength + 1);
    *length = static_cast<std::uint32_t>(textLength);
    return QcoCode::kOk;
}

QcoStatus GetClientNetworkName(ClientNetRecord* record, char* buffer, std::uint32_t size, std::uint32_t* length) {
    if (record == nullptr || length == nullptr) return 1;
    if (record->hostName[0] == 0 && ::gethostname(record->hostName, sizeof record->hostName) != 0) {
        record->hostName[0] = 0;
        *length = sizeof record->hostName;
        return 1;
    }
    const std::size_t textLength = std::strlen(record->hostName);
    if (buffer == nullptr || textLength + 1 > size) {
        *length = static_cast<std::uint32_t>(textLength + 1);
        return QcoCode::kBufferTooSmall;
    }
    std::memcpy(buffer, record->hostName, textLength + 1);
    *length = static_cast<std::uint32_t>(textLength);
    return QcoCode::kOk;
}
