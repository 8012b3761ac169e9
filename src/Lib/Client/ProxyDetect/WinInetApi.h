// The WinINet entry points that detection and the script download use, loaded once per process by
// WinInet_LoadEntryPoints. An entry point that the module lacks stays null. Made once (InitOnce) by the first thread
// that asks; read-only afterwards.
#pragma once

#include <windows.h>
#include <wininet.h>

struct WinInetEntryPoints {
    HMODULE module;
    decltype(&InternetOpenA) internetOpen;
    decltype(&InternetCloseHandle) internetCloseHandle;
    decltype(&InternetQueryOptionA) internetQueryOption;
    decltype(&InternetConnectA) internetConnect;
    decltype(&HttpSendRequestA) httpSendRequest;
    decltype(&InternetReadFile) internetReadFile;
    decltype(&HttpQueryInfoA) httpQueryInfo;
    decltype(&HttpOpenRequestA) httpOpenRequest;
    decltype(&InternetGetConnectedStateExA) internetGetConnectedStateEx;
    // For the download's time limit; the download still works, unbounded per read, where they are missing.
    decltype(&InternetSetOptionA) internetSetOption;
    decltype(&InternetQueryDataAvailable) internetQueryDataAvailable;
};

// Loads wininet.dll and its entry points once per process (a failed load is tried again next time); always 1.
int WinInet_LoadEntryPoints();
const WinInetEntryPoints* WinInet_EntryPoints();
