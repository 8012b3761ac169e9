/*
 * Answers yes-or-no and version questions from the process token, the registry, the process's
 * image path and the system version, and builds the about box from the module's version strings.
 * The small decisions, such as comparing an integrity level or an image path, sit in functions
 * without system calls, and the public functions feed them what the system reports. A fact that
 * cannot be read turns into a fixed answer instead of an error, and which answer that is differs
 * from test to test. The integrity result is the one piece of state shared between callers.
 */
#include "runtime/Owners.h"  // winsock2.h before windows.h

#include "qco/platform/HostEnv.h"

#include <cstring>
#include <string>

#include "imports/vlmmui.h"
#include "qco/LaunchEnvironment.h"
#include "qco/StatusTexts.h"
#include "qco/platform/FileVersion.h"
#include "qco/window/QcoWnd.h"
#include "runtime/Format.h"
#include "runtime/Trace.h"

namespace {

// The lowest relative id that counts as medium integrity, 8192 in decimal.
constexpr std::uint32_t kMediumRid = 0x2000;
// The integrity answer: worked out once for the process, by the first caller, while any others wait for it.
INIT_ONCE g_integrityOnce = INIT_ONCE_STATIC_INIT;
std::uint32_t g_lowIntegrity = 0xFFFFFFFF;  // written only inside g_integrityOnce

// One step of the version ladder: the lowest major, minor and service pack that earn the level.
// The table must stay sorted from newest to oldest, since both walks over it stop at the first
// match.
struct OsRung {
    std::uint32_t major;
    std::uint32_t minor;
    std::uint32_t servicePack;
    std::uint32_t level;
};
// From the top; the first rung the running system reaches decides.
constexpr OsRung kOsLadder[] = {
    {10, 0, 0, 12}, {6, 3, 0, 11}, {6, 2, 0, 11}, {6, 1, 1, 10}, {6, 1, 0, 10}, {6, 0, 2, 9},
    {6, 0, 1, 9},   {6, 0, 0, 9},  {5, 1, 3, 8},  {5, 1, 2, 8},  {5, 1, 1, 8},  {5, 1, 0, 8},
};

// Windows compares major, minor and service pack as one ordered version here. For Windows 8.1 and
// later the answer also depends on the compatibility entries in the host executable's manifest, so
// a host without them can land on the 6.2 rung.
bool SystemReaches(const OsRung& rung) {
    OSVERSIONINFOEXW info{};
    info.dwOSVersionInfoSize = sizeof info;
    info.dwMajorVersion = rung.major;
    info.dwMinorVersion = rung.minor;
    info.wServicePackMajor = static_cast<WORD>(rung.servicePack);
    ULONGLONG condition = 0;
    condition = ::VerSetConditionMask(condition, VER_MAJORVERSION, VER_GREATER_EQUAL);
    condition = ::VerSetConditionMask(condition, VER_MINORVERSION, VER_GREATER_EQUAL);
    condition = ::VerSetConditionMask(condition, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
    return ::VerifyVersionInfoW(&info, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, condition) != 0;
}

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && _strnicmp(text.c_str(), prefix.c_str(), prefix.size()) == 0;
}

}  // namespace

