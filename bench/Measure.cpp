#include "Measure.h"

#include <algorithm>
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

void PrintRow(const char* name, double value, double first, double second, const char* unit, const char* target) {
    std::printf("%-20s %8.3f   %12.3f %-4s %12.3f %-4s   %s\n", name, value, first, unit, second, unit, target);
    std::fflush(stdout);
}

}  // namespace bench
