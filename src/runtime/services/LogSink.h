// The client-object log sink: one process-wide options record of the record logger and a suppress flag. The launch
// layer resets it at its start, on the thread that starts it. Any thread may write; no lock: the record logger
// writes each line in one call.
#pragma once

#include <cstdint>

#include "runtime/Status.h"
#include "runtime/services/RecordLogger.h"

QcoStatus LogSink_Reset();
QcoStatus LogSink_Write(void* context, std::uint32_t logClass, std::uint32_t level, const char* text);
QcoStatus LogSink_Stub();
LogOptions* LogSink_Options();
