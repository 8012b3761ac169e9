/*
 * Checks how addresses are read, from single URLs and host names up to whole launch files. The
 * first tests drive Url, HostName and HostIP directly, and the Resolver test goes through the
 * system's name service. The launch-file tests build configuration text in memory, turn it into a
 * QelFileHandle, load it into an AppInfoParser and then read the chosen kind of address and its
 * URL. A handle has to live until Load returns and is destroyed before the results are read, so
 * the parser's answers may not depend on it.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "env/url/AppInfoParser.h"
#include "env/url/HostNames.h"
#include "env/url/Url.h"
#include "imports/qelfile.h"

namespace {

// Cuts each wide character down to one char, which is enough for the ASCII texts shown in failure
// messages.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

TEST(UrlParse, AcceptsTheSupportedSchemesWithTheirPorts) {
    struct Case {
        const wchar_t* text;
        const wchar_t* scheme;
        const wchar_t* host;
        std::uint16_t port;
        bool bracketed;
    };
    // The host keeps its letter case, and blanks around the text are accepted. IPv6 hosts come
    // back without brackets and with all eight groups written out, so "[::1]" is expected as
    // "0:0:0:0:0:0:0:1".
    const Case cases[] = {
        {L"http://server.example/", L"http", L"server.example", 80, false},
        {L"  https://Server.Example:8443/path  ", L"https", L"Server.Example", 8443, false},
        {L"qel://srv01/", L"qel", L"srv01", 1494, false},
        {L"qels://srv01/", L"qels", L"srv01", 443, false},
        {L"qel://srv01:2598/", L"qel", L"srv01", 2598, false},
        {L"desktop://pc/", L"desktop", L"pc", 1, false},
        {L"http://10.0.0.1/", L"http", L"10.0.0.1", 80, false},
        {L"http://[::1]:8080/", L"http", L"0:0:0:0:0:0:0:1", 8080, true},
        // A ':' of the IPv6 host or of the path is no port: the scheme's own default applies.
        {L"qel://[fe80::1]/", L"qel", L"fe80:0:0:0:0:0:0:1", 1494, true},
        {L"qel://srv01/a:b", L"qel", L"srv01", 1494, false},
        {L"qel://[fe80::1]:2598/", L"qel", L"fe80:0:0:0:0:0:0:1", 2598, true},
    };
    for (const Case& c : cases) {
        Url url(c.text);
        SCOPED_TRACE(Narrow(c.text));
        // A row that does not parse ends the whole test here, before its getters are compared.
        ASSERT_TRUE(url.IsValid());
        EXPECT_EQ(url.GetScheme(), c.scheme);
        EXPECT_EQ(url.GetHost(), c.host);
        EXPECT_EQ(url.GetPort(), c.port);
        EXPECT_EQ(url.IsBracketedHost(), c.bracketed);
        // The text is kept as given, surrounding blanks and short IPv6 form included, although the
        // parts are normalised.
        EXPECT_EQ(url.GetUrl(), c.text);
    }
}

// The rows cover an upper-case scheme, a foreign scheme, user information, missing slashes, a bad
// character, an empty label, no scheme at all, an unclosed bracket and a host that is a lone
// hyphen.
TEST(UrlParse, RefusesWhatItDoesNotSupport) {
    for (const wchar_t* text :
         {L"HTTP://server/", L"ftp://server/", L"http://user@server/", L"http://user:pw@server/", L"qel:srv01",
          L"http://bad*host/", L"http://a..b/", L"not a url", L"http://[::1/", L"http://-/"}) {
        Url url(L"");
        EXPECT_FALSE(url.Parse(text)) << Narrow(text);
        EXPECT_FALSE(url.IsValid());
    }
    EXPECT_FALSE(Url(L"").IsValid());
}

// The argument of IsValid selects the stricter check: with true a label of 64 letters is refused,
// with false it passes.
TEST(HostNameCheck, LabelsAndLengths) {
    // A leading hyphen and an inner underscore are accepted; the next two lines show that neither
    // may end a label.
    EXPECT_TRUE(HostName(L"-a_b.9x.Example").IsValid(true));
    EXPECT_FALSE(HostName(L"a-.example").IsValid(true));
    EXPECT_FALSE(HostName(L"a_.example").IsValid(true));
    EXPECT_FALSE(HostName(L"caf\u00e9.example").IsValid(true));
    const std::wstring longLabel(64, L'a');
    EXPECT_FALSE(HostName(longLabel).IsValid(true));
    EXPECT_TRUE(HostName(longLabel).IsValid(false));
    std::wstring longName;
    // 127 times "a." plus the final "b" makes 255 characters with no long label, so it is the name
    // as a whole that is refused, even by the looser check.
    for (int i = 0; i < 127; ++i) longName += L"a.";
    longName += L"b";  // 128 labels
    EXPECT_FALSE(HostName(longName).IsValid(false));
    // A final dot passes only for a name that the name service knows.
    EXPECT_FALSE(HostName(L"surely-unknown-host.invalid.").IsValid(true));
    // The empty label between the two dots counts too: "a", "" and "b" make three.
    EXPECT_EQ(HostName(L"a..b").GetLabelCount(), 3u);
    // Labels are numbered from 0, so index 1 is already past the end of a one-label name.
    EXPECT_THROW(HostName(L"a").GetLabel(1), CstStringError);
}

TEST(HostAddress, BringsIPv6ToEightGroups) {
    const HostIP v6(L"::1");
    ASSERT_TRUE(v6.IsValid());
    EXPECT_FALSE(v6.IsIPv4());
    EXPECT_EQ(v6.GetText(), L"0:0:0:0:0:0:0:1");
    // The part count follows the expanded form, not the single group written in "::1".
    EXPECT_EQ(v6.GetPartCount(), 8u);
    const HostIP v4(L"10.0.0.1");
    ASSERT_TRUE(v4.IsValid());
    EXPECT_EQ(v4.GetText(), L"10.0.0.1");
    EXPECT_EQ(v4.GetPart(0), L"10");
    EXPECT_EQ(v4.GetPart(3), L"1");
    EXPECT_FALSE(HostIP(L"server").IsValid());
    EXPECT_TRUE(IsNumericHostAddress("fe80::1"));
    EXPECT_FALSE(IsNumericHostAddress("gw01"));
}

// One resolver serves all the lookups, so a result left over from an earlier call would show up in
// the later checks.
TEST(HostResolution, KnowsLoopbackAndNotTheUnknown) {
    Resolver resolver;
    EXPECT_TRUE(resolver.ResolveByAddress(L"127.0.0.1"));
    EXPECT_FALSE(resolver.GetHostName().empty());
    // The top-level domain "invalid" is reserved and has no hosts, so this lookup is meant to fail
    // on every network.
    EXPECT_FALSE(resolver.ResolveByHostName(L"surely-unknown-host.invalid"));
    // The failed lookup has to clear the state left by the successful loopback one.
    EXPECT_FALSE(resolver.IsResolved());
    EXPECT_FALSE(resolver.ResolveByAddress(L"not-an-address"));
}

// A launch file read through the configuration library, and the parser over it.
class LaunchFileAddresses : public ::testing::Test {
protected:
    // Returns the parser's code, or 99 when the text could not be made into a file. The handle is
    // destroyed before returning, so later reads of parser_ work without it.
    std::uint32_t Load(const std::string& text) {
        QelFileHandle file = nullptr;
        if (QELFile_create(&file, text.c_str(), static_cast<std::uint32_t>(text.size())) != 0) return 99;
        const std::uint32_t result = parser_.Load(file);
        QELFile_destroy(file);
        return result;
    }
    AppInfoParser parser_;
};

TEST_F(LaunchFileAddresses, ServerAddressBecomesAQelUrl) {
    struct Case {
        const char* server;
        const wchar_t* url;
    };
    const Case cases[] = {
        {"Address=srv01\n", L"qel://srv01"},
        {"Address=srv01\n[QDClient]\nQELHttpBrowserAddress=!\n[TCP/IP]\nQELPortNumber=2598\n", L"qel://srv01:2598"},
        {"Address=srv01\nSSLEnable=On\n", L"qels://srv01"},
        {"Address=[fe80::1]:2598\n", L"qel://[fe80:0:0:0:0:0:0:1]:2598"},
        {"Address=10.0.0.5\n", L"qel://10.0.0.5"},
    };
    for (const Case& c : cases) {
        // A new parser for each row keeps a port or SSL setting from reaching the next one.
        AppInfoParser parser;
        // "!" names no browser: the server itself is the address.
        std::string text =
            std::string("[ApplicationServers]\nDesk=\n[Desk]\n") + c.server + "[Transport]\nHttpBrowserAddress=!\n";
        QelFileHandle file = nullptr;
        ASSERT_EQ(QELFile_create(&file, text.c_str(), static_cast<std::uint32_t>(text.size())), 0u);
        EXPECT_EQ(parser.Load(file), kAppInfoDone) << c.server;
        QELFile_destroy(file);
        EXPECT_EQ(parser.GetAddressKind(), kAddressServer) << c.server;
        EXPECT_EQ(parser.GetUrlText(), c.url) << c.server;
    }
}

// The server has a name, not a numeric address, so the browser is asked and srv01 does not appear
// in the URL. The application name loses its leading '#'.
TEST_F(LaunchFileAddresses, BrowserAddressWinsOverANamedServer) {
    EXPECT_EQ(Load("[ApplicationServers]\nDesk=\n[Desk]\nAddress=srv01\nInitialProgram=#Notepad\n"
                   "[Transport]\nHttpBrowserAddress=browser01\n"),
              kAppInfoDone);
    EXPECT_EQ(parser_.GetAddressKind(), kAddressBrowser);
    EXPECT_EQ(parser_.GetUrlText(), L"http://browser01");
    EXPECT_EQ(parser_.GetApplicationName(), L"Notepad");
}

TEST_F(LaunchFileAddresses, WithoutBrowserSettingsTheBuiltInBrowserIsUsed) {
    EXPECT_EQ(Load("[ApplicationServers]\nDesk=\n[Desk]\nAddress=srv01\n"), kAppInfoDone);
    EXPECT_EQ(parser_.GetAddressKind(), kAddressBrowser);
    EXPECT_EQ(parser_.GetUrlText(), L"http://qelbrowser");
}

// The same browser setting as in the named-server test, but a numeric server address needs no
// lookup and wins. Without an InitialProgram the section name "Office" serves as the application
// name.
TEST_F(LaunchFileAddresses, NumericServerAddressReplacesTheBrowser) {
    EXPECT_EQ(
        Load("[ApplicationServers]\nOffice=\n[Office]\nAddress=10.0.0.5\n[Transport]\nHttpBrowserAddress=browser01\n"),
        kAppInfoDone);
    EXPECT_EQ(parser_.GetAddressKind(), kAddressServer);
    EXPECT_EQ(parser_.GetApplicationName(), L"Office");
    EXPECT_EQ(parser_.GetUrlText(), L"qel://10.0.0.5");
}

// Loading still succeeds with a proxy, so a caller has to look at the address kind before using
// the URL, which is empty here.
TEST_F(LaunchFileAddresses, SslProxyMeansNoUrl) {
    EXPECT_EQ(Load("[ApplicationServers]\nDesk=\n[Desk]\nAddress=srv01\nSSLEnable=On\nSSLProxyHost=gw01:443\n"),
              kAppInfoDone);
    EXPECT_EQ(parser_.GetAddressKind(), kAddressSslProxy);
    EXPECT_EQ(parser_.GetSslProxyHost(), L"gw01:443");
    EXPECT_EQ(parser_.GetUrlText(), L"");
}

TEST_F(LaunchFileAddresses, MissingOrBrokenPartsAnswerTheirCodes) {
    EXPECT_EQ(Load("[ApplicationServers]\nDesk=\n[Desk]\nInitialProgram=x\n"), kAppInfoNothingThere);
    EXPECT_EQ(Load("[ApplicationServers]\nDesk=\n[Desk]\nAddress=[::1\n"), kAppInfoFailed);
    // The "!" makes the server itself the address, so that its port matters; 70000 is above 65535,
    // the highest port.
    EXPECT_EQ(Load("[ApplicationServers]\nDesk=\n[Desk]\nAddress=srv01\n[Transport]\nHttpBrowserAddress=!\n"
                   "[TCP/IP]\nQELPortNumber=70000\n"),
              kAppInfoFailed);
    // Both parsing steps report failure on a parser that was given no file.
    AppInfoParser empty;
    EXPECT_EQ(empty.ParseAddresses(), kAppInfoFailed);
    EXPECT_EQ(empty.ReadServerSectionName(), kAppInfoFailed);
}

}  // namespace