namespace hostenv {

// A level of 0x1000 gives 1, while 0x2000 and above give 0.
std::uint32_t IsLowIntegrityRid(std::uint32_t rid) { return rid >= kMediumRid ? 0 : 1; }

// Walks the same ladder as GetOsVersionLevel, but with a version passed in. 6.1 without a service
// pack misses the {6, 1, 1} rung and takes {6, 1, 0}, level 10; 6.4 passes {6, 3, 0} by its minor
// number, level 11; 5.0 reaches no rung and gives 0.
std::uint32_t LevelFor(std::uint32_t major, std::uint32_t minor, std::uint32_t servicePack) {
    for (const OsRung& rung : kOsLadder) {
        const bool reaches = major > rung.major || (major == rung.major && minor > rung.minor) ||
                             (major == rung.major && minor == rung.minor && servicePack >= rung.servicePack);
        if (reaches) return rung.level;
    }
    return 0;
}

// The legacy folder is looked at only for an install folder whose size with its terminator stays under this.
constexpr std::size_t kLegacyFolderLimit = 254;

bool IsViewerImage(const char* imagePath, const char* installFolder) {
    // An empty folder is refused, because it would be a prefix of any image path.
    if (imagePath == nullptr || installFolder == nullptr || installFolder[0] == 0) return false;
    const std::string image = imagePath;
    const std::string install = installFolder;
    // With the terminator counted, 252 characters is the longest folder that still gets the legacy
    // test.
    if (install.size() + 1 < kLegacyFolderLimit) {
        const std::string legacy = install + "Legacy\\";
        if (StartsWithNoCase(image, legacy) && _stricmp(image.c_str() + legacy.size(), "Vistrell.exe") == 0)
            return true;
    }
    // The file name must follow the folder directly, so the folder has to end with a backslash:
    // after "C:\Apps" the rest of the path would start with "\" and not match. An image in a
    // subfolder does not match either.
    return StartsWithNoCase(image, install) && _stricmp(image.c_str() + install.size(), "Velmora.Panovex.App.exe") == 0;
}

}  // namespace hostenv

namespace {

// 1 when the process token's integrity is below medium; a token that cannot be read counts as low, a system that
// knows no integrity levels as not.
std::uint32_t ReadTokenIntegrity() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return 1;
    UniqueHandle owner(token);
    DWORD needed = 0;
    // The first call passes no buffer and is expected to fail with ERROR_INSUFFICIENT_BUFFER,
    // leaving the size in needed. Another error is taken as a system without integrity levels.
    if (!::GetTokenInformation(token, TokenIntegrityLevel, nullptr, 0, &needed) &&
        ::GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return 0;
    // The label structure points to a SID stored in this same allocation, so the owner has to live
    // until the level has been read.
    UniqueLocal label(::LocalAlloc(LPTR, needed));
    if (!label) return 1;
    if (!::GetTokenInformation(token, TokenIntegrityLevel, label.Get(), needed, &needed)) return 1;
    const auto* mandatory = static_cast<const TOKEN_MANDATORY_LABEL*>(static_cast<void*>(label.Get()));
    const PSID sid = mandatory->Label.Sid;
    // The level is the last sub-authority of the SID: S-1-16-8192 has one, at index 0, and yields
    // 0x2000.
    const DWORD rid = *::GetSidSubAuthority(sid, *::GetSidSubAuthorityCount(sid) - 1u);
    return hostenv::IsLowIntegrityRid(rid);
}

BOOL CALLBACK StoreTokenIntegrity(PINIT_ONCE, PVOID, PVOID*) {
    // The callback reports success even when the token could not be read, so that answer too is
    // final and the token is not read again.
    g_lowIntegrity = ReadTokenIntegrity();
    return TRUE;
}

}  // namespace

std::uint32_t IsLowIntegrityProcess() {
    ::InitOnceExecuteOnce(&g_integrityOnce, StoreTokenIntegrity, nullptr, nullptr);
    return g_lowIntegrity;
}

// Live monitoring needs an explicit permission: a missing key, a missing value, another type or a
// number other than 1 all give 0.
std::uint32_t IsLiveMonitoringAllowed() {
    HKEY opened = nullptr;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Velmora\\QEL Client\\JCM", 0, KEY_READ, &opened) !=
        ERROR_SUCCESS) {
        QCO_TRACE_INFO("live monitoring: no policy key (137)");
        return 0;
    }
    UniqueKey owner(opened);
    DWORD value = 0;
    DWORD type = 0;
    // Limits the read to four bytes; a longer value makes the query fail and is treated as no
    // policy.
    DWORD size = sizeof value;
    if (::RegQueryValueExA(opened, "AllowLiveMonitoring", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD) {
        QCO_TRACE_INFO("live monitoring: no policy value (137)");
        return 0;
    }
    return value == 1 ? 1 : 0;
}

