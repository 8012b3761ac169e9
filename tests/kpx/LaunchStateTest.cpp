// The launch state around a connect (the lease session context, the event-hub token, the engine's information
// call), the gateway's close reasons on the receive path, the MTU watcher and the fall-back onto TCP with the real
// stand-in engine. The settings are replaced at link time; the latches make some scenarios need their own process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "support/proxy/LoopbackPeers.h"
#include "KpxLoopback.h"
#include "Lib/Client/Kpx/Kpx_Api.h"
#include "Lib/Client/Kpx/Kpx_Connect.h"
#include "Lib/Client/Kpx/Kpx_Core.h"
#include "Lib/Client/Kpx/Kpx_Fallback.h"
#include "Lib/Client/SslAsock/SslASock_Api.h"
#include "Lib/Client/TransportInterface/TransportInterface.h"
#include "runtime/Owners.h"
#include "runtime/SecMem.h"

using namespace kpxtest;

namespace {

std::map<std::string, std::string> g_settings;  // "section/key" -> value
bool g_ornVexDisabled = false;

std::string Key(const char* section, const char* key) { return std::string(section) + "/" + key; }

}  // namespace

extern "C" std::uint32_t __wrap__Z18Settings_GetStringPKcS0_S0_Pcj(const char* section, const char* key,
                                                                   const char* defaultValue, char* buffer,
                                                                   std::uint32_t size) {
    const auto found = g_settings.find(Key(section, key));
    const std::string value = found != g_settings.end() ? found->second : defaultValue;
    std::strncpy(buffer, value.c_str(), size - 1);
    buffer[size - 1] = '\0';
    return size;
}

extern "C" BOOL __wrap__Z16Settings_GetBoolPKcS0_i(const char* section, const char* key, BOOL defaultValue) {
    if (std::strcmp(section, "Server") == 0 && std::strcmp(key, "DisableORNVEX") == 0) return g_ornVexDisabled;
    return defaultValue;
}

