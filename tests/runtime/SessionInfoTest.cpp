#include "runtime/SessionInfo.h"

#include <gtest/gtest.h>

#include <string>

#include "Pal/Win32/Pal_Win32_SessInfo.h"
#include "runtime/ScopedRegistry.h"

namespace {

constexpr const wchar_t* kAgentKey = L"SOFTWARE\\VELMORA\\Tessaryn Agent";

TEST(PathMatchesFileUrl, AcceptsTheFolderAndASafeTailOnly) {
    struct Case {
        const char* folder;
        const char* url;
        bool matches;
    };
    const Case cases[] = {
        {"C:\\Agent Cache", "file:///c:/agent%20cache", true},
        {"C:\\Agent Cache", "file:///c:/agent%20cache/sub/file.qel", true},
        {"C:\\Agent Cache", "file:///c:/agent%20cache/../x", false},
        {"C:\\Agent Cache", "file:///c:/agent%20cache/file..qel", false},
        {"C:\\Agent Cache", "file:///c:/agent%20cachex/file.qel", false},  // only at a separator
        {"C:\\Agent Cache", "file:///c:/agent%20cachex", false},
        {"C:\\Agent Cache", "file:///C:/agent%20cache/file.qel", false},  // the prefix is case-sensitive
        {"C:\\Agent Cache", "file:///c:/agent%20cache/a%20b.qel", false},
        {"C:\\Agent Cache", "file:///c:/agent%20cache/a-b.qel", false},
        {"C:\\Cache\\", "file:///c:/cache/file.qel", true},
        {"C:\\Cache\\", "file:///c:/cache/", true},
        {"C:\\ab", "file:///c:/abc", false},
        {"", "file:///", false},
    };
    for (const Case& c : cases) EXPECT_EQ(Path_MatchesFileUrl(c.folder, c.url), c.matches) << c.folder << " " << c.url;
}

class AgentCache : public testing::Test {
protected:
    AgentCache()
        : folder_(L"qdqel agent resource cache folder "), value_(HKEY_CURRENT_USER, kAgentKey, L"Resource Cache") {}
    void SetUp() override { ASSERT_TRUE(value_.SetText(folder_.Path())); }

