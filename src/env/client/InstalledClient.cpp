#include "env/client/InstalledClient.h"

#include <exception>

#include "env/client/PQXHelper.h"

void QueryInstalledClientVersionW(wchar_t* buffer, int size) {
    try {
        PQXHelper().GetInstalledClientVersion(buffer, size);
    } catch (const std::exception&) {
        // Out of memory while describing the client: the caller sees an empty version.
    }
}

bool IsDesktopLockInEffect() {
    try {
        return PQXHelper().IsDesktopLockEnabled();
    } catch (const std::exception&) {
        return false;
    }
}

bool IsClientSuppressedInPublishedAppSession() {
    try {
        return PQXHelper().IsClientSuppressedInPublishedAppSession();
    } catch (const std::exception&) {
        return false;
    }
}

void QueryDesktopLockSummaryA(char* buffer, std::size_t size) {
    try {
        PQXHelper().GetDesktopLockSummary(buffer, size);
    } catch (const std::exception&) {
        // The buffer keeps what it held.
    }
}
