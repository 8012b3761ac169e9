// The "VLMLOG" logger: the logger that modules loaded at run time find in the service registry. Its state lives in
// process globals; each line carries a date prefix and goes to the debug viewer (or the debugger output), to the
// file when one is open, and to standard output on request. No lock of its own: each line is one write; writers in
// several processes meet at the debug viewer under its named mutex.
#pragma once

#include <cstdint>

#include "runtime/Format.h"
#include "runtime/Status.h"
#include "runtime/services/RecordLogger.h"

// The "VLMLOG" table, in slot order.
struct VlmLogApi {
    QcoStatus (*Open)(LogOptions* options);
    QcoStatus (*Close)();
    QcoStatus (*Printf)(std::uint32_t logClass, std::uint32_t level, const char* format, ...);
    QcoStatus (*HexDump)(std::uint32_t logClass, std::uint32_t level, const void* data, std::uint32_t length);
    int (*Assert)(const char* expression, const char* file, std::uint32_t line, std::uint32_t code);
};
static_assert(sizeof(VlmLogApi) == 5 * sizeof(void*));

// Resets the logger (no file, masks and options 0) and returns its table.
const VlmLogApi* VlmLog_GetApi();

// Takes masks and options from `options`; 0 without a file when a mask is 0 or the name is empty or "nul".
QcoStatus VlmLog_Open(LogOptions* options);
QcoStatus VlmLog_Close();
// "MM-DD-YY  HH:MM:SS:mmm message\n", at most 8192 bytes.
QcoStatus VlmLog_Printf(std::uint32_t logClass, std::uint32_t level, const char* format, ...) QDQEL_PRINTF_FORMAT(3, 4);
QcoStatus VlmLog_HexDump(std::uint32_t logClass, std::uint32_t level, const void* data, std::uint32_t length);
// Logs the assertion, prints it, sends it to the debug viewer and asks the user; returns the message box's answer.
int VlmLog_Assert(const char* expression, const char* file, std::uint32_t line, std::uint32_t code);

// Writes the text to standard output; the runtime's character count.
int VlmLog_StdoutPrintf(const char* format, ...) QDQEL_PRINTF_FORMAT(1, 2);

// Hands one line (without its end) to the debug viewer window "QuandrelClientLogger" when one runs, else to the
// debugger output.
void DebugViewer_Send(const char* line);
