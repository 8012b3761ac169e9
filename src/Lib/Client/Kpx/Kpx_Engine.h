// The client's side of the outside KPX engine: the engine contract, and a typed look-up of an engine slot.
#pragma once

#include "imports/KpxCore.h"

// The engine operation in `slot`, as the type that its slot holds.
template <class Function>
Function KpxEngineCall(const KpxEngineTable* table, std::size_t slot) {
    return reinterpret_cast<Function>(table->slots[slot]);
}
