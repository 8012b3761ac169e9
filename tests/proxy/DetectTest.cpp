// Proxy detection: host and URL parsing, the script engines' answers, browser settings through WinINet and the
// registry, Netscape and Mozilla preference files, and scripts and settings files fetched from Python's HTTP server
// (run-detect-tests.sh starts it and passes its port in PROXY_TEST_SCRIPT_HTTP).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Lib/Client/Proxy/Proxy_Core.h"
#include "Lib/Client/ProxyDetect/ProxyDetect.h"
#include "Lib/Client/ProxyDetect/WinInetApi.h"
#include "runtime/net/ProxyCfgData.h"
#include "runtime/services/MemoryService.h"
#include "runtime/settings/Settings.h"
#include "standins/ScratchFolder.h"

namespace {

// Checks how proxy settings are found and read, from single parsers up to whole downloads. The
// parser tests feed text straight in; the browser tests plant registry values or preference files
// and read back the resulting record; the script tests fetch files from the local HTTP server and
// evaluate them for a destination. Results are copied into plain comparable structs, such as this
// one for a proxy list entry, and the C allocations are freed at once. Some state lasts for the
// whole process, namely the preference table, the download time limit and the older engine's
// script, so the order of some steps matters.
struct Entry {
    std::uint32_t type;
    std::string host;
    std::uint16_t port;
    bool operator==(const Entry&) const = default;
};
using Entries = std::vector<Entry>;

std::ostream& operator<<(std::ostream& out, const Entry& e) {
    return out << "{" << e.type << " " << e.host << ":" << e.port << "}";
}

// A null host becomes "", because a std::string must not be built from a null pointer; Direct
// entries are therefore written with an empty host in the expected lists.
Entries Flatten(const ProxyListEntry* list) {
    Entries out;
    for (; list != nullptr; list = list->next) out.push_back({list->type, list->host ? list->host : "", list->port});
    return out;
}

// Copies before freeing, so a test can compare the entries without owning the list. A null list
// gives no entries.
Entries TakeList(ProxyListEntry* list) {
    Entries out = Flatten(list);
    _Proxy_ListFree(list);
    return out;
}

// ASSERT cannot be used in a function that returns a value, so a missing variable is recorded as a
// failure and port 1 stands in, which keeps the null pointer out of the string.
std::string ServerUrl(const std::string& path) {
    const char* port = std::getenv("PROXY_TEST_SCRIPT_HTTP");
    EXPECT_NE(port, nullptr) << "run this program through run-detect-tests.sh";
    return std::string("http://127.0.0.1:") + (port != nullptr ? port : "1") + path;
}

// ----- parsers ---------------------------------------------------------------------------------------------------

TEST(ProxyHostPort, SplitsHostAndPortInPlaceAndRefusesWhatWouldWrap) {
    struct Case {
        const char* text;
        int parsed;
        const char* host;
        std::uint32_t port;
    };
    // A port has to fit 16 bits after parsing: 65536 would wrap to 0 and 131152, which is 2 *
    // 65536 + 80, would wrap to a plausible 80. No port at all is accepted and reported as 0,
    // while a written 0 is refused.
    const Case cases[] = {
        {"proxy1:8080", 1, "proxy1", 8080},
        {"  HTTP://proxy1:3128", 1, "proxy1", 3128},
        {"http://[2001:db8::1]:3128", 1, "2001:db8::1", 3128},
        {"https://[::1]", 1, "::1", 0},
        {"proxy1", 1, "proxy1", 0},
        {"proxy1:0", 0, "", 0},
        {"proxy1:abc", 0, "", 0},
        {"proxy1:65536", 0, "", 0},  // would become port 0 in 16 bits
        {"proxy1:131152", 0, "", 0},
        {"[proxy:8080", 0, "", 0},
        {"proxy]:8080", 0, "", 0},
        {":8080", 0, "", 0},
    };
    for (const Case& c : cases) {
        // The parser cuts the text in place and host points into it, so it gets a writable copy
        // that lives until the comparisons are done.
        std::string text = c.text;
        char* host = nullptr;
        // Starts at 99, so the 0 expected for a text without a port must have been written by the
        // parser.
        std::uint32_t port = 99;
        EXPECT_EQ(ProxyParseHostPort(text.data(), &host, &port), c.parsed) << c.text;
        if (c.parsed == 1) {
            EXPECT_STREQ(host, c.host) << c.text;
            EXPECT_EQ(port, c.port) << c.text;
        }
    }
}

TEST(ProxyScriptUrl, SplitsServerPortPathAndRejectsTheRest) {
    struct Case {
        const char* url;
        int split;
        const char* server;
        const char* path;  // null: none
        std::uint32_t secure;
        std::uint16_t port;
        std::uint32_t kind;
    };
    // The last column is 1 for http and https and 0 for file URLs, which have a path but no
    // server. A missing port becomes 80 here, and a path that is absent is null, not empty.
    // Refused URLs must report null and 0 in every output.
    const Case cases[] = {
        {"http://srv1/proxy.pac", 1, "srv1", "/proxy.pac", 0, 80, 1},
        {"HTTPS://srv1:8443/proxy.pac", 1, "srv1", "/proxy.pac", 1, 8443, 1},
        {"http://srv1", 1, "srv1", nullptr, 0, 80, 1},
        {"http://[2001:db8::1]:8080/p.pac", 1, "2001:db8::1", "/p.pac", 0, 8080, 1},
        {"http://srv1:8080", 1, "srv1", nullptr, 0, 8080, 1},
        {"http://srv1:abc", 1, "srv1", "", 0, 0, 1},
        {"file:///c/proxy.pac", 1, nullptr, "/c/proxy.pac", 0, 0, 0},
        {"http://srv1/a:b", 0, nullptr, nullptr, 0, 0, 0},
        {"http://srv1:0/proxy.pac", 0, nullptr, nullptr, 0, 0, 0},
        {"http://srv1:70000/proxy.pac", 0, nullptr, nullptr, 0, 0, 0},
        {"http://srv1:70000", 0, nullptr, nullptr, 0, 0, 0},
        {"http://[::1/p", 0, nullptr, nullptr, 0, 0, 0},
        {"ftp://srv1/proxy.pac", 0, nullptr, nullptr, 0, 0, 0},
        {"http:///", 0, nullptr, nullptr, 0, 0, 0},
        {"srv1/proxy.pac", 0, nullptr, nullptr, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // The outputs start with values that no case expects. An output left untouched on refusal
        // would fail the comparison, and the frees below rely on both pointers having been
        // replaced.
        char* server = reinterpret_cast<char*>(1);
        char* path = reinterpret_cast<char*>(1);
        std::uint32_t secure = 9;
        std::uint16_t port = 9;
        std::uint32_t kind = 9;
        EXPECT_EQ(ProxyParseUrl(c.url, &server, &path, &secure, &port, &kind), c.split) << c.url;
        EXPECT_STREQ(server, c.server) << c.url;
        EXPECT_STREQ(path, c.path) << c.url;
        EXPECT_EQ(secure, c.secure) << c.url;
        EXPECT_EQ(port, c.port) << c.url;
        EXPECT_EQ(kind, c.kind) << c.url;
        std::free(server);
        std::free(path);
    }
    // Every output is optional, so the function can also serve as a pure check of a URL.
    EXPECT_EQ(ProxyParseUrl("http://srv1/p", nullptr, nullptr, nullptr, nullptr, nullptr), 1);
    char* text = nullptr;
    // A file URL splits correctly above but is still refused for download, as is a null URL, and
    // neither touches the text pointer.
    EXPECT_EQ(ProxyDownloadURL("file:///c/proxy.pac", &text), ProxyDetectResult::kBadUrl);
    EXPECT_EQ(ProxyDownloadURL(nullptr, &text), ProxyDetectResult::kBadUrl);
    EXPECT_EQ(text, nullptr);
}

TEST(PacAnswer, OlderEngineItemsKeepTheirOrderAndAFirstBadItemSpoilsTheAnswer) {
    struct Case {
        const char* answer;
        std::uint32_t result;
        Entries entries;
    };
    // Position decides what a bad item does: HTTPS in first place gives result 6 and no list, but
    // behind a good PROXY item it is merely left out and the result is 0. Empty items at the end
    // add nothing, and blanks around host and port are accepted. Port 65537 is refused, as it
    // would wrap to 1.
    const Case cases[] = {
        {"PROXY proxy1:8080; SOCKS socks1:1080; DIRECT", 0, {{2, "proxy1", 8080}, {8, "socks1", 1080}, {1, "", 0}}},
        {"PROXY proxy1:8080; SOCKS socks1:1080; DIRECT;; ; ",
         0,
         {{2, "proxy1", 8080}, {8, "socks1", 1080}, {1, "", 0}}},
        {"HTTPS proxy1:443; PROXY proxy2:80", 6, {}},
        {"PROXY proxy2:80; HTTPS proxy1:443", 0, {{2, "proxy2", 80}}},
        {"PROXY [2001:db8::1]:3128", 0, {{2, "2001:db8::1", 3128}}},
        {"PROXY  proxy1 : 8080", 0, {{2, "proxy1", 8080}}},
        {"PROXY proxy1", 6, {}},
        {"PROXY proxy1:0", 6, {}},
        {"PROXY proxy1:65537", 6, {}},
        {"D", 6, {}},
        {"", 6, {}},
    };
    for (const Case& c : cases) {
        // The parser takes writable text, so each case hands it a copy instead of the literal.
        std::string answer = c.answer;
        ProxyListEntry* list = nullptr;
        EXPECT_EQ(PacParseLegacyAnswer(answer.data(), "user", nullptr, &list), c.result) << c.answer;
        EXPECT_EQ(TakeList(list), c.entries) << c.answer;
    }
}

TEST(PacAnswer, WinHttpItemsAreConnectProxiesEndedByDirect) {
    struct Case {
        const char* answer;
        Entries entries;
    };
    // Unlike the older engine's format, bad items are skipped one by one wherever they stand:
    // proxy1 without a port, :81 without a host, proxy3:0 and proxy4: all vanish. Direct is
    // appended every time, so even an empty answer gives one entry.
    const Case cases[] = {
        {"proxy1:8080;proxy2:3128", {{2, "proxy1", 8080}, {2, "proxy2", 3128}, {1, "", 0}}},
        {"", {{1, "", 0}}},
        {"proxy1; proxy2:3128 ;", {{2, "proxy2", 3128}, {1, "", 0}}},
        {"[::1]:80;:81;proxy3:0;proxy4:", {{2, "::1", 80}, {1, "", 0}}},
    };
    for (const Case& c : cases) {
        std::string answer = c.answer;
        EXPECT_EQ(TakeList(PacParseWinHttpAnswer(answer.data(), nullptr, nullptr)), c.entries) << c.answer;
    }
}

TEST(PacAnswer, ProxyEntriesCarryTheCallersUserNameDirectOnesDoNot) {
    std::string answer = "PROXY p:1; DIRECT";
    ProxyListEntry* list = nullptr;
    ASSERT_EQ(PacParseLegacyAnswer(answer.data(), "alice", nullptr, &list), 0u);
    // Stops here if the second entry is missing, because the checks below go through list->next.
    ASSERT_NE(list->next, nullptr);
    EXPECT_STREQ(list->userName, "alice");
    EXPECT_EQ(list->next->userName, nullptr);
    _Proxy_ListFree(list);
}

TEST(PacCallbacks, NetMasksAndNumericResolution) {
    EXPECT_TRUE(PacIsInNet("10.1.2.3", "10.1.0.0", "255.255.0.0"));
    EXPECT_FALSE(PacIsInNet("10.2.2.3", "10.1.0.0", "255.255.0.0"));
    EXPECT_TRUE(PacIsInNet("2001:db8::5", "2001:db8::", "ffff:ffff::"));
    EXPECT_FALSE(PacIsInNet("2001:db8::5", "10.1.0.0", "255.255.0.0"));
    EXPECT_FALSE(PacIsInNet("10.1.2.3", "10.1.0.0", "not a mask"));

    char answer[32] = {};
    std::uint32_t size = sizeof(answer);
    EXPECT_EQ(PacResolveHostName("127.0.0.1", answer, &size), 0u);
    EXPECT_STREQ(answer, "127.0.0.1");
    size = 4;
    EXPECT_EQ(PacResolveHostName("127.0.0.1", answer, &size), 122u);
    EXPECT_EQ(size, 10u);
    // The failed call has overwritten size, so it is set back to the real buffer length.
    size = sizeof(answer);
    EXPECT_EQ(PacResolveHostName("localhost", answer, &size), 0u);
    EXPECT_STREQ(answer, "127.0.0.1");
    EXPECT_TRUE(PacIsResolvable("localhost"));
    EXPECT_FALSE(PacIsResolvable("no-such-host.invalid"));
}

TEST(SettingsFile, SectionsStartOnlyAtALineStartAndLoseTheirBlanks) {
    const char* text = "; [Proxy] here is a comment\r\n[Proxy]\r\n  A=1 \r\n\r\n\tB = 2\n[Next]\nC=3\n";
    char* section = ProxyInsGetSection(text, "Proxy");
    ASSERT_NE(section, nullptr);
    // The section comes back as zero-terminated lines with one more zero at the end. "A=1" fills
    // offsets 0 to 3, "B = 2" offsets 4 to 9, and the closing zero is at 10. Blanks around a line
    // and empty lines are dropped, while those around '=' stay. The explicit length of 4 makes the
    // comparison include the first zero.
    EXPECT_EQ(std::string(section, 4), std::string("A=1\0", 4));
    EXPECT_STREQ(section + 4, "B = 2");
    EXPECT_EQ(section[10], '\0');
    std::free(section);

    // The name may also be given with its brackets.
    section = ProxyInsGetSection(text, "[Next]");
    ASSERT_NE(section, nullptr);
    EXPECT_STREQ(section, "C=3");
    std::free(section);

    EXPECT_EQ(ProxyInsGetSection(text, "Missing"), nullptr);
    // A section without any usable line gives null, just like a missing one, so callers cannot
    // tell the two apart. A name of 258 characters is refused in the same way.
    EXPECT_EQ(ProxyInsGetSection("[Empty]\n\n  \n[Other]\n", "Empty"), nullptr);
    EXPECT_EQ(ProxyInsGetSection(text, std::string(258, 'x').c_str()), nullptr);
}

// ----- browser settings ------------------------------------------------------------------------------------------

struct Detected {
    std::uint32_t type;
    std::string host;
    std::uint32_t port;
    std::string bypass;
    std::string script;
    std::uint32_t alternative1;
    std::uint32_t alternative2;
    bool operator==(const Detected&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Detected& d) {
    return out << "{type " << d.type << " " << d.host << ":" << d.port << " bypass '" << d.bypass << "' script '"
               << d.script << "' alt " << d.alternative1 << "," << d.alternative2 << "}";
}

// Turns null texts into "", so a field that was never set and one set to an empty text compare as
// equal.
Detected Read(const ProxyCfgData& data) {
    return {data.type,
            data.host ? data.host : "",
            data.port,
            data.bypass ? data.bypass : "",
            data.scriptUrl ? data.scriptUrl : "",
            data.alternativeType1,
            data.alternativeType2};
}

TEST(BrowserSettings, TheSettingsDecideThePrimaryTypeAndItsAlternatives) {
    struct Case {
        std::uint32_t flags;
        const char* server;
        const char* url;
        Detected expected;
    };
    // In a list by scheme the socks entry wins over https, and https over http, whatever their
    // order; an ftp entry alone counts as no proxy.
    const char* list = "http=proxy1:80;https=proxy2:443;socks=proxy3:1080";
    // The flags are WinINet's bits: 1 direct, 2 manual proxy, 4 script URL, 8 automatic detection.
    // The highest usable bit gives the type and the lower ones the alternatives: 14 is 8 + 4 + 2,
    // so detection (9) comes first, then the script (7), then the proxy (2). The bypass list is
    // stored only together with a proxy host.
    const Case cases[] = {
        {3, "proxy1:8080", "", {2, "proxy1", 8080, "a.corp;b.corp", "", 0, 0}},
        {11, "proxy1:8080", "", {9, "proxy1", 8080, "a.corp;b.corp", "", 2, 0}},
        {12, nullptr, "http://wpad/p.pac", {9, "", 0, "", "http://wpad/p.pac", 7, 0}},
        {5, nullptr, "", {1, "", 0, "", "", 0, 0}},
        {4, nullptr, "", {6, "", 0, "", "", 0, 0}},  // nothing usable and no direct flag: type unchanged
        {2, list, "", {8, "proxy3", 1080, "a.corp;b.corp", "", 0, 0}},
        {2, "http=proxy1:80;https=proxy2:443", "", {2, "proxy2", 443, "a.corp;b.corp", "", 0, 0}},
        {2, "http=proxy1:80", "", {2, "proxy1", 80, "a.corp;b.corp", "", 0, 0}},
        {3, "ftp=proxy1:21", "", {1, "", 0, "", "", 0, 0}},
        {3, "[proxy1:8080", "", {1, "", 0, "", "", 0, 0}},
        {2, "proxy1", "", {2, "proxy1", 0, "a.corp;b.corp", "", 0, 0}},
        {6, "proxy1:1", "http://s/p.pac", {7, "proxy1", 1, "a.corp;b.corp", "http://s/p.pac", 2, 0}},
        {14, "proxy1:1", "http://s/p.pac", {9, "proxy1", 1, "a.corp;b.corp", "http://s/p.pac", 7, 2}},
    };
    for (const Case& c : cases) {
        ProxyCfgData data{};
        // Starting from kAuto, which is 6, makes an untouched type visible in the row with flags 4
        // and an empty URL.
        ProxyCfgData_Reset(&data, ProxyType::kAuto);
        std::string server = c.server != nullptr ? c.server : "";
        // A null server is passed on as null and not as the empty string, so both kinds of missing
        // server stay covered.
        ProxyCfgData_FromBrowserSettings(&data, c.flags, c.server != nullptr ? server.data() : nullptr, c.url,
                                         "a.corp;b.corp");
        EXPECT_EQ(Read(data), c.expected) << "flags " << c.flags << " server " << server;
        ProxyCfgData_Free(&data);
    }
}

// Sets registry values for one test and puts back what was there.
class RegistryValues {
public:
    // Creates the key if it is not there, including missing parent keys. The destructor deals only
    // with values, so a test that introduces new keys has to delete them itself.
    RegistryValues(HKEY root, const char* path) {
        RegCreateKeyExA(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr);
    }
    ~RegistryValues() {
        for (const Saved& saved : saved_) {
            if (saved.present) {
                // An empty saved name stands for the key's default value, which the registry calls
                // address with null.
                RegSetValueExA(key_, saved.name.empty() ? nullptr : saved.name.c_str(), 0, saved.type,
                               saved.data.data(), static_cast<DWORD>(saved.data.size()));
            } else {
                RegDeleteValueA(key_, saved.name.empty() ? nullptr : saved.name.c_str());
            }
        }
        RegCloseKey(key_);
    }
    // A copy would close the same key a second time and write the saved values twice.
    RegistryValues(const RegistryValues&) = delete;
    RegistryValues& operator=(const RegistryValues&) = delete;

    void Text(const char* name, const std::string& value) {
        Save(name);
        // The length of a REG_SZ value includes its terminating zero, hence size() + 1.
        RegSetValueExA(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>(value.size() + 1));
    }
    void Number(const char* name, DWORD value) {
        Save(name);
        RegSetValueExA(key_, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
    }

private:
    struct Saved {
        std::string name;
        bool present;
        DWORD type;
        std::vector<BYTE> data;
    };
    // Text and Number call this before they write, because afterwards the old value can no longer
    // be read. It also notes whether the value existed, which decides between writing and deleting
    // in the destructor.
    void Save(const char* name) {
        Saved saved{name != nullptr ? name : "", false, 0, std::vector<BYTE>(4096)};
        DWORD size = static_cast<DWORD>(saved.data.size());
        saved.present = RegQueryValueExA(key_, name, nullptr, &saved.type, saved.data.data(), &size) == ERROR_SUCCESS;
        saved.data.resize(size);
        saved_.push_back(std::move(saved));
    }
    HKEY key_ = nullptr;
    std::vector<Saved> saved_;
};

TEST(BrowserSettings, WinInetReportsTheUsersManualProxy) {
    RegistryValues settings(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings");
    settings.Number("ProxyEnable", 1);
    // Wine keeps only a single server of a per-scheme list; those lists are shown above.
    settings.Text("ProxyServer", "proxy1:8080");
    settings.Text("ProxyOverride", "*.corp.example;<local>");
    // The WinINet functions are reached through a table of entry points, which is loaded before
    // the first use.
    WinInet_LoadEntryPoints();

    ProxyCfgData data{};
    ProxyCfgData_Reset(&data, ProxyType::kAuto);
    EXPECT_EQ(ProxyCfgDataFromWininet(&data), 0u);
    EXPECT_EQ(Read(data), (Detected{2, "proxy1", 8080, "*.corp.example;<local>", "", 0, 0}));
    ProxyCfgData_Free(&data);

    // The server text is still in the registry here, so a direct result shows that the enable
    // switch decides, not the presence of a server.
    settings.Number("ProxyEnable", 0);
    ProxyCfgData_Reset(&data, ProxyType::kAuto);
    EXPECT_EQ(ProxyCfgDataFromWininet(&data), 0u);
    EXPECT_EQ(data.type, ProxyType::kDirect);
    ProxyCfgData_Free(&data);
}

TEST(Wpad, NothingDiscoveredWhileOnlineLeavesTheRecordAndTheLayerGoesDirect) {
    // No WPAD server answers here, and the machine counts as online.
    ProxyCfgData data{};
    ProxyCfgData_Reset(&data, ProxyType::kWpad);
    ProxyCfgData_SetAutoConfigUrl(&data, "http://kept.example/wpad.dat");
    // A search that finds nothing must not wipe the URL already in the record, so the record is
    // given one beforehand.
    EXPECT_EQ(ProxyDetectWpadUrl(&data), ProxyDetectResult::kNoWpadUrl);
    EXPECT_STREQ(data.autoConfigUrl, "http://kept.example/wpad.dat");
    // The conversion also accepts a record whose detection finds nothing: it returns a
    // configuration, and its type has changed from kWpad to kDirect.
    ProxyCfg* cfg = _Proxy_GetCfgFromData(&data);
    ASSERT_NE(cfg, nullptr);
    EXPECT_EQ(cfg->type, ProxyType::kDirect);
    _Proxy_CfgFree(cfg);
    ProxyCfgData_Free(&data);
}

// ----- Netscape and Mozilla ------------------------------------------------------------------------------------

TEST(NetscapeBrowser, TheProgramForPagesNamesTheBrowserAndItsFolder) {
    // Windows finds the program for web pages in two steps: .htm names a class, and the class
    // holds the open command. The test points .htm to a class of its own, so it can change the
    // command freely.
    RegistryValues page(HKEY_CLASSES_ROOT, ".htm");
    page.Text(nullptr, "QdqelTest.Page");
    RegistryValues open(HKEY_CLASSES_ROOT, "QdqelTest.Page\\shell\\open\\command");
    RegistryValues openNew(HKEY_CLASSES_ROOT, "QdqelTest.Page\\shell\\opennew\\command");
    struct Case {
        const char* open;
        const char* openNew;
        int netscape;
        const char* folder;
    };
    // With an empty open command the opennew one is used. The program path ends at .exe, so
    // unquoted folders with blanks work and arguments are ignored. Names all in lower or all in
    // upper case are recognised, but Netscape.Exe is not. A bare program name gives an empty
    // folder, and one in the root keeps its backslash.
    const Case cases[] = {
        {"", "C:\\Program Files\\Netscape\\Communicator\\Program\\netscape.exe -h %1", 1,
         "C:\\Program Files\\Netscape\\Communicator\\Program"},
        {"\"C:\\Program Files\\Surfer\\surfer.exe\" %1", "", 0, ""},
        {"C:\\Apps\\Netscape.Exe %1", "", 0, ""},
        {"  netscp6.exe %1", "", 1, ""},
        {"\"C:\\Mozilla\\MOZILLA.EXE\" -url \"%1\"", "", 1, "C:\\Mozilla"},
        {"\\mozilla.exe", "", 1, "\\"},
        {".exe", "", 0, ""},
    };
    for (const Case& c : cases) {
        open.Text(nullptr, c.open);
        openNew.Text(nullptr, c.openNew);
        char folder[64] = "unchanged";
        EXPECT_EQ(IsDefaultBrowserNetscape(folder, sizeof(folder)), c.netscape) << c.open << c.openNew;
        if (c.netscape == 1) {
            EXPECT_STREQ(folder, c.folder) << c.open << c.openNew;
        }
    }
    // The folder is cut to fit: 8 bytes hold "C:\Prog", which is 7 characters, and the terminating
    // zero. The browser is still reported as found.
    char small[8] = {};
    open.Text(nullptr, "C:\\Program Files\\Netscape\\netscape.exe");
    EXPECT_EQ(IsDefaultBrowserNetscape(small, sizeof(small)), 1);
    EXPECT_STREQ(small, "C:\\Prog");
    // Removes the whole class, since its nested keys were created by this test and RegistryValues
    // puts back values only.
    RegDeleteTreeA(HKEY_CLASSES_ROOT, "QdqelTest.Page");
}

class NetscapePrefs : public ::testing::Test {
protected:
    void SetUp() override {
        // Parents come before their children. The tree offers the three places a preference file
        // is looked for: the program's defaults\pref folder, the shared Users\default folder, and
        // a profile below APPDATA.
        for (const char* folder :
             {"Netscape", "Netscape\\Communicator", "Netscape\\Communicator\\Program",
              "Netscape\\Communicator\\Program\\defaults", "Netscape\\Communicator\\Program\\defaults\\pref",
              "Netscape\\Users", "Netscape\\Users\\default", "AppData", "AppData\\Mozilla",
              "AppData\\Mozilla\\Profiles", "AppData\\Mozilla\\Profiles\\default",
              "AppData\\Mozilla\\Profiles\\default\\x1y2.slt"}) {
            scratch_.AddFolder(folder);
        }
        page_.Text(nullptr, "QdqelTest.Page");
        open_.Text(nullptr, "\"" + scratch_.Path() + "Netscape\\Communicator\\Program\\netscape.exe\" %1");
        char saved[MAX_PATH] = {};
        hadAppData_ = GetEnvironmentVariableA("APPDATA", saved, sizeof(saved)) != 0;
        savedAppData_ = saved;
        // The process environment and the C runtime's own copy are both set, because getenv does
        // not see a change made through SetEnvironmentVariableA alone.
        SetEnvironmentVariableA("APPDATA", (scratch_.Path() + "AppData").c_str());
        _putenv_s("APPDATA", (scratch_.Path() + "AppData").c_str());
    }
    void TearDown() override {
        // An empty value makes _putenv_s remove the variable, which is right if APPDATA was not
        // set before the test.
        _putenv_s("APPDATA", hadAppData_ ? savedAppData_.c_str() : "");
        SetEnvironmentVariableA("APPDATA", hadAppData_ ? savedAppData_.c_str() : nullptr);
        RegDeleteTreeA(HKEY_CLASSES_ROOT, "QdqelTest.Page");
    }

    void WriteInstall(const std::string& name, const std::string& text) {
        scratch_.Write("Netscape\\Communicator\\Program\\defaults\\pref\\" + name, text);
    }
    void WriteUsersDefault(const std::string& text) { scratch_.Write("Netscape\\Users\\default\\prefs.js", text); }
    void WriteUser(const std::string& text) {
        scratch_.Write("AppData\\Mozilla\\Profiles\\default\\x1y2.slt\\prefs.js", text);
    }

    // Each call starts from a fresh kAuto record, so kAuto in the result means that detection
    // changed nothing. Values from earlier calls can come only from the process-wide preference
    // table.
    static Detected Detect(std::uint32_t* result = nullptr) {
        ProxyCfgData data{};
        ProxyCfgData_Reset(&data, ProxyType::kAuto);
        const std::uint32_t code = ProxyAutoDetect(&data);
        if (result != nullptr) *result = code;
        Detected out = Read(data);
        out.alternative1 = data.fallbackToDirect;  // the preferences set the fall-back, never an alternative
        ProxyCfgData_Free(&data);
        return out;
    }

    ScratchFolder scratch_{"netscape-prefs"};
    RegistryValues page_{HKEY_CLASSES_ROOT, ".htm"};
    RegistryValues open_{HKEY_CLASSES_ROOT, "QdqelTest.Page\\shell\\open\\command"};
    bool hadAppData_ = false;
    std::string savedAppData_;
};

// The preference table lives for the whole process, so the steps run in one test, in order.
TEST_F(NetscapePrefs, FilesAreReadInOrderAndTheLaterFileWins) {
    std::uint32_t result = 0;
    EXPECT_EQ(Detect(&result).type, ProxyType::kAuto);
    EXPECT_EQ(result, 2u);  // no preference file at all: the record stays as it was

    // Only complete pref lines take effect: the lockPref and defaultPref ports, the pref without a
    // value and the line without a closing bracket are all passed over, so the port remains 0.
    // Type 1 means a manually set proxy.
    WriteInstall("all.js",
                 "pref(\"network.proxy.http\", \"install-proxy\");\n"
                 "pref(\"network.proxy.type\", 1);\n"
                 "lockPref(\"network.proxy.http_port\", 1111);\n"
                 "defaultPref(\"network.proxy.http_port\", 2222);\n"
                 "pref(\"network.proxy.http_port\");\n"
                 "pref(\"network.proxy.no_proxies_on\"\n");
    EXPECT_EQ(Detect(), (Detected{2, "install-proxy", 0, "", "", 0, 0}));

    // Both files set the port, and the user's 8080 replaces the 80 from the shared default because
    // that file is read later.
    WriteUsersDefault("user_pref(\"network.proxy.http_port\", 80);\n");
    WriteUser(
        "# Mozilla User Preferences\n"
        "user_pref(\"network.proxy.http\", \"proxy1\");\n"
        "user_pref(\"network.proxy.http_port\", 8080);\n"
        "user_pref(\"network.proxy.no_proxies_on\", \"localhost, .corp.example, 10.0.0.0/8\");\n");
    EXPECT_EQ(Detect(), (Detected{2, "proxy1", 8080, "localhost, .corp.example, 10.0.0.0/8", "", 0, 0}));

    // The new file no longer names an HTTP proxy, but proxy1 is still in the table. A SOCKS host
    // is therefore shown to win over an HTTP one.
    WriteUser("user_pref(\"network.proxy.socks\", \"socks1\");\nuser_pref(\"network.proxy.socks_port\", 1081);\n");
    EXPECT_EQ(Detect().type, ProxyType::kSocksUnknown);  // no version line
    // Only the version is written now; host and port are still those of the previous step. Version
    // 4 gives type 3 and version 5 gives type 4.
    WriteUser("user_pref(\"network.proxy.socks_version\", 4);\n");
    EXPECT_EQ(Detect(), (Detected{3, "socks1", 1081, "localhost, .corp.example, 10.0.0.0/8", "", 0, 0}));
    WriteUser("user_pref(\"network.proxy.socks_version\", 5);\n");
    EXPECT_EQ(Detect().type, ProxyType::kSocksV5);

    WriteUser(
        "user_pref(\"network.proxy.type\", 2);\n"
        "user_pref(\"network.proxy.autoconfig_url\", \"http://wpad/proxy.pac\");\n");
    // Type 2 selects the script, and neither the host nor the bypass list still in the table gets
    // into the record. The 1 in the first alternative field is the fall-back flag that Detect puts
    // there.
    EXPECT_EQ(Detect(), (Detected{7, "", 0, "", "http://wpad/proxy.pac", 1, 0}));
    // A script type without a URL goes direct, and so does a type the reader does not handle, such
    // as 5.
    WriteUser("user_pref(\"network.proxy.type\", 2);\nuser_pref(\"network.proxy.autoconfig_url\", \"\");\n");
    EXPECT_EQ(Detect().type, ProxyType::kDirect);
    WriteUser("user_pref(\"network.proxy.type\", 5);\n");
    EXPECT_EQ(Detect().type, ProxyType::kDirect);

    // Values stay in the table once no file mentions them any more.
    WriteUser("user_pref(\"network.proxy.type\", 1);\n");
    EXPECT_EQ(Detect(), (Detected{4, "socks1", 1081, "localhost, .corp.example, 10.0.0.0/8", "", 0, 0}));
}

// A browser named without a folder: its paths have fewer levels than are cut from them, and no file is found there.
TEST_F(NetscapePrefs, ABrowserWithoutAFolderFindsNoFiles) {
    open_.Text(nullptr, "netscp6.exe %1");
    std::uint32_t result = 0;
    // Holds even after the test above has filled the preference table: as long as no file is
    // found, detection returns 2 and leaves the record alone.
    EXPECT_EQ(Detect(&result).type, ProxyType::kAuto);
    EXPECT_EQ(result, 2u);
}

// ----- download and evaluation through Python's HTTP server --------------------------------------------------------

struct Download {
    std::uint32_t result;
    std::string text;
};

// Takes over the downloaded text and frees it, so tests see a plain string. A null text after a
// failure becomes "".
Download Fetch(const std::string& url) {
    WinInet_LoadEntryPoints();
    char* text = nullptr;
    Download out{ProxyDownloadURL(url.c_str(), &text), text != nullptr ? text : ""};
    std::free(text);
    return out;
}

TEST(ScriptDownload, BodiesArriveWholeAndFailuresHaveTheirCodes) {
    const Download pac = Fetch(ServerUrl("/proxy.pac"));
    EXPECT_EQ(pac.result, 0u);
    EXPECT_NE(pac.text.find("FindProxyForURL"), std::string::npos);

    const Download unsized = Fetch(ServerUrl("/nolength/10000"));
    EXPECT_EQ(unsized.result, 0u);
    // Has to be an ASSERT: substr(9998) throws on a body shorter than that.
    ASSERT_EQ(unsized.text.size(), 10000u);
    // The server's body repeats the alphabet: 9998 is 384 * 26 + 14, so the last two letters are
    // 'o' and 'p'.
    EXPECT_EQ(unsized.text.substr(9998), "op");  // 'a' + 9998 % 26

    char* block = nullptr;
    std::uint32_t size = 0;
    const std::string port = std::getenv("PROXY_TEST_SCRIPT_HTTP") ? std::getenv("PROXY_TEST_SCRIPT_HTTP") : "1";
    ASSERT_EQ(
        ProxyHttpGetFile("127.0.0.1", static_cast<std::uint16_t>(std::stoi(port)), "/nolength/5000", &block, &size, 0),
        0);
    // The reported size counts the terminating zero added behind the 5000 bytes of the body.
    EXPECT_EQ(size, 5001u);
    std::free(block);

    EXPECT_EQ(Fetch(ServerUrl("/cut/20000")).result, ProxyDetectResult::kDownloadFailed);  // not a script, half of one
    EXPECT_EQ(Fetch(ServerUrl("/missing.pac")).result, ProxyDetectResult::kNotFound);
    EXPECT_EQ(Fetch(ServerUrl("/status/500")).result, ProxyDetectResult::kDownloadFailed);
    // Nothing is expected to listen on port 1, so the connection is refused; a name that does not
    // resolve has the same result code.
    EXPECT_EQ(Fetch("http://127.0.0.1:1/proxy.pac").result, ProxyDetectResult::kServerUnreachable);
    EXPECT_EQ(Fetch("http://no-such-host.invalid/proxy.pac").result, ProxyDetectResult::kServerUnreachable);
}

// Runs a download on a thread of its own and waits a generous bound for it; a download still under way then fails
// the test and ends the program, which cannot join the thread.
std::uint32_t FetchWithinBound(const std::string& url, DWORD boundMs) {
    struct Job {
        std::string url;
        // All bits set is the mark for "no result yet", and the function also returns it when no
        // thread could be started.
        std::uint32_t result = ~0u;
    };
    // The job lives on the heap and reaches the thread through its parameter, because a lambda
    // that captures cannot be turned into the plain function pointer CreateThread wants.
    auto* job = new Job{url};
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](void* parameter) -> DWORD {
            auto* j = static_cast<Job*>(parameter);
            j->result = Fetch(j->url).result;
            return 0;
        },
        job, 0, nullptr);
    if (thread == nullptr) return ~0u;
    if (WaitForSingleObject(thread, boundMs) != WAIT_OBJECT_0) {
        ADD_FAILURE() << url << " is still downloading after " << boundMs << " ms";
        // _Exit ends the program without running destructors under the thread that is still
        // working, but it does not flush streams either, so the failure message has to be flushed
        // first.
        std::fflush(nullptr);
        std::_Exit(1);
    }
    CloseHandle(thread);
    // Read only after the wait has succeeded, when the thread has finished writing it.
    const std::uint32_t result = job->result;
    delete job;
    return result;
}

// A server that streams without end is refused: fast, at the bound of a script's size; slow, at the time limit.
TEST(ScriptDownload, ABodyWithoutEndIsRefusedAtItsBoundOrItsTimeLimit) {
    // The slow stream would take far too long to reach the size bound, so the 3 second limit has
    // to stop it, well within the 60 seconds allowed here.
    ProxyDownload_SetTimeLimit(3000);
    EXPECT_EQ(FetchWithinBound(ServerUrl("/trickle"), 60000), ProxyDetectResult::kDownloadFailed);
    // The limit is now twice the 60 second wait. If the fast stream were stopped by time alone,
    // the wait would run out first, so passing shows that the size bound ended it.
    ProxyDownload_SetTimeLimit(120000);
    EXPECT_EQ(FetchWithinBound(ServerUrl("/endless"), 60000), ProxyDetectResult::kDownloadFailed);
    // The bound is the size: just under it a body without a length arrives whole, past it it is refused.
    const Download under = Fetch(ServerUrl("/nolength/4000000"));
    EXPECT_EQ(under.result, 0u);
    EXPECT_EQ(under.text.size(), 4000000u);
    EXPECT_EQ(Fetch(ServerUrl("/nolength/4200000")).result, ProxyDetectResult::kDownloadFailed);
    // The limit is shared by the whole process, so the short and long values used here must not
    // stay in force for later downloads.
    ProxyDownload_SetTimeLimit(60000);
}

// Returns the list as plain entries and frees it; callers that expect a failure pass result to see
// the code as well.
Entries Evaluate(const char* destination, const std::string& url, std::uint32_t* result = nullptr) {
    ProxyListEntry* list = nullptr;
    const std::uint32_t code = ProxyScriptEvaluate(&list, destination, url.c_str(), "user", nullptr);
    if (result != nullptr) *result = code;
    return TakeList(list);
}

TEST(ProxyScript, SettingsFilesGiveTheirProxy) {
    EXPECT_EQ(Evaluate("host.example", ServerUrl("/settings.ins")), (Entries{{2, "proxy", 8080}}));
    // The same file gives a different answer here because its own bypass list covers this host, so
    // the destination matters for settings files too.
    EXPECT_EQ(Evaluate("app.corp.example", ServerUrl("/settings.ins")), (Entries{{1, "", 0}}));  // bypassed
    // SOCKS of unstated version: the configuration layer splits it into 5 and 4 when it walks the list.
    EXPECT_EQ(Evaluate("host.example", ServerUrl("/socks.ins")), (Entries{{8, "socks", 1080}}));
    EXPECT_EQ(Evaluate("host.example", ServerUrl("/disabled.ins")), (Entries{{1, "", 0}}));
    EXPECT_EQ(Evaluate("host.example", ServerUrl("/broken.ins")), (Entries{{1, "", 0}}));
    // A script under a name ending in .ins is read as a settings file: no proxy section, direct.
    EXPECT_EQ(Evaluate("host.example", ServerUrl("/script.ins")), (Entries{{1, "", 0}}));
    std::uint32_t result = 0;
    // A failed download is reported through the result code, unlike the disabled and broken files
    // above, which count as a direct connection.
    Evaluate("host.example", ServerUrl("/missing.ins"), &result);
    EXPECT_EQ(result, ProxyDetectResult::kNotFound);
}

TEST(ProxyScript, WinHttpEngineRunsTheScript) {
    // This engine hands back the first proxy of the script's answer, as a CONNECT proxy.
    EXPECT_EQ(Evaluate("App.Corp.Example", ServerUrl("/proxy.pac")), (Entries{{2, "corp1", 8080}, {1, "", 0}}));
    EXPECT_EQ(Evaluate("direct.example", ServerUrl("/script.txt")), (Entries{{1, "", 0}}));
    // The settings file names a script: only that is used.
    EXPECT_EQ(Evaluate("app.corp.example", ServerUrl("/url.ins")), (Entries{{2, "corp1", 8080}, {1, "", 0}}));

    std::uint32_t result = 0;
    // 238 letters and the 13 characters of ".corp.example" make 251, the longest destination
    // accepted. One more letter gives 252 and kBadUrl, so the name is refused, not cut short.
    const std::string longest = std::string(238, 'a') + ".corp.example";
    EXPECT_EQ(Evaluate(longest.c_str(), ServerUrl("/proxy.pac"), &result), (Entries{{2, "corp1", 8080}, {1, "", 0}}));
    EXPECT_EQ(result, 0u);
    Evaluate(("a" + longest).c_str(), ServerUrl("/proxy.pac"), &result);
    EXPECT_EQ(result, ProxyDetectResult::kBadUrl);
}

// Runs last in its program: the older engine keeps the first script it loads for the life of the process.
TEST(ProxyScript, ZzOlderEngineRunsTheWholeScriptWhenLegacyResolutionIsOn) {
    const VlmMemApi* memory = nullptr;
    VlmMem_GetApi(&memory);
    const SettingsApi* table = nullptr;
    ASSERT_EQ(Settings_GetApi(&table), 0u);
    ScratchFolder scratch("detect-settings");
    // Widens each char by itself, which is enough for a folder path in plain ASCII.
    const std::wstring folder(scratch.Path().begin(), scratch.Path().end());
    // Switching ProxyDeprecateLegacyPacResolution off selects the older engine, which is why the
    // same script now yields its SOCKS entry too, where WinHTTP gave only the first proxy.
    ASSERT_EQ(Settings_LoadText("[ApplicationServers]\nDesk=\n[Desk]\nAddress=srv\n"
                                "[QDClient]\nProxyDeprecateLegacyPacResolution=Off\n",
                                nullptr, "", folder.c_str()),
              0u);

    EXPECT_EQ(Evaluate("app.corp.example", ServerUrl("/proxy.pac")),
              (Entries{{2, "corp1", 8080}, {8, "socks1", 1080}, {1, "", 0}}));
    EXPECT_EQ(Evaluate("v6.example", ServerUrl("/proxy.pac")), (Entries{{2, "2001:db8::1", 3128}}));
    // The answer's first item is not understood: the answer is refused.
    std::uint32_t result = 0;
    // The result code has to be checked along with the list, since an empty list alone does not
    // say why there is no proxy.
    EXPECT_EQ(Evaluate("other.example", ServerUrl("/proxy.pac"), &result), Entries{});
    EXPECT_EQ(result, ProxyDetectResult::kNoUsableAnswer);
    EXPECT_EQ(Evaluate("direct.example", ServerUrl("/proxy.pac")), (Entries{{1, "", 0}}));
    // A second script is fetched, but the engine answers from the first one.
    EXPECT_EQ(Evaluate("app.corp.example", ServerUrl("/other.pac")),
              (Entries{{2, "corp1", 8080}, {8, "socks1", 1080}, {1, "", 0}}));

    // Loaded settings belong to the process, so they are released and the directory is cleared
    // before the scratch folder goes out of scope.
    Settings_Release();
    Settings_SetConfigurationDirectory("", L"");
}

}  // namespace
