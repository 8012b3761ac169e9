// The smaller entries around a KPX connect: the MSQ capability, the engine's information call and the report of the
// TLS session that a connection uses.
#include <cstring>

#include "Lib/Client/Kpx/Kpx_Api.h"
#include "Lib/Client/Kpx/Kpx_Connect.h"
#include "Lib/Client/Kpx/Kpx_Direct.h"
#include "Lib/Client/Kpx/Kpx_PathFsm.h"
#include "Lib/Client/SslAsock/SslASock_Api.h"
#include "Telemetry/LaunchTelemetry.h"
#include "runtime/ByteReader.h"
#include "runtime/Format.h"
#include "runtime/net/NetStub.h"

namespace {

constexpr const char* kTraceModule = "QEL_ENG";
constexpr std::uint16_t kMsqInfoFlagValue = 4;
constexpr std::uint32_t kMsqInfoFlagsOn = 2;
constexpr std::size_t kCapabilitiesSize = 16;
constexpr std::size_t kSurveyResultsSize = 20;
// Where a survey-results block keeps its fields: each text as a u16 offset and a u16 length.
constexpr std::size_t kSurveyReasonAt = 4;
constexpr std::size_t kSurveyLatencyAt = 8;
constexpr std::size_t kSurveyCandidatesAt = 10;
constexpr std::size_t kSurveyHostAt = 14;
constexpr std::size_t kConnectionInfoText = 515;

// Words of the transport driver that the capability answer reads; nothing in this system sets them.
constexpr std::uint8_t kDriverFlagByte = 0;
constexpr std::uint32_t kZntDirectActive = 0;
constexpr std::uint32_t kPopSurveyEnabled = 0;

bool PrimaryRunsDirect() {
    if (g_connectionTable == nullptr) return false;
    const auto* record = static_cast<const KpxSock*>(g_connectionTable[0].kpxSocket);
    if (record == nullptr) return false;
    return record->zntDirectPhase == ZntDirectPhase::kAttempting ||
           record->zntDirectPhase == ZntDirectPhase::kConnected || record->zntDirectVersion != 0;
}

// A text of the survey block given by its offset and length: inside the block and ending in its terminator.
const char* SurveyText(const ByteReader& reader, const std::uint8_t* base, std::size_t offsetAt) {
    std::uint16_t offset = 0;
    std::uint16_t length = 0;
    if (!reader.ReadAt(offsetAt, offset) || !reader.ReadAt(offsetAt + 2, length) || length == 0) return nullptr;
    std::uint8_t last = 0xFF;
    if (static_cast<std::size_t>(offset) + length > reader.Size() || !reader.ReadAt(offset + length - 1u, last) ||
        last != 0) {
        return nullptr;
    }
    return reinterpret_cast<const char*>(base + offset);
}

}  // namespace

void Kpx_SetMSQCapability(KpxSock* record, std::uint16_t flags, std::uint16_t port) {
    NET_TRACE(kTraceModule, "MSQ:  s=%d Flags=%#x  Port=%d", 0, flags, port);
    if (record == nullptr || reinterpret_cast<SOCKET>(record) == INVALID_SOCKET) return;
    record->msqInfo.infoFlags = flags == kMsqInfoFlagValue ? kMsqInfoFlagsOn : 0;
    record->msqInfo.port = port;
    record->msqFlags = flags;
}

std::uint32_t Kpx_QDEInfo(void* block, std::uint32_t size) {
    const ByteReader reader(block, size);
    std::uint32_t kind = 0;
    if (!reader.ReadAt(0, kind)) return kKpxInfoBadBlock;
    auto* bytes = static_cast<std::uint8_t*>(block);

    if (kind == KpxInfoKind::kCapabilities) {
        if (size < kCapabilitiesSize) return kKpxInfoBadBlock;
        const std::uint32_t msq = kDriverFlagByte == 2 || PrimaryRunsDirect() ? 0 : 1;
        const std::uint32_t answer[3] = {msq, kZntDirectActive, kPopSurveyEnabled};
        std::memcpy(bytes + 4, answer, sizeof(answer));
        NET_TRACE(kTraceModule,
                  "QEL_GET_KPXINFO_CAPABILITIES  MSQ=%d, ZntDirectActive=%d, POPSurveyEnabled=%d, AcrExpected=%d, "
                  "AcrCookieReceived=%d",
                  static_cast<int>(msq), static_cast<int>(kZntDirectActive), static_cast<int>(kPopSurveyEnabled), 0, 0);
        return 0;
    }
    if (kind == KpxInfoKind::kSurveyResults) {
        if (size < kSurveyResultsSize) return kKpxInfoBadBlock;
        std::uint32_t reason = 0;
        std::uint16_t latency = 0;
        reader.ReadAt(kSurveyReasonAt, reason);
        reader.ReadAt(kSurveyLatencyAt, latency);
        const char* candidates = SurveyText(reader, bytes, kSurveyCandidatesAt);
        const char* host = SurveyText(reader, bytes, kSurveyHostAt);
        if (candidates == nullptr || host == nullptr) return kKpxInfoBadBlock;
        return _Kpx_NotifyGatewaySurveyResults(reason, host, candidates, latency);
    }
    return kKpxInfoUnknownKind;
}

void Kpx_ReportConnectionInfo() {
    const char* version = SslASock_GetNegotiatedProtocolVersion();
    const char* cipher = SslASock_GetNegotiatedCipherSuite();
    if (version != nullptr && version[0] != '\0' && cipher != nullptr && cipher[0] != '\0') {
        char text[kConnectionInfoText];
        FormatBounded(text, "%s-%s", version, cipher);
        SetTelemetryContextProperty("znt_session_connection_info", text);
    } else {
        SetTelemetryContextProperty("znt_session_connection_info", "cipher_suite_info_unavailable");
    }
}
