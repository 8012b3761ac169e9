// The client object's counted allocator and its small byte and hex helpers.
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

QcoStatus QcoUtil_HexToBytes(const char* hex, std::uint32_t length, std::uint8_t* out, std::uint32_t size,
                             std::uint32_t* count);
QcoStatus QcoUtil_BytesToHex(const std::uint8_t* bytes, std::uint32_t count, char* text, std::uint32_t textSize,
                             std::uint32_t* length);
QcoStatus QcoUtil_CheckHex(const char* text, int length, std::uint32_t* count);
QcoStatus QcoUtil_CheckWideHex(const wchar_t* text, int length, std::uint32_t* count);
QcoStatus QcoUtil_HasZeroByte(const std::uint8_t* bytes, std::uint32_t count, std::uint32_t* flag);
std::uint32_t QcoUtil_ParseNumber(const char* text, std::uint32_t fallback);
