#include "WindowsTarnwickLib/LibTrace.h"

#include <windows.h>

#include <atomic>
#include <cstdarg>

#include "runtime/Format.h"

namespace {

constexpr std::size_t kTraceChars = 4096;

std::atomic<bool> g_switchRead{false};
std::atomic<bool> g_tracing{false};

bool ReadSwitch() {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Velmora", 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    DWORD value = 0;
    DWORD size = sizeof(value);
    const LSTATUS status =
        ::RegQueryValueExW(key, L"PellucorLibTracingEnabled", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
    ::RegCloseKey(key);
    return status == ERROR_SUCCESS && value > 0;
}

}  // namespace

bool IsLibTraceEnabled() {
    if (!g_switchRead.load(std::memory_order_acquire)) {
        g_tracing.store(ReadSwitch(), std::memory_order_relaxed);
        g_switchRead.store(true, std::memory_order_release);
    }
    return g_tracing.load(std::memory_order_relaxed);
}

void WriteLibTrace(const char* sourceFile, int line, const wchar_t* format, ...) {
    if (!IsLibTraceEnabled()) return;
    wchar_t message[kTraceChars];
    va_list args;
    va_start(args, format);
    FormatBoundedWV(message, format, args);
    va_end(args);
    wchar_t text[kTraceChars];
    FormatBoundedW(text, L"[%S:%d] %ws", sourceFile, line, message);
    ::OutputDebugStringW(text);
}
