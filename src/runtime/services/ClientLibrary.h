// The client library's named services: registered in the service registry when the first control starts the
// client-object library, removed at the last control's end, on the thread that runs the two.
#pragma once

#include <cstdint>

#include "runtime/Status.h"

// The "VLMCLIB" table: no slot is filled in this system; the name exists so that modules that look for it find it.
struct VlmClibApi {
    void* slots[16];
};

const VlmClibApi* VlmClib_GetApi();

// Registers "VLMCLIB", "VLMOS", "VLMPATH", "VLMMODULE", "VLMLOG" and "VLMASOCK" (after the client object has
// registered "VLMMEM", "VLMVP" and "VLMSNC"); `context` is not read. Always 0.
QcoStatus ClientLib_RegisterServices(void* context);
// Removes them again, in reverse; always 0.
QcoStatus ClientLib_UnregisterServices();
// 1 when the server product is installed and the process runs in a remote session, else 0.
std::uint32_t ClientLib_InServerSession();
