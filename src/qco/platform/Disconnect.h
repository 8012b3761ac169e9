// The disconnect of an instance's current engine session, and the forgetting of an engine session that ended:
// its pending launch or callback registration goes, its window is let go and the instance hears of the end.
//
// Runs on the host's apartment thread; the SDK call and the record changes run inside the launch lock, and the
// end is reported after it is left, since the end may restart the connection, which waits for the connect mutex.
#pragma once

#include <cstdint>

#include "qco/QcoRecords.h"
#include "runtime/Status.h"

// Disconnects the current engine session: 0; 88 when none is launching, 135 without an engine session, 72 when the
// SDK refused. With `forget`, the session is also dropped from this process's records and reported as ended.
QcoStatus WinIpc_DisconnectSession(QcoInstance instance, std::uint32_t forget);
QcoStatus WinIpc_ForgetSession(QcoInstance instance, std::uint32_t engineSessionId);
