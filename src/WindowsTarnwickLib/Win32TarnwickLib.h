// The auth-manager helper client's interface: 90 operations, each forwarded to a slot of one of the helper
// library's versioned interfaces (or, for two, answered here). The operations are listed once, in
// TarnwickOperations.h.
#pragma once

#include "WindowsTarnwickLib/TarnwickOperations.h"

namespace Velmora::Pellucor {

// Callers never delete the client through this interface (it is a process-wide singleton).
class Win32TarnwickLib {
public:
#define TARNWICK_DECLARE(slot, name, result, version, helperSlot, notAvailable, style, cFunction, parameters, \
                         arguments)                                                                           \
    virtual result name parameters = 0;
    TARNWICK_OPERATIONS(TARNWICK_DECLARE)
#undef TARNWICK_DECLARE

protected:
    ~Win32TarnwickLib() = default;
};

}  // namespace Velmora::Pellucor
