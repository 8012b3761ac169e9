// What a launch file says about its launch: the published application it starts, whether an SSL proxy is used,
// and the address the client contacts (a name-resolution browser address, or the server itself) as a URL. Made per
// question on one thread; no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "env/url/CstString.h"
#include "env/url/Url.h"
#include "imports/setkeep.h"

// Results of the parsing operations.
enum : std::uint32_t {
    kAppInfoDone = 0,
    kAppInfoNothingThere = 1,  // the setting is empty
    kAppInfoFailed = 2,
};

// How the server URL was made.
enum : std::uint32_t {
    kAddressSslProxy = 0,  // an SSL proxy host is configured; no URL
    kAddressBrowser = 1,
    kAddressServer = 2,
};

class ParserHelper {
public:
    virtual ~ParserHelper() = default;
    bool IsNumericAddress(const char* text) const;
};

class AppInfoParser : public Url {
public:
    AppInfoParser();
    ~AppInfoParser() override;
    AppInfoParser(const AppInfoParser&) = delete;
    AppInfoParser& operator=(const AppInfoParser&) = delete;

    virtual std::uint32_t Load(QelFileHandle launchFile);
    virtual std::uint32_t ReadServerSectionName();

    std::uint32_t ReadApplicationName();
    std::uint32_t ParseAddresses();
    std::uint32_t ReadBrowserAddress();
    std::uint32_t BuildBrowserUrl(const std::wstring& text);
    std::uint32_t BuildServerUrl(const std::wstring& address);
    std::uint32_t GetPort(std::uint16_t& port);
    std::uint32_t GetSslEnable(bool& enabled);
    std::uint32_t ReadSslProxyHost();
    std::uint32_t HasSslProxyHost();
    bool IsSecureUrl() const;

    std::wstring GetUrlText() const;
    std::uint32_t GetAddressKind() const { return addressKind; }
    std::wstring GetApplicationName() const { return applicationName; }
    std::wstring GetHost() const { return serverUrl.GetHost(); }
    std::wstring GetSslProxyHost() const { return sslProxyHost; }

    // Splits "host:port", "[v6]:port" or a bare host; the host must fit `hostSize` characters with its
    // terminator. The port is 0 when none is written.
    static bool SplitHostPort(const std::wstring& text, std::size_t hostSize, std::wstring& host, std::uint16_t& port);
    static bool IsNumericAddress(const std::wstring& text);

private:
    std::uint32_t ReadString(const char* section, const char* key, const wchar_t* defaultValue, std::size_t capacity,
                             std::wstring& out);
    std::uint32_t ReadBool(const char* section, const char* key, bool& out);
    std::uint32_t ReadBrowserAddressText(std::wstring& out);

    ConfigurationHandle configuration = nullptr;
    std::uint32_t addressKind = kAddressSslProxy;
    CstString applicationName;
    CstString sslProxyHost;
    Url serverUrl{L""};
};

// Whether a narrow text is an IPv4 or IPv6 address.
bool IsNumericHostAddress(const char* text);