namespace {

// A session context as the lease side lays it out: the head, then the fields in the order of their lengths.
class ContextBuilder {
public:
    ContextBuilder() : bytes_(sizeof(KpxCLSessionContext), 0) {}
    ContextBuilder& Word(std::size_t offset, std::uint32_t value) {
        std::memcpy(bytes_.data() + offset, &value, sizeof(value));
        return *this;
    }
    // Appends a field and sets its length word.
    ContextBuilder& Field(std::size_t lengthOffset, const std::string& value) {
        Word(lengthOffset, static_cast<std::uint32_t>(value.size()));
        fields_[lengthOffset] = value;
        return *this;
    }
    std::vector<std::uint8_t> Build(std::int32_t sizeAdjustment = 0) {
        std::vector<std::uint8_t> out = bytes_;
        // The length words lie from the first text's to the final blob's; the unused words hold no field.
        for (std::size_t offset = offsetof(KpxCLSessionContext, firstTextLength);
             offset <= offsetof(KpxCLSessionContext, finalBlobLength); offset += 4) {
            const auto found = fields_.find(offset);
            if (found != fields_.end()) out.insert(out.end(), found->second.begin(), found->second.end());
        }
        const auto total = static_cast<std::uint32_t>(static_cast<std::int32_t>(out.size()) + sizeAdjustment);
        std::memcpy(out.data(), &total, sizeof(total));
        return out;
    }

private:
    std::vector<std::uint8_t> bytes_;
    std::map<std::size_t, std::string> fields_;
};

// The bytes of a protected blob of the store, as the lease side hands them over.
std::string BlobBytes(const char* secret) {
    std::string clear(secret);
    ProtectedBlob* blob =
        SecMem_ProtectCopy(clear.data(), static_cast<std::uint32_t>(clear.size()), kSecMemModeProtectMemory);
    std::string bytes(reinterpret_cast<const char*>(blob), blob->totalLength);
    SecMem_Free(blob);
    return bytes;
}

std::string Clear(ProtectedBlob* handle, std::uint32_t length) {
    if (handle == nullptr) return {};
    void* clear = SecMem_Unlock(handle);
    std::string text(static_cast<const char*>(clear), length);
    SecMem_Lock(clear);
    return text;
}

std::string Text(const KpxLaunchText& text) { return text.text != nullptr ? std::string(text.text, text.length) : ""; }

class LaunchState : public ::testing::Test {
protected:
    void SetUp() override {
        g_kpxLaunchState = {};
        g_settings.clear();
    }
};

// A lease folder with the endpoint device's key document in its "Keys" folder.
std::string KeyFolder(const std::string& document) {
    char temp[MAX_PATH] = {};
    ::GetTempPathA(MAX_PATH, temp);
    std::string folder = std::string(temp) + "kpx-lease-" + std::to_string(::GetCurrentProcessId());
    ::CreateDirectoryA(folder.c_str(), nullptr);
    ::CreateDirectoryA((folder + "\\Keys").c_str(), nullptr);
    const std::string file = folder + "\\Keys\\a_EndpointDevice_VlmEndpointKey_b";
    const HANDLE handle = ::CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    ::WriteFile(handle, document.data(), static_cast<DWORD>(document.size()), &written, nullptr);
    ::CloseHandle(handle);
    return folder;
}

TEST_F(LaunchState, ASessionContextIsTakenApartIntoTheLaunchState) {
    const std::string folder = KeyFolder("{\"kty\":\"EC\"}");
    const std::vector<std::uint8_t> context =
        ContextBuilder()
            .Word(offsetof(KpxCLSessionContext, hostType), 1)
            .Word(offsetof(KpxCLSessionContext, launchMode), 4)
            .Word(offsetof(KpxCLSessionContext, launchWords) + 8, 77)
            .Field(offsetof(KpxCLSessionContext, firstTextLength), "first")
            .Field(offsetof(KpxCLSessionContext, leaseFolderLength), folder)
            .Field(offsetof(KpxCLSessionContext, gctLength), BlobBytes("gct-secret"))
            .Field(offsetof(KpxCLSessionContext, skippedLengths), "skip")
            .Field(offsetof(KpxCLSessionContext, corrIdLength), "corr-42")
            .Field(offsetof(KpxCLSessionContext, telemetryDataLength), "{\"t\":1}")
            .Build();
    Kpx_SetCLSessionContext(context.data());

    const KpxLaunchState& state = g_kpxLaunchState;
    ASSERT_NE(state.clSessionContext, nullptr);
    EXPECT_EQ(std::memcmp(state.clSessionContext, context.data(), context.size()), 0);
    EXPECT_EQ(state.hostType, 1u);
    EXPECT_EQ(state.launchMode, 4u);
    EXPECT_EQ(state.launchWords[2], 77u);
    EXPECT_EQ(Text(state.firstText), "first");
    EXPECT_EQ(Text(state.corrId), "corr-42");  // found behind the skipped fields
    EXPECT_EQ(Text(state.telemetryData), "{\"t\":1}");
    EXPECT_EQ(state.gctLength, 10u);
    EXPECT_TRUE(SecMem_IsLocked(state.gctHandle));
    EXPECT_EQ(Clear(state.gctHandle, state.gctLength), "gct-secret");
    EXPECT_EQ(state.rctHandle, nullptr);
    EXPECT_EQ(Kpx_IsLeaseGatewayLaunch(), 1u);
    EXPECT_EQ(Text(state.endpointPublicKey), "{\"kty\":\"EC\"}");
    ::DeleteFileA((folder + "\\Keys\\a_EndpointDevice_VlmEndpointKey_b").c_str());
    ::RemoveDirectoryA((folder + "\\Keys").c_str());
    ::RemoveDirectoryA(folder.c_str());
}

// The context says how long it is: one too short for its head, or whose fields run past that length, is not taken.
TEST_F(LaunchState, AShortOrOverrunningContextIsIgnored) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> context;
    };
    std::vector<std::uint8_t> shortHead(100, 0);
    const std::uint32_t shortSize = 100;
    std::memcpy(shortHead.data(), &shortSize, sizeof(shortSize));
    const Case cases[] = {
        {"short head", shortHead},
        {"field past the end",
         ContextBuilder().Field(offsetof(KpxCLSessionContext, firstTextLength), "first").Build(-2)},
        {"blob past its field",
         ContextBuilder().Field(offsetof(KpxCLSessionContext, gctLength), BlobBytes("gct").substr(0, 14)).Build()},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        g_kpxLaunchState = {};
        Kpx_SetCLSessionContext(row.context.data());
        if (std::string(row.name) == "blob past its field") {
            // The context is whole, but a blob whose own length overruns its field counts as absent.
            EXPECT_NE(g_kpxLaunchState.clSessionContext, nullptr);
            EXPECT_EQ(g_kpxLaunchState.gctHandle, nullptr);
        } else {
            EXPECT_EQ(g_kpxLaunchState.clSessionContext, nullptr);
            EXPECT_EQ(g_kpxLaunchState.firstText.text, nullptr);
        }
    }
}

