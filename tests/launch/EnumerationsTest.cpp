#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "imports/JCMSDK.h"
#include "qco/Enumerations.h"
#include "qco/QcoFixture.h"
#include "qco/QcoMem.h"
#include "qco/platform/EngineSdkLink.h"
#include "qco/platform/LaunchConfig.h"
#include "qco/platform/NameModule.h"
#include "runtime/Format.h"
#include "runtime/Owners.h"
#include "support/BesideProgram.h"

namespace {

class Enumerations : public QcoInstanceTest {
protected:
    // The names of an enumeration handle, in order.
    std::vector<std::string> Names(std::uint32_t handle) {
        std::uint32_t count = 0;
        EXPECT_EQ(QcoGetEnumNameCount(instance_, handle, &count), QcoCode::kOk);
        std::vector<std::string> names;
        for (std::uint32_t i = 0; i < count; ++i) {
            const char* name = nullptr;
            EXPECT_EQ(QcoGetEnumNameByIndex(instance_, handle, i, &name), QcoCode::kOk);
            names.emplace_back(name != nullptr ? name : "");
        }
        return names;
    }

    std::uint32_t Register(const char* names) {
        QcoNameArray* array = nullptr;
        EXPECT_EQ(QcoArray_FromMultiString(instance_, names, &array), QcoCode::kOk);
        std::uint32_t handle = 0;
        EXPECT_EQ(QcoEnum_AddHandle(instance_, array, &handle), QcoCode::kOk);
        return handle;
    }
};

TEST_F(Enumerations, HandlesAreGivenOnceAndClosingOneKeepsTheOthers) {
    EXPECT_EQ(Register("a\0b\0"), 1u);
    EXPECT_EQ(Register("c\0"), 2u);
    EXPECT_EQ(Register("\0"), 3u);
    EXPECT_EQ(Names(3), std::vector<std::string>{});

    const char* name = nullptr;
    EXPECT_EQ(QcoGetEnumNameByIndex(instance_, 1, 2, &name), QcoCode::kBadArgument);  // index equal to the count
    EXPECT_EQ(QcoGetEnumNameCount(instance_, 9, nullptr), QcoCode::kBadArgument);
    std::uint32_t count = 0;
    EXPECT_EQ(QcoGetEnumNameCount(instance_, 9, &count), QcoCode::kNoInstance);
    EXPECT_EQ(QcoCloseEnumHandle(instance_, 0), QcoCode::kBadArgument);

    EXPECT_EQ(QcoCloseEnumHandle(instance_, 2), QcoCode::kOk);
    EXPECT_EQ(QcoCloseEnumHandle(instance_, 3), QcoCode::kOk);
    EXPECT_EQ(QcoCloseEnumHandle(instance_, 3), QcoCode::kNoInstance);
    EXPECT_EQ(Register("d\0"), 4u);
    EXPECT_EQ(Names(1), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(Names(4), std::vector<std::string>{"d"});
    QcoEnumList* list = QcoInst_GetEnumList(instance_);
    EXPECT_EQ(QcoEnum_GetCount(list), 2u);
    EXPECT_EQ(QcoEnum_GetFirst(list)->next, QcoEnum_GetLast(list));
    EXPECT_EQ(QcoEnum_GetLast(list)->previous, QcoEnum_GetFirst(list));
}

// The list's lock covers the handle numbers as well as the chain: registrations from several threads at once never
// share a handle, and none is lost.
TEST_F(Enumerations, RegistrationsOnSeveralThreadsAtOnceGetHandlesOfTheirOwn) {
    constexpr int kThreads = 8;
    constexpr int kEach = 8000;
    std::vector<std::vector<std::uint32_t>> given(kThreads);
    std::vector<std::thread> threads;
    const UniqueHandle gate(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    for (int index = 0; index < kThreads; ++index) {
        threads.emplace_back([&, index] {
            ::WaitForSingleObject(gate.Get(), INFINITE);
            for (int round = 0; round < kEach; ++round) {
                QcoNameArray* array = nullptr;
                std::uint32_t handle = 0;
                if (QcoArray_FromMultiString(instance_, "a\0", &array) != QcoCode::kOk) continue;
                if (QcoEnum_AddHandle(instance_, array, &handle) == QcoCode::kOk)
                    given[static_cast<std::size_t>(index)].push_back(handle);
                else
                    QcoArray_Free(instance_, array);
            }
        });
    }
    ::SetEvent(gate.Get());
    for (std::thread& thread : threads) thread.join();
    std::vector<std::uint32_t> all;
    for (const auto& some : given) all.insert(all.end(), some.begin(), some.end());
    ASSERT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "a handle was given twice";
    EXPECT_EQ(QcoEnum_GetNextHandle(QcoInst_GetEnumList(instance_)), kThreads * kEach + 1u);
    EXPECT_EQ(QcoEnum_GetCount(QcoInst_GetEnumList(instance_)), static_cast<std::uint32_t>(kThreads * kEach));
}

TEST_F(Enumerations, TheListGoesWholeWithItsInstanceAlsoWhenItsLockIsHeld) {
    const std::uint32_t allocated = QcoMem_GetAllocCount();
    const std::uint32_t freed = QcoMem_GetFreeCount();
    for (const char* names : {"a\0b\0", "c\0", "\0"}) Register(names);
    // Another thread holds the list's lock past the destruction's bound.
    const HANDLE lock = QcoEnum_GetLock(QcoInst_GetEnumList(instance_));
    const UniqueHandle held(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    const UniqueHandle done(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    std::thread holder([&] {
        ::WaitForSingleObject(lock, INFINITE);
        ::SetEvent(held.Get());
        ::WaitForSingleObject(done.Get(), INFINITE);
    });
    ASSERT_EQ(::WaitForSingleObject(held.Get(), 30000), WAIT_OBJECT_0);
    EXPECT_EQ(QcoEnum_DestroyList(instance_), 1u);
    ::SetEvent(done.Get());
    holder.join();
    EXPECT_EQ(QcoInst_GetEnumList(instance_), nullptr);
    // Three arrays and their three nodes were made; they and the list record are gone.
    EXPECT_EQ(QcoMem_GetAllocCount() - allocated, 6u);
    EXPECT_EQ(QcoMem_GetFreeCount() - freed, 7u);
}

TEST_F(Enumerations, EngineSessionsAreListedByTheirIdsWhenLiveMonitoringIsAllowed) {
    constexpr char kPolicy[] = "Software\\Velmora\\QEL Client\\JCM";
    ::RegDeleteKeyValueA(HKEY_LOCAL_MACHINE, kPolicy, "AllowLiveMonitoring");
    std::uint32_t handle = 77;
    EXPECT_EQ(QcoEnumerateJcmSessions(instance_, &handle), QcoCode::kLiveMonitoringDenied);
    EXPECT_EQ(handle, 77u);

    const DWORD allowed = 1;
    ASSERT_EQ(
        ::RegSetKeyValueA(HKEY_LOCAL_MACHINE, kPolicy, "AllowLiveMonitoring", REG_DWORD, &allowed, sizeof allowed),
        ERROR_SUCCESS);
    InitEngineSdkLink();
    InitLaunchLock();
    ASSERT_EQ(AcquireEngineSdk(), QcoCode::kOk);
    std::string name = "QEL_CONTENTS";
    std::string text = "[ApplicationServers]\r\nDesk=\r\n[Desk]\r\nAddress=host.example\r\n";
    JcmNameValuePair pairs[] = {{name.data(), text.data()}};
    std::uint32_t engine = kJcmNoSession;
    ASSERT_EQ(JCMLaunchApplication_v2(1, pairs, &engine), 0u);

    ASSERT_EQ(QcoEnumerateJcmSessions(instance_, &handle), QcoCode::kOk);
    const std::vector<std::string> names = Names(handle);
    EXPECT_NE(std::find(names.begin(), names.end(), std::to_string(engine)), names.end());

    JCMDisconnectSession(engine);
    ReleaseEngineSdk();
    TermLaunchLock();
    TermEngineSdkLink();
    ::RegDeleteKeyValueA(HKEY_LOCAL_MACHINE, kPolicy, "AllowLiveMonitoring");
}

// An engine folder of its own with the name module, its MODULE.INI, a catalogue and the client's settings file.
class NameEnumeration : public Enumerations {
protected:
    void SetUp() override {
        Enumerations::SetUp();
        char temp[MAX_PATH] = {};
        ::GetTempPathA(MAX_PATH, temp);
        folder_ = std::string(temp) + "names-engine\\";
        ::CreateDirectoryA(folder_.c_str(), nullptr);
        for (const char* file : {"webnames.dll", "MODULE.INI"})
            ASSERT_TRUE(::CopyFileA(BesideProgram(file).c_str(), (folder_ + file).c_str(), FALSE)) << file;
        Write("WEBNAMES.INI", "browser.example:8080", "Servers", "alpha, beta");
        Write("WEBNAMES.INI", "browser.example:8080", "Applications", "Notepad");
        Write("WEBNAMES.INI", "browser.example:8080", "Farms", "");
        ::DeleteFileA((folder_ + "APPSRV.INI").c_str());
        Setting("HTTPBrowserAddress", "browser.example:8080");
        QcoInst_SetEngineDir(instance_, folder_.c_str());
        QcoInst_SetAppsrvIniPath(instance_, (folder_ + "APPSRV.INI").c_str());
        QcoSetModuleIniPath(instance_, (folder_ + "MODULE.INI").c_str());
    }
    void TearDown() override {
        DestroySessionConfiguration(instance_);
        Enumerations::TearDown();
    }

    void Write(const char* file, const char* section, const char* key, const char* value) {
        ASSERT_TRUE(::WritePrivateProfileStringA(section, key, value, (folder_ + file).c_str()));
    }
    // A client setting; the configuration is read anew.
    void Setting(const char* key, const char* value) {
        Write("APPSRV.INI", "QDClient", key, value);
        DestroySessionConfiguration(instance_);
    }

    std::string folder_;
};

TEST_F(NameEnumeration, NamesComeFromTheModuleThatTheConfigurationNames) {
    std::uint32_t servers = 0;
    std::uint32_t applications = 0;
    std::uint32_t farms = 0;
    ASSERT_EQ(QcoEnumerateServers(instance_, &servers), QcoCode::kOk);
    ASSERT_EQ(QcoEnumerateApplications(instance_, &applications), QcoCode::kOk);
    ASSERT_EQ(QcoEnumerateFarms(instance_, &farms), QcoCode::kOk);
    EXPECT_EQ(Names(servers), (std::vector<std::string>{"alpha", "beta"}));
    EXPECT_EQ(Names(applications), std::vector<std::string>{"Notepad"});
    EXPECT_EQ(Names(farms), std::vector<std::string>{});

    // A browser that the catalogue does not know: the module's refusal is kept as the client error.
    Setting("HTTPBrowserAddress", "elsewhere.example");
    std::uint32_t handle = 0;
    EXPECT_EQ(QcoEnumerateServers(instance_, &handle), QcoCode::kEnumerationModuleFailed);
    EXPECT_EQ(QcoInst_GetLastClientError(instance_), NameModuleStatus::kNoBrowser);
    // Unless the alternate addresses may be tried.
    Setting("HTTPBrowserAddress3", "browser.example:8080");
    Setting("UseAlternateAddress", "1");
    ASSERT_EQ(QcoEnumerateServers(instance_, &handle), QcoCode::kOk);
    EXPECT_EQ(Names(handle), (std::vector<std::string>{"alpha", "beta"}));

    Setting("TransportDriver", "tcp/ip");
    EXPECT_EQ(QcoEnumerateFarms(instance_, &handle), QcoCode::kOk);
    Setting("TransportDriver", "IPX/SPX");
    EXPECT_EQ(QcoEnumerateFarms(instance_, &handle), QcoCode::kBadArgument);
}

TEST_F(NameEnumeration, AModuleNameThatIsAPathIsRefused) {
    for (const char* name : {"..\\webnames.dll", "C:webnames.dll", "sub/webnames.dll", "\\\\host\\share\\x.dll"}) {
        SCOPED_TRACE(name);
        Write("APPSRV.INI", "TCP/IP", "NameEnumeratorWeb32", name);
        DestroySessionConfiguration(instance_);
        char path[kNameModulePathChars] = {};
        EXPECT_EQ(BrowseCfg_GetNameModulePath(instance_, kNameModuleEnumerator, "TCP/IP", 1, path, sizeof path),
                  QcoCode::kBadArgument);
        std::uint32_t handle = 0;
        EXPECT_EQ(QcoEnumerateServers(instance_, &handle), QcoCode::kBadArgument);
    }
    Write("APPSRV.INI", "TCP/IP", "NameEnumeratorWeb32", "webnames.dll");
    DestroySessionConfiguration(instance_);
    char path[kNameModulePathChars] = {};
    ASSERT_EQ(BrowseCfg_GetNameModulePath(instance_, kNameModuleEnumerator, "TCP/IP", 1, path, sizeof path),
              QcoCode::kOk);
    EXPECT_EQ(std::string(path), folder_ + "webnames.dll");
}

TEST_F(NameEnumeration, TheRequestBlockCarriesTheLaunchSettings) {
    struct Case {
        const char* resolution;
        const char* relay;
        std::uint16_t expectedResolution;
        const char* expectedHost;
        std::uint32_t expectedPort;
    };
    for (const Case& c : {Case{"ipv4-port", "relay.example:8443", 0, "relay.example", 8443},
                          Case{"Other", "relay.example", 1, "relay.example", 443}}) {
        SCOPED_TRACE(c.resolution);
        Setting("XmlAddressResolutionType", c.resolution);
        Setting("SSLProxyHost", c.relay);
        Setting("SSLNoCACerts", "3");
        Setting("SSLCACert0", "First CA");
        Setting("SSLCACert1", "");
        Setting("SSLCACert2", "Third CA");
        Setting("QELSOCKSProxyHost", "socks.example");  // without a protocol version: no proxy
        Setting("BrowserTimeout", "2500");

        NameRequestBlock block{};
        ASSERT_EQ(NameRequest_Fill(instance_, kTransportTcpIp, &block), QcoCode::kOk);
        EXPECT_EQ(block.resolution, c.expectedResolution);
        EXPECT_STREQ(block.tls.relayHost, c.expectedHost);
        EXPECT_EQ(block.tls.relayPort, c.expectedPort);
        ASSERT_EQ(block.tls.caCertificateCount, 2u);
        EXPECT_STREQ(block.tls.caCertificateNames[0], "First CA");
        EXPECT_STREQ(block.tls.caCertificateNames[1], "Third CA");
        EXPECT_EQ(block.proxy.type, ProxyType::kDirect);
        EXPECT_EQ(block.browserRetry, 3u);
        EXPECT_EQ(block.browserTimeout, 2500u);
        EXPECT_STREQ(block.firstBrowser, "browser.example:8080");
        EXPECT_STREQ(block.tls.policyOid, "2.5.29.32.0");
        EXPECT_NE(block.logTable, nullptr);
        NameRequest_Free(&block);
    }
    Setting("QELSOCKSProtocolVersion", "5");
    NameRequestBlock block{};
    ASSERT_EQ(NameRequest_Fill(instance_, kTransportTcpIp, &block), QcoCode::kOk);
    EXPECT_EQ(block.proxy.type, ProxyType::kSocksV5);
    EXPECT_STREQ(block.proxy.host, "socks.example");
    EXPECT_EQ(block.proxy.port, 1080u);
    NameRequest_Free(&block);
}

}  // namespace
