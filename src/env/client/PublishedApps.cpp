// Whether the process runs inside a published-application session, and the desktop-lock summary line.
#include <cstring>

#include "env/client/PQXHelper.h"
#include "runtime/Format.h"

namespace {

std::wstring ConnectionKey(DWORD sessionId) {
    return L"Software\\Velmora\\Qel\\Session\\" + std::to_wstring(sessionId) + L"\\Connection";
}

constexpr REGSAM k64BitView = KEY_READ | KEY_WOW64_64KEY;

}  // namespace

bool PQXHelper::HasPublishedName(DWORD& sessionId) {
    ::ProcessIdToSessionId(::GetCurrentProcessId(), &sessionId);
    const std::wstring key = ConnectionKey(sessionId);
    std::wstring name;
    if (regUtil->GetStringValue(HKEY_LOCAL_MACHINE, key, L"PublishedName", name, L"", k64BitView, REG_SZ) !=
        ERROR_SUCCESS)
        regUtil->GetStringValue(HKEY_LOCAL_MACHINE, key, L"PublishedName", name, L"", ClientViewAccess(), REG_SZ);
    return !name.empty();
}

bool PQXHelper::IsPublishedAppSession() {
    DWORD sessionId = 0;
    if (!HasPublishedName(sessionId)) return false;
    const std::wstring key = ConnectionKey(sessionId);
    std::wstring program;
    if (regUtil->GetStringValue(HKEY_LOCAL_MACHINE, key, L"InitialProgram", program, L"", k64BitView, REG_SZ) ==
        ERROR_SUCCESS)
        return !program.empty();
    return regUtil->GetStringValue(HKEY_LOCAL_MACHINE, key, L"InitialProgram", program, L"", ClientViewAccess(),
                                   REG_SZ) == ERROR_SUCCESS &&
           !program.empty();
}

bool PQXHelper::IsClientSuppressedInPublishedAppSession() {
    const bool published = IsPublishedAppSession();
    bool runAnyway = false;
    regUtil->GetDwordAsBool(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Velmora\\QEL Client", L"RunPQXInPublishedAppSession",
                            runAnyway, false, ClientViewAccess());
    return published && !runAnyway;
}

void PQXHelper::GetDesktopLockSummary(char* buffer, std::size_t size) {
    if (buffer == nullptr || size == 0) return;
    const int allowed = IsDesktopLockAllowedOnMachine() ? 1 : 0;
    const int forUser = static_cast<int>(GetDesktopLockForUserPolicy());
    const int allUsers = static_cast<int>(GetDesktopLockForAllStandardUsersPolicy());
    const int standardUser = IsAdministratorUser() ? 0 : 1;
    const int enabled = IsDesktopLockEnabled() ? 1 : 0;
    const std::string summary = FormatString(
        "DesktopLockAllowed:%d;EnabledForUser:%d;EnabledForAllStandardUsers:%d;IsStandardUser:%d;DesktopLockEnabled:%d",
        allowed, forUser, allUsers, standardUser, enabled);
    const std::size_t length = std::min(summary.size(), size - 1);
    std::memcpy(buffer, summary.data(), length);
    buffer[length] = '\0';
}
