// The credential prompt: when a proxy refuses the configured login, the user is asked through the logon dialog.
// A cancelled prompt holds off the next one for two seconds, so that a proxy that keeps refusing does not bring the
// dialog straight back. The refusal time is process-wide and unlocked.
#include <atomic>
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "Lib/Client/Proxy/Proxy_Core.h"
#include "Lib/Client/Proxy/httpauth.h"
#include "imports/qellogon.h"
#include "runtime/Format.h"
#include "runtime/SecMem.h"
#include "runtime/net/ProxyCfgData.h"

namespace {

constexpr const char* kTitle = "Proxy authentication required";
constexpr std::size_t kPromptUserSize = 64;
constexpr std::uint32_t kPromptUserCapacity = 63;
constexpr std::size_t kHostPortSize = 257;
constexpr DWORD kRefusalMs = 2000;

// When the user last refused the dialog; any session's thread may ask or refuse.
std::atomic<DWORD> g_refusalTick{0};

bool RecentlyRefused() {
    const DWORD refused = g_refusalTick.load();
    return refused != 0 && GetTickCount() - refused < kRefusalMs;
}

void CopyCut(char* buffer, std::uint32_t capacity, const char* text) {
    const std::size_t length = strnlen(text, capacity);
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
}

}  // namespace

int ProxyLogonDialog(const char* host, std::uint16_t port, const char* realm, char* userName, std::uint32_t capacity,
                     ProtectedBlob** password) {
    if (RecentlyRefused()) return 0;
    if (userName == nullptr || password == nullptr) return 0;

    char hostPort[kHostPortSize] = {};
    QELLOGONDLGREQUEST request{};
    request.owner = GetForegroundWindow();
    request.title = kTitle;
    request.caption = kTitle;
    request.kind = kQelLogonRequestKind;
    request.info.version = kQelLogonInfoVersion;
    request.info.userName = userName[0] != '\0' ? userName : nullptr;
    request.info.realm = realm != nullptr && realm[0] != '\0' ? const_cast<char*>(realm) : nullptr;
    if (host != nullptr && host[0] != '\0') {
        FormatBounded(hostPort, "%s:%d", host, static_cast<int>(port));
        request.info.hostPort = hostPort;
    }
    // The request takes the caller's password; what it held before comes back in its place.
    *password = QELLOGONINFOSetPwSecret(&request.info, *password);

    int result = 0;
    for (;;) {
        QELLOGONINFO* answer = nullptr;
        if (CreateQELLogonDlgA(&request, &answer, 0, 0) != kQelLogonConfirmed) {
            g_refusalTick.store(GetTickCount());
            break;
        }
        if (answer == nullptr || answer->userName == nullptr || answer->userName[0] == '\0') {
            // Confirmed without a user name: ask again.
            userName[0] = '\0';
            request.info.userName = nullptr;
            FreeQELLogonInfo(answer);
            continue;
        }
        CopyCut(userName, capacity, answer->userName);
        if (*password != nullptr) SecMem_Free(*password);
        *password = answer->password != nullptr ? SecMem_Adopt(answer->password) : nullptr;
        FreeQELLogonInfo(answer);
        result = 1;
        break;
    }
    if (request.info.password != nullptr) SecMem_Free(request.info.password);
    return result;
}

std::uint32_t ProxyCredentialPrompt(ProxyListEntry* entry, const char* realm) {
    char userName[kPromptUserSize] = {};
    if (entry->userName != nullptr) {
        CopyCut(userName, kPromptUserCapacity, entry->userName);
        std::free(entry->userName);
        entry->userName = nullptr;
    }
    if ((entry->authSchemes & ProxyAuthScheme::kPrompt) == 0) return kProxyPromptNone;
    if (ProxyLogonDialog(entry->host, entry->port, realm, userName, kPromptUserCapacity, &entry->password) == 0) {
        return kProxyPromptNone;
    }
    if (userName[0] != '\0') entry->userName = _strdup(userName);
    return kProxyPromptNewCredentials;
}
