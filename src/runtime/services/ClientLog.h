// The client object's log front: printf-style messages, hex dumps and multistrings of a client-object instance
// (or of the whole process, with a null instance), each line handed to the launch layer's log hook. Any thread; no
// state and no lock: each line is one call of the hook.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "runtime/Format.h"

struct QcoInstanceRecord;

inline constexpr std::size_t kQcoLogLineSize = 1024;

void QcoLog_Printf(QcoInstanceRecord* instance, std::uint32_t logClass, std::uint32_t level, const char* format, ...)
    QDQEL_PRINTF_FORMAT(4, 5);
void QcoLog_PrintfEx(QcoInstanceRecord* instance, std::uint32_t logClass, std::uint32_t level, const char* format, ...)
    QDQEL_PRINTF_FORMAT(4, 5);
void QcoLog_PrintfGlobal(std::uint32_t logClass, std::uint32_t level, const char* format, ...)
    QDQEL_PRINTF_FORMAT(3, 4);
void QcoLog_VPrintf(QcoInstanceRecord* instance, std::uint32_t logClass, std::uint32_t level, const char* format,
                    va_list args);
void QcoLog_HexDump(QcoInstanceRecord* instance, std::uint32_t logClass, std::uint32_t level, const void* data,
                    std::uint32_t length);
void QcoLog_HexDumpGlobal(std::uint32_t logClass, std::uint32_t level, const void* data, std::uint32_t length);
// Each string of a double-NUL list as one line; with a file name, joined into that file in the engine folder.
void QcoLog_MultiString(QcoInstanceRecord* instance, const char* fileName, std::uint32_t logClass, std::uint32_t level,
                        const char* list);
// Logs the assertion and asks the user; Cancel breaks into the debugger.
void QcoLog_Assert(QcoInstanceRecord* instance, const char* expression, const char* file, std::uint32_t line,
                   std::uint32_t code);
