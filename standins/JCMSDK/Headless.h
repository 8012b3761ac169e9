// The headless session object that the SDK hands out: an automation object of the caller's process for one
// session. This engine draws nothing, so it has no windows, input devices or screenshots to offer; it keeps the
// replay mode and answers pings.
#pragma once

#include <windows.h>

#include <cstdint>

namespace jcm {

// A new object with one reference, answering IUnknown, IDispatch and `iid`; null when out of memory.
void* MakeHeadlessSession(const IID& iid);

}  // namespace jcm
