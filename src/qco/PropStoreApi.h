// The procedural face of the property stores: plain functions over a store pointer (or an instance) that tolerate
// a null store, apply the read-only and hidden attributes, scramble values that arrive with attribute 4 and give
// the flat serialised form to the instance snapshot.
//
// Results pass through from the store classes: -1 for failed or not found, 43 from the length queries. The
// `forced` argument, when nonzero (kPropForced), skips the attribute test. Any thread; each call takes the store's
// list mutexes.
#pragma once

#include <windows.h>

#include <cstdint>

#include "qco/PropItem.h"
#include "qco/QcoRecords.h"

// The `forced` argument of the typed readers and writers.
inline constexpr int kPropChecked = 0;  // the read-only and hidden attributes apply
inline constexpr int kPropForced = 1;   // they do not

// Serialised store: a 28-byte header, then 12-byte entries, then the texts (value, then name, each terminated).
struct QcoPropBlockHeader {
    std::uint32_t totalSize;
    std::uint32_t version;  // 1
    std::uint32_t entryCount;
    std::uint32_t entryOffset;  // 28
    std::uint32_t entryTableSize;
    std::uint32_t entrySize;  // 12
    std::uint32_t stringOffset;
};
static_assert(sizeof(QcoPropBlockHeader) == 28);

struct QcoPropBlockEntry {
    std::uint32_t nameOffset;
    std::uint32_t valueOffset;
    std::uint32_t flags;
};
static_assert(sizeof(QcoPropBlockEntry) == 12);

CQcoProp* QcoProp_Create();
std::int32_t QcoProp_Delete(CQcoProp* store);
std::int32_t QcoProp_Exists(CQcoProp* store, const char* name);
std::int32_t QcoProp_GetCount(CQcoProp* store);
std::int32_t QcoProp_GetNameByIndex(CQcoProp* store, int position, char* buffer, std::uint32_t size);
std::uint32_t QcoProp_GetNameLength(CQcoProp* store, int position, std::uint32_t* out);
std::uint32_t QcoProp_GetValueLength(CQcoProp* store, const char* name, std::uint32_t* out);
std::uint32_t QcoProp_GetValueLengthByIndex(CQcoProp* store, int position, std::uint32_t* out);
std::int32_t QcoProp_Remove(CQcoProp* store, const char* name);
std::int32_t QcoProp_RemoveAt(CQcoProp* store, int position);
std::int32_t QcoProp_RemoveWritable(CQcoProp* store);
std::int32_t QcoProp_Snapshot(CQcoProp* store);
std::int32_t QcoProp_Reset(CQcoProp* store);

std::int32_t QcoProp_GetString(CQcoProp* store, const char* name, char* buffer, std::uint32_t size, int forced);
std::int32_t QcoProp_GetStringByIndex(CQcoProp* store, int position, char* buffer, std::uint32_t size, int forced);
std::int32_t QcoProp_GetBool(CQcoProp* store, const char* name, BOOL* out, int forced);
std::int32_t QcoProp_GetBoolAt(CQcoProp* store, int position, BOOL* out, int forced);
std::int32_t QcoProp_GetLong(CQcoProp* store, const char* name, std::int32_t* out, int forced);
std::int32_t QcoProp_GetLongAt(CQcoProp* store, int position, std::int32_t* out, int forced);
std::int32_t QcoProp_GetULong(CQcoProp* store, const char* name, std::uint32_t* out, int forced);
std::int32_t QcoProp_GetULongAt(CQcoProp* store, int position, std::uint32_t* out, int forced);
std::int32_t QcoProp_GetInt64(CQcoProp* store, const char* name, std::int64_t* out, int forced);
std::int32_t QcoProp_GetInt64At(CQcoProp* store, int position, std::int64_t* out, int forced);

std::int32_t QcoProp_SetString(CQcoProp* store, const char* name, const char* value, std::uint32_t word, int forced);
std::int32_t QcoProp_SetBool(CQcoProp* store, const char* name, BOOL value, int forced);
std::int32_t QcoProp_SetLong(CQcoProp* store, const char* name, std::int32_t value, int forced);
std::int32_t QcoProp_SetULong(CQcoProp* store, const char* name, std::uint32_t value, int forced);
std::int32_t QcoProp_SetInt64(CQcoProp* store, const char* name, std::int64_t value, int forced);

std::uint32_t QcoProp_GetSerializedSize(CQcoProp* store, std::uint32_t* size, std::uint32_t* count);
std::uint32_t QcoProp_Serialize(CQcoProp* store, void* buffer, std::uint32_t capacity, std::uint32_t* size);
// Loads a block whose extent is its own total-size word. A block that does not hold together (offsets or counts
// outside it, texts without terminator) gives 10 and changes nothing.
std::uint32_t QcoProp_LoadSerialized(CQcoProp* store, const void* block);
// The same, for a block that must also lie within `available` bytes.
std::uint32_t QcoProp_LoadSerializedBounded(CQcoProp* store, const void* block, std::uint32_t available);

std::uint32_t QcoProp_RuntimeBlockSize(QcoInstance instance, std::uint32_t* size);
std::uint32_t QcoProp_UserBlockSize(QcoInstance instance, std::uint32_t* size);
std::uint32_t QcoProp_RuntimeBlockLoad(QcoInstance instance, const void* block);
std::uint32_t QcoProp_UserBlockLoad(QcoInstance instance, const void* block);
std::uint32_t QcoProp_RuntimeBlockWrite(QcoInstance instance, void* buffer, std::uint32_t capacity,
                                        std::uint32_t* size);
std::uint32_t QcoProp_UserBlockWrite(QcoInstance instance, void* buffer, std::uint32_t capacity, std::uint32_t* size);

// The user store's share of the instance's event fan-out.
std::uint32_t QcoProp_OnEvent(QcoInstance instance, std::uint32_t code, const void* data);
std::uint32_t QcoPropApi_NotifyDefault(QcoInstance instance, const char* name);
std::uint32_t QcoPropApi_NotifyDefaultByIndex(QcoInstance instance, int position);

int QcoProp_FindPathSeparator(const char* text);
int QcoProp_UnescapePath(char* text, int length, int start);
