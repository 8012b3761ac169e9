// What every row of the benchmark shares: a clock, the median of repeated batches, the heap in use, and the line
// each row prints.
#pragma once

#include <windows.h>

#include <cstddef>
#include <functional>
#include <string>

#include "support/ProcessUsage.h"

namespace bench {

// Seconds since an arbitrary start, from the performance counter.
double Now();

// The two figures of one batch of a ratio row. Its ratio is measured / against: 0 when a side failed (gave 0).
struct Figures {
    double measured = 0;
    double against = 0;

    double Ratio() const { return measured > 0 && against > 0 ? measured / against : 0; }
};

// The batch of median ratio among `batches` runs of `run`, so that a row prints the figures its ratio is made of.
Figures Median(int batches, const std::function<Figures()>& run);

// Seconds per call of `body`, over `count` calls.
double PerCall(int count, const std::function<void()>& body);

// Bytes in use on every heap of the process, and the handles it has open.
using process_usage::HandlesInUse;
using process_usage::HeapBytesInUse;

// Dispatches this thread's messages until `done` holds; false when `timeoutMs` passed first.
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs);

// "name value", then the two raw figures with their unit and the target.
void PrintRow(const char* name, double value, double first, double second, const char* unit, const char* target);

// The row of a ratio, its two figures multiplied by `scale` into `unit`.
void PrintRatio(const char* name, const Figures& median, double scale, const char* unit, const char* target);

}  // namespace bench
