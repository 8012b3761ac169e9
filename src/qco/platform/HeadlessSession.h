// The facts of a control's engine session that the host may ask for beside the cache: the session's GUID, and the
// engine's headless interface to the current session with its security flags.
//
// Runs on the host's apartment thread; the SDK calls take no lock of ours.
#pragma once

#include <windows.h>

#include <cstdint>

#include "runtime/Status.h"

class CQCOPlatSess;

QcoStatus PlatSess_GetSessionGuid(CQCOPlatSess* plat, std::uint64_t session, GUID* guid);
QcoStatus PlatSess_GetHeadlessInterface(CQCOPlatSess* plat, void** object);
QcoStatus PlatSess_GetHeadlessSecurityFlags(CQCOPlatSess* plat, std::uint32_t* flags);
QcoStatus PlatSess_SetHeadlessSecurityFlags(CQCOPlatSess* plat, std::uint32_t flags);
