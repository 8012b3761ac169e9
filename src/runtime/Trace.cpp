#include "runtime/Trace.h"

#include <windows.h>
#include <evntprov.h>

#include <atomic>
#include <cstdarg>
#include <iterator>

#include "runtime/Format.h"
#include "runtime/Ids.h"

namespace {

constexpr std::size_t kTraceTextSize = 1024;

std::atomic<REGHANDLE> g_provider{0};
std::atomic<std::uint64_t> g_enabledFlags{0};
std::atomic<std::uint8_t> g_enabledLevel{0};
std::atomic<TraceSink> g_sink{nullptr};
std::atomic<void*> g_sinkContext{nullptr};

void NTAPI OnEnable(LPCGUID, ULONG isEnabled, UCHAR level, ULONGLONG matchAnyKeyword, ULONGLONG,
                    PEVENT_FILTER_DESCRIPTOR, PVOID) {
    const bool enabled = isEnabled != 0;
    g_enabledLevel.store(enabled ? level : 0);
    g_enabledFlags.store(enabled ? matchAnyKeyword : 0);
}

}  // namespace

void Trace_RegisterProvider() {
    if (g_provider.load() != 0) return;
    REGHANDLE handle = 0;
    if (EventRegister(&kTraceProviderGuid, OnEnable, nullptr, &handle) != ERROR_SUCCESS) return;
    REGHANDLE expected = 0;
    if (!g_provider.compare_exchange_strong(expected, handle)) EventUnregister(handle);
}

void Trace_UnregisterProvider() {
    const REGHANDLE handle = g_provider.exchange(0);
    if (handle != 0) EventUnregister(handle);
    g_enabledFlags.store(0);
    g_enabledLevel.store(0);
}

bool Trace_IsEnabled(TraceFlag flag, std::uint8_t level) {
    if (g_sink.load(std::memory_order_relaxed) != nullptr) return true;
    return (g_enabledFlags.load(std::memory_order_relaxed) & static_cast<std::uint64_t>(flag)) != 0 &&
           g_enabledLevel.load(std::memory_order_relaxed) >= level;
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

    const REGHANDLE handle = g_provider.load();
    if (handle != 0 && (g_enabledFlags.load() & static_cast<std::uint64_t>(flag)) != 0 &&
        g_enabledLevel.load() >= level) {
        char lineText[kTraceTextSize + 64];
        FormatBounded(lineText, "%s(%u): %s", source, line, text);
        wchar_t wide[kTraceTextSize + 64];
        if (MultiByteToWideChar(CP_ACP, 0, lineText, -1, wide, static_cast<int>(std::size(wide))) > 0)
            EventWriteString(handle, level, static_cast<std::uint64_t>(flag), wide);
    }
    SetLastError(lastError);
}
