// The launch environment of the client object: where the session engine is installed.
#pragma once

#include <cstdint>

#include "runtime/Status.h"

// The engine's install folder into `buffer`; 0, or 10 when it cannot be found or does not fit.
QcoStatus FindEngineFolder(char* buffer, std::uint32_t size);
