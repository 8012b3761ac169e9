// Loading the WinINet entry points that detection and the script download use.
#include "Lib/Client/ProxyDetect/WinInetApi.h"

namespace {

WinInetEntryPoints g_winInet{};

template <typename Proc>
Proc Lookup(HMODULE module, const char* name) {
    return reinterpret_cast<Proc>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

BOOL CALLBACK Load(INIT_ONCE* /*once*/, void* /*parameter*/, void** /*context*/) {
    HMODULE module = LoadLibraryA("wininet.dll");
    // Not loaded: the next caller tries again.
    if (module == nullptr) return FALSE;
    g_winInet.internetOpen = Lookup<decltype(g_winInet.internetOpen)>(module, "InternetOpenA");
    g_winInet.internetCloseHandle = Lookup<decltype(g_winInet.internetCloseHandle)>(module, "InternetCloseHandle");
    g_winInet.internetQueryOption = Lookup<decltype(g_winInet.internetQueryOption)>(module, "InternetQueryOptionA");
    g_winInet.internetConnect = Lookup<decltype(g_winInet.internetConnect)>(module, "InternetConnectA");
    g_winInet.httpSendRequest = Lookup<decltype(g_winInet.httpSendRequest)>(module, "HttpSendRequestA");
    g_winInet.internetReadFile = Lookup<decltype(g_winInet.internetReadFile)>(module, "InternetReadFile");
    g_winInet.httpQueryInfo = Lookup<decltype(g_winInet.httpQueryInfo)>(module, "HttpQueryInfoA");
    g_winInet.httpOpenRequest = Lookup<decltype(g_winInet.httpOpenRequest)>(module, "HttpOpenRequestA");
    g_winInet.internetGetConnectedStateEx =
        Lookup<decltype(g_winInet.internetGetConnectedStateEx)>(module, "InternetGetConnectedStateExA");
    g_winInet.internetSetOption = Lookup<decltype(g_winInet.internetSetOption)>(module, "InternetSetOptionA");
    g_winInet.internetQueryDataAvailable =
        Lookup<decltype(g_winInet.internetQueryDataAvailable)>(module, "InternetQueryDataAvailable");
    g_winInet.module = module;
    return TRUE;
}

INIT_ONCE g_loaded = INIT_ONCE_STATIC_INIT;

}  // namespace

int WinInet_LoadEntryPoints() {
    InitOnceExecuteOnce(&g_loaded, Load, nullptr, nullptr);
    return 1;
}

const WinInetEntryPoints* WinInet_EntryPoints() { return &g_winInet; }
