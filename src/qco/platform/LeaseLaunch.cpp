#include "qco/platform/LeaseLaunch.h"

#include <new>

#include <nlohmann/json.hpp>

#include "qco/PropStoreApi.h"
#include "qco/QcoErrorText.h"
#include "qco/QcoInstance.h"
#include "qco/QcoMem.h"
#include "qco/SessionObjects.h"
#include "qco/platform/EngineSdkLink.h"
#include "qco/platform/LaunchRequest.h"
#include "qco/platform/Stopwatch.h"
#include "qco/platform/PendingLaunches.h"
#include "qco/window/QcoWnd.h"
#include "runtime/Format.h"
#include "runtime/Owners.h"
#include "runtime/Trace.h"

namespace {

using OrderedJson = nlohmann::ordered_json;

constexpr std::uint32_t kPropertyTextChars = 260;

// The pairs the control appends after the lease's own.
void AppendControlPairs(QcoInstance instance, LaunchRequest& request) {
    CQcoProp* props = QcoInst_GetProps(instance);
    std::int64_t sessionId = 0;
    if (QcoProp_GetInt64(props, "ClSessionId", &sessionId, kPropForced) >= 0 &&
        static_cast<std::uint32_t>(sessionId) != 0xFFFFFFFF) {
        request.Add("CL_SESSIONID",
                    FormatString("%ld", static_cast<long>(static_cast<std::int32_t>(sessionId))).c_str());
    }
    char transaction[kPropertyTextChars] = {};
    if (QcoProp_GetString(props, "TransactionId", transaction, sizeof transaction, kPropForced) >= 0 &&
        transaction[0] != 0)
        request.Add("TRANSACTION_ID", transaction);
    if (QcoInst_IsEmbedded(instance)) {
        const auto window = reinterpret_cast<std::uintptr_t>(QcoWnd_GetControlWindow(instance));
        request.Add("PLUGINHWND", FormatString("%llx", static_cast<unsigned long long>(window)).c_str());
    }
}

// The records of an accepted lease launch: its pending launch and a session record that carries the lease launch id
// until the lease report names the engine session.
QcoStatus RecordLeaseLaunch(QcoInstance instance, std::uint32_t leaseId) {
    const QcoStatus added = WinIpc_AddPendingLeaseLaunch(instance, leaseId);
    if (added != QcoCode::kOk) return added;
    const std::uint64_t session = QcoSess_NewSessionRecord(
        instance, kJcmNoSession, QcoInst_IsEmbedded(instance) ? kSessionEmbedded : kSessionStandAlone);
    if (session == 0) return QcoCode::kOk;
    QcoSess_SetLeaseId(instance, session, leaseId);
    QcoSess_SwitchTo(instance, session);
    return QcoSess_SetRunning(instance, session, 1);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> jsonGetProps(const char* leaseJson) {
    std::vector<std::pair<std::string, std::string>> props;
    const OrderedJson document = OrderedJson::parse(leaseJson, nullptr, true, false);
    if (document.is_null()) return props;
    for (auto member = document.begin(); member != document.end(); ++member) {
        props.emplace_back(member.key(), member.value().get<std::string>());
    }
    return props;
}

QcoStatus QcoJson_GetNameValuePairs(std::uint32_t* count, JcmNameValuePair* pairs, std::uint32_t capacity,
                                    const char* leaseJson) {
    if (count == nullptr || pairs == nullptr || leaseJson == nullptr) return QcoCode::kBadArgument;
    std::vector<std::pair<std::string, std::string>> props;
    try {
        props = jsonGetProps(leaseJson);
    } catch (const std::bad_alloc&) {
        return QcoCode::kNoMemory;
    } catch (const nlohmann::json::parse_error& error) {
        // A lease the reader refuses is a bad argument: nothing has been sent or copied. The reader's own message
        // quotes the lease around the fault, so only its error number and position are traced.
        QCO_TRACE_ERROR("lease refused: JSON error %d at byte %llu", error.id,
                        static_cast<unsigned long long>(error.byte));
        return QcoCode::kBadArgument;
    } catch (const nlohmann::json::exception& error) {
        QCO_TRACE_ERROR("lease refused: JSON error %d", error.id);
        return QcoCode::kBadArgument;
    } catch (const std::exception&) {
        QCO_TRACE_ERROR("lease refused");
        return QcoCode::kBadArgument;
    }
    for (const auto& [key, value] : props) {
        if (*count >= capacity) return QcoCode::kBufferTooSmall;
        char* name = QcoMem_StrDup(key.c_str());
        char* text = QcoMem_StrDup(value.c_str());
        if (name == nullptr || text == nullptr) {
            QcoMem_Free(name);
            QcoMem_Free(text);
            return QcoCode::kNoMemory;
        }
        pairs[*count] = {name, text};
        ++*count;
    }
    return QcoCode::kOk;
}

namespace {

// The lease's members in order, then the control's own pairs; 2 when memory ran out on the way, so that a request
// that lost a pair is never sent.
QcoStatus BuildLeaseRequest(QcoInstance instance, const char* leaseJson, LaunchRequest& request) {
    if (leaseJson == nullptr) return QcoCode::kBadArgument;
    JcmNameValuePair leasePairs[kLeasePairCapacity] = {};
    std::uint32_t count = 0;
    const QcoStatus status = QcoJson_GetNameValuePairs(&count, leasePairs, kLeasePairCapacity, leaseJson);
    for (std::uint32_t index = 0; index < count; ++index) {
        request.Take(leasePairs[index].name, leasePairs[index].value);
        QcoMem_Free(leasePairs[index].name);
    }
    if (status != QcoCode::kOk) return status;
    try {
        AppendControlPairs(instance, request);
    } catch (const std::bad_alloc&) {
        return QcoCode::kNoMemory;
    }
    return request.Complete() ? QcoCode::kOk : QcoCode::kNoMemory;
}

}  // namespace

QcoStatus LaunchViaLease(QcoInstance instance, const char* leaseJson) {
    const ScopedStopwatch watch("Launch");
    if (instance == nullptr) return QcoCode::kBadArgument;

    LaunchRequest request;
    QcoStatus status = BuildLeaseRequest(instance, leaseJson, request);
    if (status == QcoCode::kOk) {
        std::uint32_t leaseId = kJcmNoSession;
        status = QcoCode::kEngineLaunchFailed;
        const CriticalSectionLock lock(EngineLaunchLock());
        // The engine may make its window inside the control window and tell it so, waiting for this thread.
        std::uint32_t result = JcmResult::kLaunchFailed;
        auto launch = [&] {
            result = JCMLaunchApplicationViaConnectionLease(request.Count(), request.Pairs(), &leaseId);
        };
        QcoWnd_CallServingSentMessages(launch);
        if (result == JcmResult::kOk && leaseId != kJcmNoSession) {
            status = RecordLeaseLaunch(instance, leaseId);
        } else {
            QCO_TRACE_ERROR("engine refused the lease launch: 0x%x", result);
        }
    }
    request.Clear();
    if (status != QcoCode::kOk) {
        QcoInst_SetLastError(instance, status);
        QcoErr_ShowLastError(instance);
        QcoInst_FireEventData(instance, qco::EventConnectFail, nullptr, 0);
    }
    return status;
}

QcoStatus WinIpc_ConnectViaLease(QcoInstance instance, const char* leaseJson) {
    if (instance == nullptr) return QcoCode::kNoInstance;
    const QcoStatus status = LaunchViaLease(instance, leaseJson);
    QcoSetLastErrorBool(instance, status);
    return status;
}
