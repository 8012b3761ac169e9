// A server address given as a URL, split into scheme, host and port and checked: besides "http" and "https" the
// protocol's own "qel" and "qels" and the "desktop" scheme, each with its default port; the host must be a
// numeric address or a well-formed host name. A value made per question on one thread.
#pragma once

#include <cstdint>
#include <string>

class UrlScheme {
public:
    virtual ~UrlScheme() = default;
    static bool IsSupported(const std::wstring& scheme);
    // 0 for a scheme that is not supported.
    static std::uint32_t GetDefaultPort(const std::wstring& scheme);
};

class Url {
public:
    explicit Url(const std::wstring& text);
    virtual ~Url() = default;

    bool Parse(const std::wstring& text);

    bool IsValid() const { return valid; }
    bool IsBracketedHost() const { return bracketedHost; }
    const std::wstring& GetUrl() const { return urlText; }
    const std::wstring& GetScheme() const { return scheme; }
    const std::wstring& GetHost() const { return host; }
    std::uint16_t GetPort() const { return port; }

private:
    bool valid = false;
    bool bracketedHost = false;
    std::wstring urlText;
    std::wstring scheme;
    std::wstring host;
    std::uint16_t port = 0;
};
