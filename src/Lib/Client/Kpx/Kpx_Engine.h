// The client's side of the outside KPX engine: the engine contract, and a typed look-up of an engine slot.
#pragma once

#include "imports/KpxCore.h"

#include <cstdint>

inline constexpr std::uint32_t kKpxSessionTimeoutMs = 180000;  // the time-out of every new engine session

// The engine operation in `slot`, as the type that its slot holds.
template <class Function>
Function KpxEngineCall(const KpxEngineTable* table, std::size_t slot) {
    return reinterpret_cast<Function>(table->slots[slot]);
}
