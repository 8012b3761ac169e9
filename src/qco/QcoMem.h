// The client object's counted allocator and its small byte helpers.
//
// Every buffer of the client object and the launch code comes from here, so that allocations and releases can be
// counted. Any thread may call these; the counters are not locked (they are diagnostics, not bookkeeping).
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/Status.h"

void* QcoMem_Alloc(std::size_t size);
void* QcoMem_Calloc(std::size_t size);
char* QcoMem_StrDup(const char* text);  // a null text gives an empty text
void QcoMem_Free(void* block);

QcoStatus QcoMem_AllocEx(void* context, std::size_t size, void** block);
QcoStatus QcoMem_CallocEx(void* context, std::size_t size, void** block);
QcoStatus QcoMem_StrDupEx(void* context, const char* text, char** copy);
QcoStatus QcoMem_FreeEx(void* context, void* block);
QcoStatus QcoMem_ReallocEx(void* context, void* block, std::size_t size, void** out);
QcoStatus QcoMem_Term();

void QcoMem_ResetCounters();
std::uint32_t QcoMem_GetAllocCount();
std::uint32_t QcoMem_GetFreeCount();

void* QcoMem_Zero(void* block, std::size_t size);
void* QcoMem_Set(void* block, int value, std::size_t size);
int QcoMem_Compare(const void* a, const void* b, std::size_t size);
void* QcoMem_Copy(void* to, const void* from, std::size_t size);
