#include "qco/SessionCacheEntries.h"

#include <objbase.h>

#include <cstring>

#include "qco/PartEntry.h"
#include "qco/SessionObjects.h"
#include "qco/platform/HeadlessSession.h"
#include "qco/platform/PlatSess.h"
#include "qco/platform/SessionCache.h"

namespace {

constexpr std::size_t kGroupNameLimit = 255;
constexpr char kDefaultGroup[] = "QCOGroup";

CQCOPlatSess* PlatformOf(QcoInstance instance) {
    return instance != nullptr && instance->session != nullptr ? instance->session->plat : nullptr;
}

// Clears the last client error, runs the work on the platform object and stores its result as the last error.
template <typename Work>
QcoStatus Entry(QcoInstance instance, Work work) {
    return qco::RunOnPart(instance, PlatformOf, work);
}

}  // namespace

QcoStatus QcoAttachSession(QcoInstance instance, const char* sessionId) {
    return Entry(instance, [&](CQCOPlatSess* plat) { return PlatSess_ReattachById(plat, sessionId); });
}

QcoStatus QcoDetachSession(QcoInstance instance, const char* sessionId) {
    return Entry(instance, [&](CQCOPlatSess* plat) { return CacheSessionOnRelease(plat, sessionId); });
}

QcoStatus QcoIsSessionAttached(QcoInstance instance, const char* sessionId, BOOL* answer) {
    return Entry(instance, [&](CQCOPlatSess* plat) { return PlatSess_IsSessionAttached(plat, sessionId, answer); });
}

QcoStatus QcoIsSessionDetached(QcoInstance instance, const char* sessionId, BOOL* answer) {
    return Entry(instance, [&](CQCOPlatSess* plat) { return PlatSess_IsSessionDetached(plat, sessionId, answer); });
}

QcoStatus QcoIsSessionRunning(QcoInstance instance, const char* sessionId, BOOL* answer) {
    return Entry(instance, [&](CQCOPlatSess* plat) { return PlatSess_IsSessionRunning(plat, sessionId, answer); });
}

QcoStatus QcoGetCachedSessionCount(QcoInstance instance, std::uint32_t* count) {
    return Entry(instance, [&](CQCOPlatSess* plat) { return PlatSess_GetCachedSessionCount(plat, count); });
}

QcoStatus QcoSetSessionId(QcoInstance instance, const char* sessionId) {
    return Entry(instance, [&](CQCOPlatSess* plat) { return PlatSess_SetSessionId(plat, sessionId); });
}

QcoStatus QcoSetSessionGroupId(QcoInstance instance, const char* group) {
    const char* name = group != nullptr && *group != '\0' ? group : kDefaultGroup;
    if (instance == nullptr) return QcoCode::kNoInstance;
    if (std::strlen(name) >= kGroupNameLimit) {
        QcoInst_SetLastClientError(instance, 0);
        QcoInst_SetLastError(instance, QcoCode::kBadArgument);
        return QcoCode::kBadArgument;
    }
    return Entry(instance, [&](CQCOPlatSess* plat) {
        if (!QcoInst_IsSessionConnected(instance)) return QcoCode::kNotConnected;
        return PlatSess_SetSessionGroupId(plat, name);
    });
}

QcoStatus QcoGetSessionGUID(QcoInstance instance, char* buffer) {
    CQCOPlatSess* plat = PlatformOf(instance);
    if (plat == nullptr || buffer == nullptr) return QcoCode::kNoInstance;
    const std::uint64_t current = QcoSess_GetCurrentId(instance);
    if (current == 0) return QcoCode::kNoSuchSession;
    GUID guid{};
    const QcoStatus status = PlatSess_GetSessionGuid(plat, current, &guid);
    if (status != QcoCode::kOk) return status;
    wchar_t text[kSessionGuidBytes] = {};
    if (::StringFromGUID2(guid, text, kSessionGuidBytes) <= 0) return QcoCode::kNullOutput;
    // A GUID's text is plain ASCII, so it fits the bytes as it fits the characters.
    const int written = ::WideCharToMultiByte(CP_ACP, 0, text, -1, buffer, kSessionGuidBytes, nullptr, nullptr);
    return written > 0 ? QcoCode::kOk : QcoCode::kNullOutput;
}

QcoStatus QcoGetHeadlessSession(QcoInstance instance, void** session) {
    return Entry(instance, [&](CQCOPlatSess* plat) { return PlatSess_GetHeadlessInterface(plat, session); });
}

QcoStatus QcoGetHeadlessSecurityFlags(QcoInstance instance, std::uint32_t* flags) {
    return Entry(instance, [&](CQCOPlatSess* plat) { return PlatSess_GetHeadlessSecurityFlags(plat, flags); });
}

QcoStatus QcoSetHeadlessSecurityFlags(QcoInstance instance, std::uint32_t flags) {
    return Entry(instance, [&](CQCOPlatSess* plat) { return PlatSess_SetHeadlessSecurityFlags(plat, flags); });
}
