#include "Measure.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace bench {

double Now() {
    static const double frequency = [] {
        LARGE_INTEGER value;
        ::QueryPerformanceFrequency(&value);
        return static_cast<double>(value.QuadPart);
    }();
    LARGE_INTEGER count;
    ::QueryPerformanceCounter(&count);
    return static_cast<double>(count.QuadPart) / frequency;
}

double Median(int batches, const std::function<double()>& run) {
    std::vector<double> figures;
    figures.reserve(static_cast<std::size_t>(batches));
    for (int i = 0; i < batches; ++i) figures.push_back(run());
    std::sort(figures.begin(), figures.end());
    return figures[figures.size() / 2];
}

double PerCall(int count, const std::function<void()>& body) {
    const double start = Now();
    for (int i = 0; i < count; ++i) body();
    return (Now() - start) / count;
}

std::size_t HeapBytesInUse() {
    HANDLE heaps[64];
    const DWORD count = ::GetProcessHeaps(64, heaps);
    std::size_t total = 0;
    for (DWORD i = 0; i < count && i < 64; ++i) {
        if (!::HeapLock(heaps[i])) continue;
        PROCESS_HEAP_ENTRY entry{};
        while (::HeapWalk(heaps[i], &entry))
            if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0) total += entry.cbData;
        ::HeapUnlock(heaps[i]);
    }
    return total;
}

namespace {

// The system's handle table, as class 64 of NtQuerySystemInformation gives it.
constexpr ULONG kExtendedHandleInformation = 64;
constexpr LONG kInfoLengthMismatch = static_cast<LONG>(0xC0000004);

struct HandleEntry {
    void* object;
    ULONG_PTR processId;
    ULONG_PTR handle;
    ULONG grantedAccess;
    USHORT creatorBackTraceIndex;
    USHORT objectTypeIndex;
    ULONG attributes;
    ULONG reserved;
};
static_assert(sizeof(HandleEntry) == 40);

struct HandleTable {
    ULONG_PTR count;
    ULONG_PTR reserved;
    HandleEntry entries[1];
};
static_assert(offsetof(HandleTable, entries) == 16);

using QuerySystemInformation = LONG(WINAPI*)(ULONG, void*, ULONG, ULONG*);

}  // namespace

std::size_t HandlesInUse() {
    static const auto query = reinterpret_cast<QuerySystemInformation>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
    if (query == nullptr) return 0;
    std::vector<std::uint8_t> buffer(1 << 20);
    for (;;) {
        ULONG needed = 0;
        const LONG status =
            query(kExtendedHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
        if (status == kInfoLengthMismatch) {
            buffer.resize(std::max<std::size_t>(buffer.size() * 2, needed + 4096));
            continue;
        }
        if (status < 0) return 0;
        break;
    }
    const auto* table = reinterpret_cast<const HandleTable*>(buffer.data());
    const std::size_t fits = (buffer.size() - offsetof(HandleTable, entries)) / sizeof(HandleEntry);
    const ULONG_PTR self = ::GetCurrentProcessId();
    std::size_t mine = 0;
    for (std::size_t i = 0; i < std::min<std::size_t>(table->count, fits); ++i)
        if (table->entries[i].processId == self) ++mine;
    return mine;
}

bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs) {
    const ULONGLONG end = ::GetTickCount64() + timeoutMs;
    while (!done()) {
        const ULONGLONG now = ::GetTickCount64();
        if (now >= end) return false;
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        if (done()) return true;
        // A condition that another thread fulfils wakes no wait: look again at least this often.
        constexpr DWORD kLongestWaitMs = 50;
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE,
                                    static_cast<DWORD>(std::min<ULONGLONG>(end - now, kLongestWaitMs)), QS_ALLINPUT);
    }
    return true;
}

void PrintRow(const char* name, double value, double first, double second, const char* unit, const char* target) {
    std::printf("%-20s %8.3f   %12.3f %-4s %12.3f %-4s   %s\n", name, value, first, unit, second, unit, target);
    std::fflush(stdout);
}

}  // namespace bench
