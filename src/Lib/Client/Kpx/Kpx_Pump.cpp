// The wake-up of a connection-lease pump attached to a record, for the lease callbacks.
#include <windows.h>

#include "Lib/Client/Kpx/Kpx_Api.h"
#include "runtime/net/NetStub.h"

extern "C" int _Kpx_OrnVexWakeOnError(KpxSock* record) {
    NET_TRACE("QEL_ENG", "Kpx_Core:_Kpx_OrnVexWakeOnError: Entry.");
    if (record == nullptr) return FALSE;
    record->nOrnVexPumpState = 6;
    return record->hOrnVexPumpEvent != nullptr ? ::SetEvent(record->hOrnVexPumpEvent) : FALSE;
}