TEST_F(LaunchState, WithTheLeaseExchangeDisabledTheContextIsOnlyCopied) {
    g_ornVexDisabled = true;
    const std::vector<std::uint8_t> context = ContextBuilder()
                                                  .Word(offsetof(KpxCLSessionContext, launchMode), 5)
                                                  .Field(offsetof(KpxCLSessionContext, firstTextLength), "first")
                                                  .Build();
    Kpx_SetCLSessionContext(context.data());
    EXPECT_NE(g_kpxLaunchState.clSessionContext, nullptr);
    EXPECT_EQ(g_kpxLaunchState.launchMode, 0u);
    EXPECT_EQ(g_kpxLaunchState.firstText.text, nullptr);
}

TEST_F(LaunchState, TheEventHubTokenIsJoinedAndAnUndecodedOneIsNone) {
    std::string expected;
    for (char part = '1'; part <= '4'; ++part) {
        const std::string value(300, part);
        g_settings[Key("QDClient", (std::string("EventHubToken00") + part).c_str())] = value;
        expected += value;
    }
    std::uint32_t length = 0;
    char* joined = Kpx_ReadEventHubToken(&length);
    ASSERT_NE(joined, nullptr);
    EXPECT_EQ(length, 1200u);
    EXPECT_EQ(std::string(joined), expected);
    std::free(joined);

    // Without the analytics library nothing decodes the token: no token rather than an empty buffer.
    EXPECT_EQ(Kpx_ReadEventHubTokenDecoded(), nullptr);
    g_settings[Key("QDClient", "EventHubTokenEncoding")] = "None";
    char* plain = Kpx_ReadEventHubTokenDecoded();
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(std::string(plain), expected);
    std::free(plain);

    g_settings.clear();
    EXPECT_EQ(Kpx_ReadEventHubToken(nullptr), nullptr);
}

TEST_F(LaunchState, TheEngineInformationCallChecksItsBlocks) {
    std::uint32_t capabilities[4] = {KpxInfoKind::kCapabilities, 9, 9, 9};
    EXPECT_EQ(Kpx_QDEInfo(capabilities, sizeof(capabilities)), 0u);
    EXPECT_EQ(capabilities[1], 1u);
    EXPECT_EQ(capabilities[2], 0u);
    EXPECT_EQ(capabilities[3], 0u);
    EXPECT_EQ(Kpx_QDEInfo(capabilities, 12), kKpxInfoBadBlock);

    // A survey block: reason, latency, then the candidate list and the host name by offset and length.
    std::uint8_t survey[64] = {};
    const std::uint32_t kind = KpxInfoKind::kSurveyResults;
    std::memcpy(survey, &kind, 4);
    const char list[] = "a.example.com";
    const char host[] = "gw.example.com";
    const std::uint16_t words[4] = {20, sizeof(list), 20 + sizeof(list), sizeof(host)};
    std::memcpy(survey + 10, words, sizeof(words));
    std::memcpy(survey + 20, list, sizeof(list));
    std::memcpy(survey + 20 + sizeof(list), host, sizeof(host));
    survey[20 + sizeof(list) + sizeof(host) - 1] = 'x';  // the host name lacks its terminator
    EXPECT_EQ(Kpx_QDEInfo(survey, sizeof(survey)), kKpxInfoBadBlock);
    const std::uint16_t outside[2] = {60, 10};
    std::memcpy(survey + 14, outside, sizeof(outside));
    EXPECT_EQ(Kpx_QDEInfo(survey, sizeof(survey)), kKpxInfoBadBlock);

    std::uint32_t unknown[4] = {3, 0, 0, 0};
    EXPECT_EQ(Kpx_QDEInfo(unknown, sizeof(unknown)), kKpxInfoUnknownKind);
}

