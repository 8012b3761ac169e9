#include "qco/platform/EngineResults.h"

#include <cstring>

#include "imports/JCMSDK.h"
#include "qco/LaunchEnvironment.h"
#include "qco/QcoDisplay.h"
#include "qco/QcoErrorText.h"
#include "qco/QcoInstance.h"
#include "qco/SessionObjects.h"
#include "runtime/Format.h"

namespace {

constexpr std::uint32_t kEngineErrorTextSize = 512;
// What an SDK result without a status of its own becomes. Hosts know it by its number, which is shared with the
// status for data that exceed a buffer.
constexpr QcoStatus kUnmappedSdkResult = QcoCode::kDataExceedsBuffer;

}  // namespace

QcoStatus WinIpc_MapSdkResult(std::uint32_t sdkResult) {
    switch (sdkResult) {
        case JcmResult::kLaunchFailed: return QcoCode::kEngineLaunchFailed;
        case JcmResult::kAppLaunchFailed: return QcoCode::kApplicationFailed;
        case JcmResult::kNotConnected: return QcoCode::kNotConnected;
        case JcmResult::kBadArgument: return QcoCode::kBadArgument;
        case JcmResult::kNoMemory: return QcoCode::kNoMemory;
        case JcmResult::kNotInitialised: return QcoCode::kEngineNotReady;
        default: return kUnmappedSdkResult;
    }
}

QcoStatus WinIpc_SetEngineErrorText(QcoInstance instance, std::uint32_t code, char* text) {
    if (text == nullptr) return QcoCode::kOk;
    if (code == kEngineTextCode) {
        QcoDisp_SetEngineErrorText(instance, text);
        return QcoCode::kOk;
    }
    if (const std::uint32_t id = QcoErr_EngineErrorStringId(code); id != 0) {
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
