#include "runtime/services/LogSink.h"

#include <cstring>

namespace {

LogOptions g_sink{};
bool g_sinkSuppressed = false;

}  // namespace

QcoStatus LogSink_Reset() {
    g_sinkSuppressed = false;
    std::memset(&g_sink, 0, sizeof(g_sink));
    return LogCode::kOk;
}

QcoStatus LogSink_Write(void* /*context*/, std::uint32_t logClass, std::uint32_t level, const char* text) {
    if (!g_sinkSuppressed) LogFile_Printf(&g_sink, logClass, level, "%s", text);
    return LogCode::kOk;
}

QcoStatus LogSink_Stub() { return LogCode::kOk; }

LogOptions* LogSink_Options() { return &g_sink; }