TEST_F(LaunchState, OnlyGatewayCloseReasonsOneToTwentyFourReachTheCaller) {
    struct Case {
        std::uint32_t status;
        std::int32_t protocol;
        int error;
        std::uint32_t reason;
        std::uint32_t result;
        int lastError;  // after the call; 1234 stands for "left as it was"
    };
    const Case cases[] = {
        {KPX_STAT_CONNECTED, IPPROTO_TCP, WSAECONNRESET, 7, 1, 2507},
        {KPX_STAT_CONNECTED, IPPROTO_TCP, WSAECONNABORTED, 7, 0, 1234},
        {KPX_STAT_CLOSING, IPPROTO_TCP, WSAENETDOWN, 0, 0, 1234},
        {KPX_STAT_CLOSING, IPPROTO_TCP, WSAENETDOWN, 24, 1, 2524},
        {KPX_STAT_CONNECTED, IPPROTO_UDP, WSAECONNRESET, 25, 0, 1234},
    };
    for (const Case& row : cases) {
        KpxSock record{};
        record.nStatus = row.status;
        record.protocol = row.protocol;
        record.nKpxLastRecvErr = row.reason;
        ::WSASetLastError(1234);
        EXPECT_EQ(HandleKPXErrorFromGateway(-1, row.error, &record, nullptr), row.result) << row.error;
        EXPECT_EQ(::WSAGetLastError(), row.lastError) << row.error;
    }
}

// A connected session that loses its transport with a close reason leaves the disrupted-connection breadcrumb under
// the launch's transaction; without a reason, or when not connected, nothing.
TEST_F(LaunchState, ADisruptedConnectionIsReportedUnderTheLaunchTransaction) {
    constexpr char kDisrupted[] =
        "Transport.Connect.Fail: Keplane Protocol (KPX) connection disrupted, causing session disconnect. Check "
        "network stability.";
    BreadCrumbs crumbs;
    Kpx_SetTransactionId("launch-7f3a", 11);
    _KPX_ReportLaunchTelemKPXRecvError(KPX_STAT_CONNECTING, WSAECONNRESET, 5);
    _KPX_ReportLaunchTelemKPXRecvError(KPX_STAT_CONNECTED, WSAECONNRESET, 0);
    EXPECT_TRUE(crumbs.Texts().empty());
    _KPX_ReportLaunchTelemKPXRecvError(KPX_STAT_CONNECTED, WSAECONNRESET, 5);
    EXPECT_EQ(crumbs.Texts(), std::vector<std::string>{kDisrupted});
    EXPECT_EQ(crumbs.TransactionOf(kDisrupted), "launch-7f3a");
    Kpx_SetTransactionId(nullptr, 0);
}

// Lease work is outstanding while a request waits, a sent message is unanswered or an answer is untaken.
TEST_F(LaunchState, LeaseProcessingIsPendingByAnyOfThePumpsFourCounters) {
    struct Case {
        std::uint32_t queued, sent, received, untaken, pending;
    };
    for (const Case& row :
         {Case{0, 0, 0, 0, 0}, Case{0, 4, 4, 0, 0}, Case{1, 4, 4, 0, 1}, Case{0, 5, 4, 0, 1}, Case{0, 4, 4, 2, 1}}) {
        KpxSock record{};
        record.nOrnVexPumpQueued = row.queued;
        record.nOrnVexPumpSent = row.sent;
        record.nOrnVexPumpReceived = row.received;
        record.nOrnVexPumpUntaken = row.untaken;
        EXPECT_EQ(Kpx_IsLeaseProcessingPending(&record), row.pending)
            << row.queued << " " << row.sent << " " << row.received << " " << row.untaken;
    }
    EXPECT_EQ(Kpx_IsLeaseProcessingPending(nullptr), 0u);
}

