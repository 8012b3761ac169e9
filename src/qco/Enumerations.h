// The instance's enumeration list: lists of names (servers, published applications, server farms, engine
// sessions) built once into a typed name array, registered under a handle, read by count and index, and freed when
// the host closes the handle or the instance goes away.
//
// The control calls these on its apartment thread. The list's mutex guards the node chain and the count; the next
// handle is taken in one atomic step before the wait, because a registration spends its number also when the wait
// fails. Each wait is bounded (2000 ms) and a timed-out wait's status is passed on.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qco/QcoRecords.h"
#include "runtime/Status.h"

inline constexpr std::uint16_t kNameArrayTag = 0x2012;

// The head of a typed name array; the pointer table and the texts follow in the same block.
struct QcoNameArray {
    std::uint64_t totalSize;
    std::uint16_t version;  // 1
    std::uint16_t tag;      // kNameArrayTag
    std::uint32_t count;
    std::uint64_t tableSize;    // 8 a name
    std::uint64_t tableOffset;  // 48
    std::uint64_t textSize;
    std::uint64_t textOffset;  // 48 + 8 a name
};
static_assert(sizeof(QcoNameArray) == 48);

struct QcoEnumNode {
    QcoEnumNode* next;
    QcoEnumNode* previous;
    std::uint32_t handle;
    QcoNameArray* array;  // owned
};
static_assert(sizeof(QcoEnumNode) == 32);

// Kinds of name enumeration.
inline constexpr std::uint32_t kEnumServers = 0;
inline constexpr std::uint32_t kEnumApplications = 1;
inline constexpr std::uint32_t kEnumFarms = 2;

// The control methods; each clears the last client error and records its result as the last error.
QcoStatus QcoEnumerateServers(QcoInstance instance, std::uint32_t* handle);
QcoStatus QcoEnumerateApplications(QcoInstance instance, std::uint32_t* handle);
QcoStatus QcoEnumerateFarms(QcoInstance instance, std::uint32_t* handle);
QcoStatus QcoEnumerateJcmSessions(QcoInstance instance, std::uint32_t* handle);
QcoStatus QcoGetEnumNameCount(QcoInstance instance, std::uint32_t handle, std::uint32_t* count);
// The name stays valid until the handle is closed.
QcoStatus QcoGetEnumNameByIndex(QcoInstance instance, std::uint32_t handle, std::uint32_t index, const char** name);
QcoStatus QcoCloseEnumHandle(QcoInstance instance, std::uint32_t handle);

QcoEnumList* QcoEnum_CreateList(QcoInstance instance);
std::uint32_t QcoEnum_DestroyList(QcoInstance instance);
QcoStatus QcoEnum_AddHandle(QcoInstance instance, QcoNameArray* array, std::uint32_t* handle);

std::uint32_t QcoEnum_GetNextHandle(const QcoEnumList* list);
void QcoEnum_SetNextHandle(QcoEnumList* list, std::uint32_t value);
std::uint32_t QcoEnum_GetCount(const QcoEnumList* list);
void QcoEnum_SetCount(QcoEnumList* list, std::uint32_t value);
QcoEnumNode* QcoEnum_GetFirst(const QcoEnumList* list);
void QcoEnum_SetFirst(QcoEnumList* list, QcoEnumNode* node);
QcoEnumNode* QcoEnum_GetLast(const QcoEnumList* list);
void QcoEnum_SetLast(QcoEnumList* list, QcoEnumNode* node);
HANDLE QcoEnum_GetLock(const QcoEnumList* list);

// `names`: zero-terminated names ended by an empty one.
QcoStatus QcoArray_FromMultiString(QcoInstance instance, const char* names, QcoNameArray** array);
QcoStatus QcoArray_GetCount(QcoInstance instance, const QcoNameArray* array, std::uint32_t* count);
QcoStatus QcoArray_GetName(QcoInstance instance, const QcoNameArray* array, std::uint32_t index, const char** name);
QcoStatus QcoArray_Free(QcoInstance instance, QcoNameArray* array);

QcoStatus QcoEnum_BuildServerArray(QcoInstance instance, QcoNameArray** array);
QcoStatus QcoEnum_BuildApplicationArray(QcoInstance instance, QcoNameArray** array);
QcoStatus QcoEnum_BuildFarmArray(QcoInstance instance, QcoNameArray** array);
QcoStatus QcoEnum_BuildJcmSessionArray(QcoInstance instance, QcoNameArray** array);
QcoStatus QcoEnum_BuildEngineSessionArray(QcoInstance instance, QcoNameArray** array);
QcoStatus QcoEnum_BuildNameArray(QcoInstance instance, std::uint32_t kind, QcoNameArray** array);
