/*
 * Answers questions about an engine session by turning the control into an engine session id and
 * passing that id to the SDK. The GUID query takes a session of the caller's choice, while the
 * headless calls work on the current session and first require that the engine link is ready. The
 * interface query also needs an output mode, and in the secured mode it sets a security flag on
 * the session before it hands the interface out.
 */
#include "qco/platform/HeadlessSession.h"

#include <objbase.h>
#include <windows.h>

#include "imports/JCMSDK.h"
#include "qco/PropStoreApi.h"
#include "qco/QcoInstance.h"
#include "qco/SessionObjects.h"
#include "qco/platform/EngineResults.h"
#include "qco/platform/PlatSess.h"
#include "runtime/Ids.h"

namespace {

constexpr std::uint32_t kOutputModeSecured = 2;
constexpr std::uint32_t kHeadlessFlagSecured = 2;

QcoInstance InstanceOf(const CQCOPlatSess* plat) { return plat != nullptr ? plat->instance : nullptr; }

std::uint32_t CurrentEngineId(QcoInstance instance) { return QcoSess_GetEngineHandle(instance, 0); }

CQcoProp* Props(QcoInstance instance) { return QcoInst_GetProps(instance); }

bool PropertyExists(QcoInstance instance, const char* name) { return QcoProp_Exists(Props(instance), name) > 0; }

}  // namespace

QcoStatus PlatSess_GetSessionGuid(CQCOPlatSess* plat, std::uint64_t session, GUID* guid) {
    if (plat == nullptr || guid == nullptr || session == 0) return QcoCode::kBadArgument;
    if (plat->sessions == nullptr) return QcoCode::kNoInstance;
    // The id starts as "no session", and a lookup that fails ends here, so the SDK is not asked
    // with it.
    std::uint32_t engineId = kJcmNoSession;
    if (PlatSess_GetEngineSessionId(plat, session, &engineId) != QcoCode::kOk) return QcoCode::kNoSuchSession;
    return JCMGetSessionGUIDById(engineId, guid);
}

QcoStatus PlatSess_GetHeadlessSecurityFlags(CQCOPlatSess* plat, std::uint32_t* flags) {
    if (flags == nullptr) return QcoCode::kBadArgument;
    const QcoInstance instance = InstanceOf(plat);
    if (!QcoInst_IsEngineLinkReady(instance)) return QcoCode::kEngineNotReady;
    const std::uint32_t engineId = CurrentEngineId(instance);
    if (engineId == kJcmNoSession) return QcoCode::kNoEngineSession;
    return JCMHLSE_GetSecurityFlags(engineId, flags) == JcmResult::kOk ? QcoCode::kOk : QcoCode::kSdkReadFailed;
}

// Replaces the whole flag word. A caller that wants to add one flag has to read the present ones
// first, as PlatSess_GetHeadlessInterface does.
QcoStatus PlatSess_SetHeadlessSecurityFlags(CQCOPlatSess* plat, std::uint32_t flags) {
    const QcoInstance instance = InstanceOf(plat);
    if (!QcoInst_IsEngineLinkReady(instance)) return QcoCode::kEngineNotReady;
    const std::uint32_t engineId = CurrentEngineId(instance);
    if (engineId == kJcmNoSession) return QcoCode::kNoEngineSession;
    return JCMHLSE_SetSecurityFlags(engineId, flags) == JcmResult::kOk ? QcoCode::kOk : QcoCode::kSdkWriteFailed;
}

QcoStatus PlatSess_GetHeadlessInterface(CQCOPlatSess* plat, void** object) {
    if (object == nullptr) return QcoCode::kBadArgument;
    const QcoInstance instance = InstanceOf(plat);
    if (!QcoInst_IsEngineLinkReady(instance)) return QcoCode::kEngineNotReady;
    const std::uint32_t engineId = CurrentEngineId(instance);
    if (engineId == kJcmNoSession) return QcoCode::kNoEngineSession;

    LPOLESTR interfaceText = nullptr;
    if (FAILED(::StringFromIID(kSessionInterfaceId, &interfaceText))) return 1;
    // StringFromIID allocates the text with the COM task allocator. This owner frees it on each of
    // the returns below.
    struct TaskText {
        LPOLESTR text;
        ~TaskText() { ::CoTaskMemFree(text); }
    } const owned{interfaceText};
    // The mode is settled before the SDK is asked for the interface, so a missing or zero mode
    // leaves no reference to give back.
    std::uint32_t mode = 0;
    if (!PropertyExists(instance, "OutputMode") ||
        QcoProp_GetULong(Props(instance), "OutputMode", &mode, kPropForced) < 0 || mode == 0)
        return QcoCode::kNoOutputMode;

    void* headless = nullptr;
    const std::uint32_t result = JCMGetUnmarshalledHeadlessInterface(engineId, interfaceText, &headless);
    // SDK results from 1 to kMaxClientErrorCode become the general read failure; those above it
    // become the headless failure.
    if (result != JcmResult::kOk)
        return result >= 1 && result <= kMaxClientErrorCode ? QcoCode::kSdkReadFailed : QcoCode::kHeadlessFailed;
    if (mode == kOutputModeSecured) {
        std::uint32_t flags = 0;
        QcoStatus status =
            JCMHLSE_GetSecurityFlags(engineId, &flags) == JcmResult::kOk ? QcoCode::kOk : QcoCode::kSdkReadFailed;
        // The flag is merged into the flags just read, so the others survive: 5 becomes 5 | 2 = 7.
        if (status == QcoCode::kOk && JCMHLSE_SetSecurityFlags(engineId, flags | kHeadlessFlagSecured) != 0)
            status = QcoCode::kSdkWriteFailed;
        if (status != QcoCode::kOk) {
            // The caller's pointer has not been written yet, so the reference obtained above has
            // to be released here or it would leak.
            static_cast<IUnknown*>(headless)->Release();
            return status;
        }
    }
    *object = headless;
    return QcoCode::kOk;
}