std::uint32_t IsHostPanovex() {
    char image[MAX_PATH + 1] = {};
    DWORD length = MAX_PATH;
    using QueryImageName = BOOL(WINAPI*)(HANDLE, DWORD, LPSTR, PDWORD);
    // The function is looked up at run time, so the module still loads on a system whose Kernel32
    // lacks it; there GetModuleFileNameA supplies the path.
    HMODULE kernel = ::GetModuleHandleA("Kernel32.dll");
    auto query = kernel != nullptr ? reinterpret_cast<QueryImageName>(reinterpret_cast<void*>(
                                         ::GetProcAddress(kernel, "QueryFullProcessImageNameA")))
                                   : nullptr;
    bool found = false;
    if (query != nullptr) {
        UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, ::GetCurrentProcessId()));
        found = process && query(process.Get(), 0, image, &length) != 0;
    } else {
        found = ::GetModuleFileNameA(nullptr, image, MAX_PATH) != 0;
    }
    if (!found) return 0;
    HKEY opened = nullptr;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Velmora\\Install\\QEL Client", 0, KEY_READ, &opened) !=
        ERROR_SUCCESS)
        return 0;
    UniqueKey owner(opened);
    char install[MAX_PATH + 1] = {};
    // One byte less than the zeroed buffer. A registry string may be stored without its
    // terminator, and the spare byte then ends it.
    DWORD size = MAX_PATH;
    DWORD type = 0;
    if (::RegQueryValueExA(opened, "InstallFolder", nullptr, &type, reinterpret_cast<BYTE*>(install), &size) !=
            ERROR_SUCCESS ||
        type != REG_SZ || install[0] == 0)
        return 0;
    return hostenv::IsViewerImage(image, install) ? 1 : 0;
}

QcoStatus GetOsVersionLevel(std::uint32_t* major, std::uint32_t* minor, std::uint32_t* level) {
    // Stays all zero when the system is below the last rung.
    OsRung found{0, 0, 0, 0};
    for (const OsRung& rung : kOsLadder) {
        if (SystemReaches(rung)) {
            found = rung;
            break;
        }
    }
    // The caller gets the numbers of the rung, not of the running system: a version between two
    // rungs is reported as the lower one. Null outputs are skipped.
    if (major != nullptr) *major = found.major;
    if (minor != nullptr) *minor = found.minor;
    if (level != nullptr) *level = found.level;
    return QcoCode::kOk;
}

QcoStatus ShowAboutBox(QcoInstance instance, const char* description) {
    char path[MAX_PATH + 1];
    if (const QcoStatus found = GetControlModulePath(path, sizeof path); found != QcoCode::kOk) return found;
    char copyright[256];
    char product[256];
    char fileDescription[256];
    if (const QcoStatus read = WinIpc_GetFileVersionString(path, "LegalCopyright", copyright, sizeof copyright);
        read != QcoCode::kOk)
        return read;
    if (const QcoStatus read = WinIpc_GetFileVersionString(path, "ProductName", product, sizeof product);
        read != QcoCode::kOk)
        return read;
    // A caller's description replaces the one from the file, and the file's is then not read, so
    // its absence cannot fail the box.
    if (description == nullptr) {
        if (const QcoStatus read =
                WinIpc_GetFileVersionString(path, "FileDescription", fileDescription, sizeof fileDescription);
            read != QcoCode::kOk)
            return read;
        description = fileDescription;
    }
    char version[256];
    // A missing version label becomes a single space, which keeps the description apart from the
    // version number.
    if (LoadResourceString(qco::kStrAboutVersion, version, sizeof version) != QcoCode::kOk) std::strcpy(version, " ");
    char text[1024];
    // With four texts of their largest size from the buffers above, this comes to 255 + 255 + 10 +
    // 2 + 255 = 777 characters, so it is a long description from the caller that could exceed the
    // 1024 bytes.
    if (FormatBounded(text, "%s%s%s\n\n%s", description, version, "26.10.0.12", copyright) < 0) return 1;
    VLMMUI_MessageBoxA(QcoWnd_GetControlWindow(instance), text, product, 0);
    return QcoCode::kOk;
}
