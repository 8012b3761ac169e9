#include "qco/SessionObjects.h"

// PENDING: the address and session objects come with the session-object code; until then an instance has
// neither, and every call answers as for a missing object.
CQCOSess* QcoSess_Create(QcoInstance) { return nullptr; }
std::uint32_t QcoSess_Destroy(QcoInstance) { return 0; }
CQCOAddr* QcoAddr_Create(QcoInstance) { return nullptr; }
std::uint32_t QcoAddr_Destroy(QcoInstance) { return 0; }
QcoStatus QcoSess_GetRunning(QcoInstance, std::uint32_t, std::uint32_t*) { return QcoCode::kNoInstance; }
QcoStatus QcoSess_SetRunning(QcoInstance, std::uint32_t, std::uint32_t) { return QcoCode::kNoInstance; }
QcoStatus QcoSess_GetConnected(QcoInstance, std::uint32_t, std::uint32_t*) { return QcoCode::kNoInstance; }
QcoStatus QcoSess_SetConnected(QcoInstance, std::uint32_t, std::uint32_t) { return QcoCode::kNoInstance; }
std::uint32_t QcoSess_GetCurrentId(QcoInstance) { return 0; }
QcoStatus QcoSess_RouteEvent(QcoInstance, std::uint32_t, std::uint32_t, const void*, std::uint32_t) {
    return QcoCode::kNoInstance;
}
QcoStatus QcoSess_OnEvent(QcoInstance, std::uint32_t, const void*, std::uint32_t) { return QcoCode::kNoInstance; }
QcoStatus QcoSess_RemoveSession(QcoInstance, std::uint32_t) { return QcoCode::kNoInstance; }
QcoStatus QcoSess_CacheOnRelease(QcoInstance) { return QcoCode::kNoInstance; }
QcoStatus QcoSess_ReattachOnLoad(QcoInstance) { return QcoCode::kNoInstance; }
QcoStatus QcoSess_GetSnapshotSize(QcoInstance, std::uint32_t*) { return QcoCode::kNoInstance; }
QcoStatus QcoSess_WriteSnapshot(QcoInstance, void*, std::uint32_t, std::uint32_t*) { return QcoCode::kNoInstance; }
QcoStatus QcoSess_RestoreSnapshot(QcoInstance, const void*, std::uint32_t) { return QcoCode::kNoInstance; }
