// Questions about the installed client that procedural code asks. Each builds its own installed-client
// description, asks one question and drops it, so any thread may call them; nothing is kept between calls.
#pragma once

#include <cstddef>

// The installed client's version, cut to fit and always terminated; a null buffer or a size below 1 writes
// nothing. Callers pass 260 characters.
void QueryInstalledClientVersionW(wchar_t* buffer, int size);

// Whether the desktop-lock policy is in effect for the current user; a failure to read the policy gives false.
bool IsDesktopLockInEffect();

// Whether the client keeps out of the published-application session this process runs in.
bool IsClientSuppressedInPublishedAppSession();

// One diagnostic line of the desktop-lock policy values, cut to fit and terminated.
void QueryDesktopLockSummaryA(char* buffer, std::size_t size);
