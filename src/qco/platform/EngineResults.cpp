#include "qco/platform/EngineResults.h"

#include <cstring>

#include "qco/LaunchEnvironment.h"
#include "qco/QcoDisplay.h"
#include "qco/QcoInstance.h"
#include "qco/SessionObjects.h"
#include "runtime/Format.h"

namespace {

constexpr std::uint32_t kEngineErrorKeepText = 1030;
constexpr std::uint32_t kEngineErrorTextSize = 512;

struct ResourceRange {
    std::uint32_t first;
    std::uint32_t last;
    std::int64_t offset;  // resource id = code + offset
};
constexpr ResourceRange kEngineErrorResources[] = {
    {1000000, 1000105, -976800},
    {1100000, 1100004, -1076600},
    {10000, 10092, 20000},
    {11001, 11001, 20000},
    {1400, 1432, 0},
};

}  // namespace

QcoStatus WinIpc_MapSdkResult(std::uint32_t sdkResult) {
    switch (sdkResult) {
        case 0xFFF4: return QcoCode::kEngineLaunchFailed;
        case 0xFFF7: return QcoCode::kApplicationFailed;
        case 0xFFF9: return QcoCode::kNotConnected;
        case 0xFFFB: return QcoCode::kBadArgument;
        case 0xFFFC: return QcoCode::kNoMemory;
        case 0xFFFE: return QcoCode::kEngineNotReady;
        default: return QcoCode::kDataExceedsBuffer;
    }
}

QcoStatus WinIpc_SetEngineErrorText(QcoInstance instance, std::uint32_t code, char* text) {
    if (text == nullptr) return QcoCode::kOk;
    if (code == kEngineErrorKeepText) {
        QcoDisp_SetEngineErrorText(instance, text);
        return QcoCode::kOk;
    }
    for (const ResourceRange& range : kEngineErrorResources) {
        if (code < range.first || code > range.last) continue;
        const auto id = static_cast<std::uint32_t>(static_cast<std::int64_t>(code) + range.offset);
        // Into a buffer of its own, so that a missing resource leaves the SDK's text as it was.
        char loaded[kEngineErrorTextSize] = {};
        const QcoStatus status = LoadResourceString(id, loaded, sizeof loaded);
        if (status == QcoCode::kOk) std::memcpy(text, loaded, sizeof loaded);
        return status;
    }
    return QcoCode::kOk;
}

QcoStatus WinIpc_OnChannelData(QcoInstance instance, std::uint32_t session, const char* channel) {
    ChannelDataRecord record{};
    record.size = sizeof record;
    record.kind = 1;
    if (channel != nullptr) FormatBounded(std::span<char>(record.channel), "%s", channel);
    return QcoSess_RouteEvent(instance, session, qco::EventChannelDataReceived, &record, sizeof record);
}
