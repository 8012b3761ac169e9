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

// The median of `batches` runs of `run`, each giving one figure.
double Median(int batches, const std::function<double()>& run);

// Seconds per call of `body`, over `count` calls.
double PerCall(int count, const std::function<void()>& body);

// Bytes in use on every heap of the process, and the handles it has open.
using process_usage::HandlesInUse;
using process_usage::HeapBytesInUse;

// Dispatches this thread's messages until `done` holds; false when `timeoutMs` passed first.
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs);

// "name value", then the two raw figures with their unit and the target.
void PrintRow(const char* name, double value, double first, double second, const char* unit, const char* target);

}  // namespace bench