TEST_F(LaunchState, TheMtuWatcherMarksEachRequestUntilAborted) {
    KpxSock record{};
    EXPECT_EQ(MtuRediscoveryRetryConnectionThread(&record), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    const UniqueHandle retrigger(::CreateEventA(nullptr, FALSE, FALSE, nullptr));
    const UniqueHandle abort(::CreateEventA(nullptr, FALSE, FALSE, nullptr));
    record.hMtuRetriggerEvent = retrigger.Get();
    record.hMtuRetriggerAbortEvent = abort.Get();
    EXPECT_EQ(Kpx_MtuRediscovery_Init(&record, 1380), retrigger.Get());
    EXPECT_EQ(record.MtuRediscoveryEnabled, 1);
    EXPECT_EQ(record.staticMtu, 1380u);
    ::SetEvent(retrigger.Get());
    ::SetEvent(retrigger.Get());
    const auto deadline = ::GetTickCount64() + 10000;
    while (std::atomic_ref<std::uint8_t>(record.MtuRediscoveryTriggered).load() == 0 && ::GetTickCount64() < deadline) {
        ::Sleep(5);
    }
    EXPECT_EQ(record.MtuRediscoveryTriggered, 1);

    // The watcher ends on the abort; one run on this thread shows it return.
    ::SetEvent(abort.Get());
    const UniqueHandle second(::CreateEventA(nullptr, FALSE, TRUE, nullptr));
    record.hMtuRetriggerAbortEvent = second.Get();
    EXPECT_EQ(MtuRediscoveryRetryConnectionThread(&record), 0u);
}

// The fall-back onto TCP replaces the record with a new one over the real stand-in engine, connected to where the
// old one went: the gateway's KPX port, with the caller's own port kept.
TEST_F(LaunchState, FallingBackToTcpConnectsANewRecordToTheFormerDestination) {
    StartDirectStack();
    Listener gateway;
    KpxSettings settings{};
    settings.kpxPort = gateway.Port();
    ASSERT_EQ(Kpx_Configure(&settings), 1u);
    TransportInterface_SetUdpModes(2, 0);
    TransportInterface_SetUdpFlag(1);

    ConnectionContext context{};
    context.transportMode = TransportMode::kUdp;
    context.queues[0] = {3, 0x1000};
    context.queues[1] = {1, 0x2000};
    const SOCKET made = Kpx_Socket(AF_INET, SOCK_STREAM, IPPROTO_TCP, &context);
    ASSERT_NE(made, INVALID_SOCKET);
    auto* old = reinterpret_cast<KpxSock*>(made);
    context.kpxSocket = old;
    const sockaddr_in qel = proxytest::Loopback(1494);
    old->destPort = 1494;
    std::memcpy(&old->destAddr, &qel, sizeof(qel));
    TransportInterface_SetSockaddrPort(reinterpret_cast<sockaddr*>(&old->destAddr), gateway.Port());

    ASSERT_EQ(FallBackToTcpThread(old), 0u);
    EXPECT_EQ(TransportInterface_IsUdpEnabled(), 0u);
    EXPECT_EQ(TransportInterface_GetUdpFlag(), 0u);
    ASSERT_NE(context.kpxSocket, old);
    ASSERT_NE(context.kpxSocket, nullptr);
    auto* fresh = static_cast<KpxSock*>(context.kpxSocket);
    EXPECT_EQ(context.transportMode, TransportMode::kTcp);
    // The driver is told to take up the new transport with both its queues empty.
    EXPECT_EQ(context.switchedOver, 1u);
    for (const ConnectionQueueState& queue : context.queues) {
        EXPECT_EQ(queue.pendingEntries, 0u);
        EXPECT_EQ(queue.head, 0u);
    }
    EXPECT_EQ(fresh->protocol, IPPROTO_TCP);
    EXPECT_EQ(fresh->destPort, 1494u);
    EXPECT_EQ(TransportInterface_GetSockaddrPort(reinterpret_cast<const sockaddr*>(&fresh->destAddr)), gateway.Port());
    EXPECT_EQ(fresh->nStatus, static_cast<std::uint32_t>(KPX_STAT_CONNECTING));
    const SOCKET accepted = gateway.WaitForClient(ClientPort(fresh->sock));
    ASSERT_NE(accepted, INVALID_SOCKET);
    ::shutdown(accepted, SD_SEND);  // the gateway goes: the close does not wait for its answer
    Kpx_CloseSocket(fresh);
}

}  // namespace
