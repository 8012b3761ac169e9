#include "qco/platform/Stopwatch.h"

#include <windows.h>

#include "qco/QcoMem.h"
#include "runtime/Trace.h"

Stopwatch* Stopwatch_Start(const char* name) {
    auto* watch = static_cast<Stopwatch*>(QcoMem_Calloc(sizeof(Stopwatch)));
    if (watch == nullptr) return nullptr;
    watch->start = ::GetTickCount();
    watch->name = name;
    QCO_TRACE_INFO("stopwatch %s started at %u", name != nullptr ? name : "NULL", watch->start);
    return watch;
}

QcoStatus Stopwatch_Stop(Stopwatch* watch) {
    if (watch == nullptr) return QcoCode::kBadArgument;
    watch->end = ::GetTickCount();
    watch->elapsed = watch->end - watch->start;
    QCO_TRACE_INFO("stopwatch %s stopped at %u after %u ms", watch->name != nullptr ? watch->name : "NULL", watch->end,
                   watch->elapsed);
    QcoMem_Free(watch);
    return QcoCode::kOk;
}

std::uint32_t Stopwatch_Mark(const char* name) {
    const std::uint32_t now = ::GetTickCount();
    QCO_TRACE_INFO("mark %s at %u", name != nullptr ? name : "NULL", now);
    return now;
}
