// The socket facade as a run-time loaded module meets it: the client library's start registers "VLMASOCK", and a
// module that links nothing of the client library (asockprobe.dll) fetches from a real HTTP server through it,
// directly and through a real SOCKS 5 proxy (run-facade-tests.sh starts both and passes their ports).
#include <gtest/gtest.h>
#include <winsock2.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "facade/Asock.h"
#include "qco/ClientContext.h"
#include "runtime/net/ProxyCfgData.h"
#include "runtime/services/ModuleLoader.h"
#include "runtime/services/ServiceRegistry.h"
#include "support/kpx/AsockProbe.h"
#include "support/RunSettings.h"
#include "support/BesideProgram.h"

namespace {

using namespace run_settings;

class Facade : public ::testing::Test {
protected:
    void SetUp() override {
        WSADATA data;
        ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
        ASSERT_NE(Port("QDQEL_FACADE_HTTP_PORT"), 0) << "run through run-facade-tests.sh";
        ASSERT_EQ(QcoClientLib_Start(), 0U);
        void* table = nullptr;
        ASSERT_EQ(ModReg_Query("VLMMODULE", nullptr, &table, nullptr), 0U);
        loader_ = static_cast<const VlmModuleApi*>(table);
        std::string path = BesideProgram("asockprobe.dll");
        ASSERT_EQ(loader_->Load(path.data(), &module_), 0U);
        loaded_ = true;
    }
    void TearDown() override {
        if (loaded_) loader_->Unload(&module_);
        QcoClientLib_Stop();
    }

    // The module's fetch of the served file, with a proxy configuration set first (or none).
    std::uint32_t Fetch(ProxyCfgData* proxy, ProbeFetch& job) {
        job.port = Port("QDQEL_FACADE_HTTP_PORT");
        std::strcpy(job.path, "/hello.txt");
        return loader_->CallEntry(&module_, 2, proxy, &job);
    }

    static std::string Body(const ProbeFetch& job) {
        const std::string response(job.response, job.length);
        const std::size_t end = response.find("\r\n\r\n");
        return end == std::string::npos ? "" : response.substr(end + 4);
    }

    static ProxyCfgData Proxy(std::uint32_t type, std::uint16_t port) {
        ProxyCfgData proxy{};
        ProxyCfgData_Reset(&proxy, type);
        ProxyEntry_Set(&proxy, type, "127.0.0.1", port, "");
        return proxy;
    }

    const VlmModuleApi* loader_ = nullptr;
    VlmModuleRecord module_{};
    bool loaded_ = false;
};

TEST_F(Facade, AModuleFetchesThroughTheRegisteredTableDirectly) {
    auto job = std::make_unique<ProbeFetch>();
    ProxyCfgData direct = Proxy(ProxyType::kDirect, 0);
    ASSERT_EQ(Fetch(&direct, *job), 0U) << job->error;
    ProxyCfgData_Free(&direct);
    EXPECT_EQ(std::string(job->response, 15), "HTTP/1.0 200 OK");
    EXPECT_EQ(Body(*job), Setting("QDQEL_FACADE_BODY"));
}

TEST_F(Facade, AModuleFetchesThroughARealSocksProxyAndNotPastADeadOne) {
    ProxyCfgData dead = Proxy(ProxyType::kSocksV5, Port("QDQEL_FACADE_DEAD_PORT"));
    auto refused = std::make_unique<ProbeFetch>();
    EXPECT_NE(Fetch(&dead, *refused), 0U);
    EXPECT_EQ(refused->length, 0U);
    ProxyCfgData_Free(&dead);

    ProxyCfgData socks = Proxy(ProxyType::kSocksV5, Port("QDQEL_FACADE_SOCKS_PORT"));
    auto job = std::make_unique<ProbeFetch>();
    ASSERT_EQ(Fetch(&socks, *job), 0U) << job->error;
    ProxyCfgData_Free(&socks);
    EXPECT_EQ(std::string(job->response, 15), "HTTP/1.0 200 OK");
    EXPECT_EQ(Body(*job), Setting("QDQEL_FACADE_BODY"));
}

TEST_F(Facade, TheTableOffersItsSlotsInOrder) {
    void* table = nullptr;
    ASSERT_EQ(ModReg_Use("VLMASOCK", nullptr, &table), 0U);
    const auto* asock = static_cast<const VlmAsockApi*>(table);
    EXPECT_EQ(asock->empty12, nullptr);
    EXPECT_EQ(asock->empty14, nullptr);
    EXPECT_EQ(asock->ReturnTrue(), 1U);
    // The KPX half clears the thread's socket error before it forwards.
    ::WSASetLastError(WSAEINVAL);
    EXPECT_EQ(asock->KpxGetRealSocket(INVALID_SOCKET), INVALID_SOCKET);
    EXPECT_EQ(::WSAGetLastError(), 0);
    ModReg_Release(table);
}

}  // namespace
