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

Figures Median(int batches, const std::function<Figures()>& run) {
    std::vector<Figures> all;
    all.reserve(static_cast<std::size_t>(batches));
    for (int i = 0; i < batches; ++i) all.push_back(run());
    std::sort(all.begin(), all.end(), [](const Figures& a, const Figures& b) { return a.Ratio() < b.Ratio(); });
    return all[all.size() / 2];
}

double PerCall(int count, const std::function<void()>& body) {
    const double start = Now();
    for (int i = 0; i < count; ++i) body();
    return (Now() - start) / count;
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

void PrintRatio(const char* name, const Figures& median, double scale, const char* unit, const char* target) {
    PrintRow(name, median.Ratio(), median.measured * scale, median.against * scale, unit, target);
}

}  // namespace bench
