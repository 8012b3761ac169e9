// The property API of the client object: the table queries (no instance needed) and the instance operations that
// store values in the user property store and run the rows' change handlers.
//
// Each instance operation records its result as the instance's last error and clears the last client error. The
// host's getters read unforced, so hidden rows (the passwords) cannot be read back. Any thread may query the table;
// instance operations run where the instance's callers run.
#pragma once

#include <windows.h>

#include <cstdint>

#include "qco/QcoRecords.h"
#include "runtime/Status.h"

QcoStatus QcoPropTab_GetCount(std::uint32_t* count);
QcoStatus QcoPropTab_LookupByName(const char* name, std::uint32_t* typeWord);
QcoStatus QcoPropTab_LookupByNameW(const wchar_t* name, std::uint32_t* typeWord);
QcoStatus QcoPropTab_GetTypeById(std::uint32_t id, std::uint32_t* typeWord);
QcoStatus QcoPropTab_GetNameById(std::uint32_t id, char* buffer, std::uint32_t size);
QcoStatus QcoPropTab_GetNameLengthById(std::uint32_t id, std::uint32_t* length);
QcoStatus QcoPropTab_GetNameByIdW(std::uint32_t id, wchar_t* buffer, std::uint32_t length);
QcoStatus QcoPropTab_GetNameLengthByIdW(std::uint32_t id, std::uint32_t* length);
QcoStatus QcoPropTab_GetDefault(QcoInstance instance, std::uint32_t id, std::uint32_t* type, void* buffer,
                                std::uint32_t size);
QcoStatus QcoPropTab_GetDefaultByName(QcoInstance instance, const char* name, std::uint32_t* type, void* buffer,
                                      std::uint32_t size);
QcoStatus QcoPropTab_GetDefaultSize(QcoInstance instance, std::uint32_t id, std::uint32_t* type, std::uint32_t* size);
QcoStatus QcoPropTab_GetMaxLenById(std::uint32_t id, std::uint32_t* limit);
QcoStatus QcoPropTab_GetMaxLenByNameW(const wchar_t* name, std::uint32_t* limit);
QcoStatus QcoPropTab_IsAnyZone(std::uint32_t id);

// A change handler: the value is a text (tag 0x10000) or points to an 8-byte number (the other tags); null keeps
// the current value.
using QcoPropHandler = void (*)(QcoInstance instance, const void* value, std::uint32_t tag);
QcoPropHandler QcoPropTab_GetHandlerByName(const char* name);

QcoStatus QcoPropApi_SetProp(QcoInstance instance, const char* name, const char* value);
QcoStatus QcoPropApi_SetPropW(QcoInstance instance, const wchar_t* name, const wchar_t* value);
QcoStatus QcoPropApi_SetPropBool(QcoInstance instance, const char* name, BOOL value);
QcoStatus QcoPropApi_SetPropLong(QcoInstance instance, const char* name, std::int32_t value);
QcoStatus QcoPropApi_SetPropULong(QcoInstance instance, const char* name, std::uint32_t value);
QcoStatus QcoPropApi_SetPropInt64(QcoInstance instance, const char* name, std::int64_t value);
QcoStatus QcoPropApi_SetPropBoolW(QcoInstance instance, const wchar_t* name, BOOL value);
QcoStatus QcoPropApi_SetPropLongW(QcoInstance instance, const wchar_t* name, std::int32_t value);
QcoStatus QcoPropApi_SetPropInt64W(QcoInstance instance, const wchar_t* name, std::int64_t value);

QcoStatus QcoPropApi_GetPropValue(QcoInstance instance, const char* name, char* buffer, std::uint32_t size);
QcoStatus QcoPropApi_GetPropValueSize(QcoInstance instance, const char* name, std::uint32_t* size);
QcoStatus QcoPropApi_GetPropBool(QcoInstance instance, const char* name, BOOL* value);
QcoStatus QcoPropApi_GetPropCount(QcoInstance instance, std::uint32_t* count);
QcoStatus QcoPropApi_GetPropNameByIndex(QcoInstance instance, int index, char* buffer, std::uint32_t size);
QcoStatus QcoPropApi_GetPropValueByIndex(QcoInstance instance, int index, char* buffer, std::uint32_t size);
QcoStatus QcoPropApi_GetPropNameLengthByIndex(QcoInstance instance, int index, std::uint32_t* length);
QcoStatus QcoPropApi_GetPropValueLengthByIndex(QcoInstance instance, int index, std::uint32_t* length);
QcoStatus QcoPropApi_GetPropNameByIndexW(QcoInstance instance, int index, wchar_t* buffer, std::uint32_t length);
QcoStatus QcoPropApi_GetPropValueByIndexW(QcoInstance instance, int index, wchar_t* buffer, std::uint32_t length);
QcoStatus QcoPropApi_GetPropValueW(QcoInstance instance, const wchar_t* name, wchar_t* buffer, std::uint32_t length);
QcoStatus QcoPropApi_GetPropNameLengthByIndexW(QcoInstance instance, int index, std::uint32_t* length);
QcoStatus QcoPropApi_GetPropValueLengthByIndexW(QcoInstance instance, int index, std::uint32_t* length);
QcoStatus QcoPropApi_GetPropValueLengthW(QcoInstance instance, const wchar_t* name, std::uint32_t* length);

QcoStatus QcoPropApi_DeleteProp(QcoInstance instance, const char* name);
QcoStatus QcoPropApi_DeletePropW(QcoInstance instance, const wchar_t* name);
QcoStatus QcoPropApi_DeletePropByIndex(QcoInstance instance, int index);
QcoStatus QcoPropApi_ClearProps(QcoInstance instance);
QcoStatus QcoPropApi_ResetProps(QcoInstance instance);
