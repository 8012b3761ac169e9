// Checks and lookups of the host part of a URL: host names label by label, numeric IPv4 and IPv6 addresses
// brought to one text form, and name-service lookups. Diagnostics go to the debugger output. The socket library
// is started once per process by the first lookup (thread-safe); the other objects are values per question.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
// The platform header makes this name a macro for its own function; ours is a different one.
#undef GetAddrInfo

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "env/url/CstString.h"

class HostName {
public:
    explicit HostName(const std::wstring& name);
    virtual ~HostName() = default;

    // Strict: at most 253 characters and labels of at most 63.
    bool IsValid(bool strict) const;
    static bool IsValidLabel(const std::wstring& label, bool strict);
    bool IsResolvable() const;
    std::size_t GetLabelCount() const { return labels.size(); }
    // Raises E_INVALIDARG for an index out of range.
    const std::wstring& GetLabel(std::size_t index) const;

private:
    CstString name;
    std::vector<std::wstring> labels;
};

class HostIP {
public:
    explicit HostIP(const std::wstring& text);
    virtual ~HostIP() = default;

    bool IsValid() const { return valid; }
    bool IsIPv4() const { return ipv4; }
    // An IPv6 address in its eight-group form; an IPv4 address as given.
    const std::wstring& GetText() const { return text; }
    std::size_t GetPartCount() const { return parts.size(); }
    const std::wstring& GetPart(std::size_t index) const;

private:
    void Parse();

    std::wstring text;
    std::vector<std::wstring> parts;
    bool valid = false;
    bool ipv4 = true;
};

class WinsockHelper {
public:
    WinsockHelper();
    virtual ~WinsockHelper();
    WinsockHelper(const WinsockHelper&) = delete;
    WinsockHelper& operator=(const WinsockHelper&) = delete;

    static WinsockHelper& Instance();
    // Only a start at version 2.2 counts.
    bool IsStarted() const;

private:
    WSADATA data{};
};

class Resolver {
public:
    Resolver() = default;
    virtual ~Resolver() = default;

    bool ResolveByHostName(const std::wstring& name);
    bool ResolveByAddress(const std::wstring& address);
    bool IsResolved() const { return resolved; }
    const std::wstring& GetQuery() const { return query; }
    const std::wstring& GetHostName() const { return hostName; }
    const std::wstring& GetAddress() const { return address; }

private:
    bool resolved = false;
    std::wstring query;
    std::wstring hostName;
    std::wstring address;
    WinsockHelper& winsock = WinsockHelper::Instance();
};

// 0 on success, else the name service's error or -1. The list is freed with the socket wrappers' free.
int GetAddrInfo(const WinsockHelper& helper, const std::wstring& name, bool numericOnly, addrinfo** list);
int GetSockAddrHostname(const WinsockHelper& helper, const sockaddr* address, int length, char* text, std::size_t size);