    std::string Cache() const { return Narrow(folder_.Path()); }
    std::string ShortCache() const {
        wchar_t shortPath[MAX_PATH];
        const DWORD length = ::GetShortPathNameW(folder_.Path().c_str(), shortPath, MAX_PATH);
        return length > 0 ? Narrow(shortPath) : std::string();
    }
    static std::string FileUrl(const std::string& folder) {
        std::string url = "file:///";
        for (const char c : folder) {
            if (c == '\\') {
                url += '/';
            } else if (c == ' ') {
                url += "%20";
            } else {
                url += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
        }
        return url;
    }

    ScopedFolder folder_;
    ScopedRegistryValue value_;
};

TEST_F(AgentCache, FileInTheCacheFolderCounts) {
    EXPECT_TRUE(IsQelFileFromKestrin((Cache() + "\\launch.qel").c_str(), nullptr));
    EXPECT_FALSE(IsQelFileFromKestrin((Cache() + "\\sub\\launch.qel").c_str(), nullptr));
    EXPECT_FALSE(IsQelFileFromKestrin("C:\\windows\\launch.qel", nullptr));
    EXPECT_FALSE(IsQelFileFromKestrin(nullptr, nullptr));
}

TEST_F(AgentCache, FileNamedByItsShortFolderCounts) {
    const std::string shortCache = ShortCache();
    ASSERT_FALSE(shortCache.empty());
    ASSERT_NE(shortCache, Cache());
    EXPECT_TRUE(IsQelFileFromKestrin((shortCache + "\\launch.qel").c_str(), nullptr));
}

TEST_F(AgentCache, FileUrlOfTheCacheCounts) {
    EXPECT_TRUE(IsQelFileFromKestrin(nullptr, (FileUrl(Cache()) + "/sub/file.qel").c_str()));
    EXPECT_TRUE(IsQelFileFromKestrin(nullptr, (FileUrl(ShortCache()) + "/file.qel").c_str()));
    EXPECT_FALSE(IsQelFileFromKestrin(nullptr, (FileUrl(Cache()) + "/../x").c_str()));
    EXPECT_FALSE(IsQelFileFromKestrin("", ""));
}

TEST_F(AgentCache, OverlongPathOrUrlIsRefused) {
    std::string path = Cache() + "\\";
    path += std::string(261 - path.size(), 'a');
    ASSERT_EQ(path.size(), 261U);
    EXPECT_FALSE(IsQelFileFromKestrin(path.c_str(), nullptr));
    std::string url = FileUrl(Cache()) + "/";
    url += std::string(261 - url.size(), 'a');
    EXPECT_FALSE(IsQelFileFromKestrin(nullptr, url.c_str()));
}

TEST(AgentCacheMissing, NothingCounts) {
    EXPECT_FALSE(IsQelFileFromKestrin("C:\\launch.qel", "file:///c:/launch.qel"));
}

// This program runs without the maker's session API or server product installed.
TEST(SessionProviders, WithoutTheSessionApiTheSessionIsLocal) {
    EXPECT_FALSE(SessInfo_LoadProvider(kSessInfoProviderQdApi));
    EXPECT_EQ(SessInfo_GetProviderModule(kSessInfoProviderQdApi), nullptr);
    EXPECT_TRUE(SessInfo_LoadProvider(kSessInfoProviderTerminalServices));
    EXPECT_FALSE(SessInfo_LoadProvider(2));
    EXPECT_EQ(SessInfo_GetClientProtocol(), kClientProtocolNone);
    EXPECT_FALSE(SessInfo_ServerProductInstalled());
    EXPECT_FALSE(SessInfo_InQelServerSession());
    EXPECT_FALSE(CheckQdShellForPassThru());
    EXPECT_EQ(PassThru_ProbeVirtualChannel(), 0U);
    EXPECT_EQ(SessInfo_LoadQdApi(), nullptr);
    // The terminal-services provider answers a session id too, but only the session API's counts.
    std::uint32_t sessionId = 0;
    EXPECT_FALSE(SessInfo_GetSessionId(&sessionId));
    EXPECT_EQ(sessionId, kSessInfoSessionIdWithoutApi);
    EXPECT_EQ(SessInfo_GetSessionIdByte(), kSessInfoSessionIdWithoutApi);
    // The platform layer's copy answers alike.
    std::uint32_t platformSessionId = 0;
    EXPECT_FALSE(Pal_SessInfo_GetSessionId(&platformSessionId));
    EXPECT_EQ(platformSessionId, kSessInfoSessionIdWithoutApi);
}

TEST(ServerProduct, AnyVersionValueThatTheReadHoldsCounts) {
    struct Case {
        const char* what;
        DWORD type;
        std::vector<BYTE> data;
        bool installed;
    };
    const auto text = [](std::size_t characters) {
        const std::wstring value(characters, L'9');
        const auto* bytes = reinterpret_cast<const BYTE*>(value.c_str());
        return std::vector<BYTE>(bytes, bytes + (characters + 1) * sizeof(wchar_t));
    };
    const Case cases[] = {
        {"text", REG_SZ, text(5), true},
        {"number", REG_DWORD, {1, 0, 0, 0}, true},
        {"50 bytes", REG_BINARY, std::vector<BYTE>(50, 7), true},
        {"51 bytes", REG_BINARY, std::vector<BYTE>(51, 7), false},
        {"text of 50 bytes with its end", REG_SZ, text(49), true},
        {"text of 51 bytes with its end", REG_SZ, text(50), false},
    };
    for (const Case& c : cases) {
        ScopedRegistryValue version(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Velmora",
                                    L"ProductVersion");
        ASSERT_TRUE(version.SetData(c.type, c.data));
        EXPECT_EQ(SessInfo_ServerProductInstalled(), c.installed) << c.what;
    }
    EXPECT_FALSE(SessInfo_ServerProductInstalled());
}

}  // namespace
