// The benchmark of the control and its libraries: each row is a line "name value", then the two raw figures it is
// made of and its target. Ratios are medians over batches; both sides are measured in the same run.
#include <objbase.h>

#include <cstdio>

#include "Control.h"
#include "ControlRows.h"
#include "NetworkRows.h"
#include "SessionRows.h"

int main() {
    if (FAILED(::CoInitialize(nullptr))) return 1;
    if (!bench::RegisterControl()) {
        std::fprintf(stderr, "bench: qdqel.ocx beside the benchmark cannot be registered\n");
        return 1;
    }
    std::printf("%-20s %8s   %17s %17s   %s\n", "name", "value", "measured", "against", "target");
    bench::PropertyCost();
    bench::PropertyGrowth();
    bench::ControlHeap();
    bench::EventDelay();
    bench::ConnectCost();
    bench::SessionLeaks();
    const bool networked = bench::NetworkRows();
    ::CoUninitialize();
    return networked ? 0 : 1;
}
