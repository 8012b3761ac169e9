// The instance's address and session objects: the engine sessions of a control, their states and event routing.
// Session id 0 names the current session.
#pragma once

#include <cstdint>

#include "qco/QcoRecords.h"
#include "runtime/Status.h"

CQCOSess* QcoSess_Create(QcoInstance instance);
std::uint32_t QcoSess_Destroy(QcoInstance instance);
CQCOAddr* QcoAddr_Create(QcoInstance instance);
std::uint32_t QcoAddr_Destroy(QcoInstance instance);

QcoStatus QcoSess_GetRunning(QcoInstance instance, std::uint32_t session, std::uint32_t* value);
QcoStatus QcoSess_SetRunning(QcoInstance instance, std::uint32_t session, std::uint32_t value);
QcoStatus QcoSess_GetConnected(QcoInstance instance, std::uint32_t session, std::uint32_t* value);
QcoStatus QcoSess_SetConnected(QcoInstance instance, std::uint32_t session, std::uint32_t value);
std::uint32_t QcoSess_GetCurrentId(QcoInstance instance);
QcoStatus QcoSess_RouteEvent(QcoInstance instance, std::uint32_t session, std::uint32_t code, const void* data,
                             std::uint32_t size);
QcoStatus QcoSess_OnEvent(QcoInstance instance, std::uint32_t code, const void* data, std::uint32_t size);
QcoStatus QcoSess_RemoveSession(QcoInstance instance, std::uint32_t session);
QcoStatus QcoSess_CacheOnRelease(QcoInstance instance);
QcoStatus QcoSess_ReattachOnLoad(QcoInstance instance);
QcoStatus QcoSess_GetSnapshotSize(QcoInstance instance, std::uint32_t* size);
QcoStatus QcoSess_WriteSnapshot(QcoInstance instance, void* buffer, std::uint32_t size, std::uint32_t* written);
QcoStatus QcoSess_RestoreSnapshot(QcoInstance instance, const void* buffer, std::uint32_t size);
