#include "runtime/Trace.h"

#include <windows.h>
#include <evntrace.h>

#include <atomic>
#include <cstdarg>
#include <cstring>

#include "runtime/Format.h"
#include "runtime/Ids.h"

namespace {

constexpr std::size_t kTraceTextSize = 1024;
constexpr std::size_t kSourcePrefixSize = 64;  // room for "source(line): " in front of the text

// The registration of the provider and the session that enabled it (0: none). The enable state is copied into two
// words so that a trace point's test reads no more than that.
std::atomic<TRACEHANDLE> g_registration{0};
std::atomic<TRACEHANDLE> g_logger{0};
std::atomic<std::uint64_t> g_enabledFlags{0};
std::atomic<std::uint8_t> g_enabledLevel{0};
std::atomic<TraceSink> g_sink{nullptr};
std::atomic<void*> g_sinkContext{nullptr};

// The one trace-GUID registration record; the system fills its handle.
TRACE_GUID_REGISTRATION g_traceGuid{&kTraceMessageGuid, nullptr};

void Disable() {
    g_enabledFlags.store(0);
    g_enabledLevel.store(0);
    g_logger.store(0);
}

// The trace control callback: a session enables the provider with its flags and level, or disables it.
ULONG WINAPI OnControl(WMIDPREQUESTCODE code, PVOID, ULONG*, PVOID buffer) {
    switch (code) {
        case WMI_ENABLE_EVENTS: {
            const TRACEHANDLE logger = GetTraceLoggerHandle(buffer);
            if (logger == INVALID_PROCESSTRACE_HANDLE) return GetLastError();
            g_logger.store(logger);
            g_enabledLevel.store(GetTraceEnableLevel(logger));
            g_enabledFlags.store(GetTraceEnableFlags(logger));
            return ERROR_SUCCESS;
        }
        case WMI_DISABLE_EVENTS: Disable(); return ERROR_SUCCESS;
        default: return ERROR_INVALID_PARAMETER;
    }
}

}  // namespace

void Trace_RegisterProvider() {
    if (g_registration.load() != 0) return;
    TRACEHANDLE handle = 0;
    if (RegisterTraceGuidsA(OnControl, nullptr, &kTraceProviderGuid, 1, &g_traceGuid, nullptr, nullptr, &handle) !=
            ERROR_SUCCESS ||
        handle == 0) {
        return;
    }
    TRACEHANDLE expected = 0;
    if (!g_registration.compare_exchange_strong(expected, handle)) UnregisterTraceGuids(handle);
}

void Trace_UnregisterProvider() {
    Disable();
    const TRACEHANDLE handle = g_registration.exchange(0);
    if (handle != 0) UnregisterTraceGuids(handle);
}

bool Trace_FlagsEnable(std::uint64_t enabledFlags, std::uint8_t enabledLevel, TraceFlag flag, std::uint8_t level) {
    const std::uint64_t tested = flag == TraceFlag::Error ? static_cast<std::uint64_t>(TraceFlag::Error)
                                                          : static_cast<std::uint64_t>(TraceFlag::Info);
    return (enabledFlags & tested) != 0 && enabledLevel >= level;
}

bool Trace_IsEnabled(TraceFlag flag, std::uint8_t level) {
    if (g_sink.load(std::memory_order_relaxed) != nullptr) return true;
    return Trace_FlagsEnable(g_enabledFlags.load(std::memory_order_relaxed),
                             g_enabledLevel.load(std::memory_order_relaxed), flag, level);
}

void Trace_SetSink(TraceSink sink, void* context) {
    g_sinkContext.store(context);
    g_sink.store(sink);
}

void Trace_Write(TraceFlag flag, std::uint8_t level, const char* source, unsigned line, const char* format, ...) {
    // Tracing must never change what the traced code sees as its last error.
    const DWORD lastError = GetLastError();
    char text[kTraceTextSize];
    va_list args;
    va_start(args, format);
    FormatBoundedV(text, format, args);
    va_end(args);

    if (const TraceSink sink = g_sink.load()) sink(flag, level, source, line, text, g_sinkContext.load());

    const TRACEHANDLE logger = g_logger.load();
    if (logger != 0 && (g_enabledFlags.load() & static_cast<std::uint64_t>(flag)) != 0 &&
        g_enabledLevel.load() >= level) {
        char lineText[kTraceTextSize + kSourcePrefixSize];
        FormatBounded(lineText, "%s(%u): %s", source, line, text);
        // One message of the provider's trace GUID, numbered by its line, carrying the text with its terminator.
        TraceMessage(logger, TRACE_MESSAGE_GUID | TRACE_MESSAGE_SEQUENCE | TRACE_MESSAGE_TIMESTAMP, &kTraceMessageGuid,
                     static_cast<USHORT>(line), lineText, std::strlen(lineText) + 1, nullptr);
    }
    SetLastError(lastError);
}
