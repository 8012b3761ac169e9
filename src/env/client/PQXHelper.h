// The installed client product and its user, as the registry, a few files and Windows describe them: version and
// package form, folders, self-service sites and stores, published-application sessions, the desktop-lock policy,
// OS and domain facts. Every answer is read afresh; the helper keeps only two flags.
//
// Made on the stack for one question or a few, on one thread; no lock. Operations that act as the interactive
// user impersonate on the calling thread and revert before they return.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "env/system/EnvChecker.h"
#include "env/system/FileUtil.h"
#include "env/system/Registry.h"
#include "env/system/RegUtil.h"

class PQXHelper {
public:
    // One self-service store account, as its site key holds it.
    struct SiteRecord {
        std::wstring storeUrl;
        bool isCloudAccount = false;
        bool isCustomPortal = false;
        bool enabledByAdmin = false;
        std::wstring serviceRecordId;
        std::wstring configUrl;
        std::wstring userName;
        std::wstring analyticsStoreUrl;
        std::wstring inactivityTimeoutInMinutes;
        std::wstring publishedAppsCount;
        std::wstring wardglassPolicyUrl;
        std::wstring tqsPolicyUrl;
        std::wstring tqsPolicyUrlSecure;
        std::wstring connectionLeaseEnabled;
        std::wstring leaseSyncTriggerCount;
        std::wstring leaseSyncFailuresCount;
        std::wstring storeGuid;
        std::wstring userGuid;
        std::wstring userOid;
        std::wstring leasableAppsCount;
        std::wstring leasableDesktopsCount;
        std::wstring leaseSyncLastSuccessTime;
        bool isPrimary = false;
        std::wstring storeType;
        std::wstring gatewayUrl;
        std::wstring isStoreLoggedOut;
        std::wstring onlineStatus;
        std::wstring customerId;
        std::wstring leaseSyncExceptionCode;
        std::wstring leaseSyncExceptionMessage;
        std::wstring lastLoginTime;
        std::wstring type;

        bool operator==(const SiteRecord&) const = default;
    };

    struct DomainState {
        std::wstring name;       // domain or workgroup; empty when the query fails
        std::wstring joinState;  // "AD", "workgroup", "unjoined" or "none"
        bool cloudJoined = false;
    };

    struct DnqVersionWindow {
        std::wstring browserVersion;
        std::wstring minPqxVersion;
        std::wstring maxPqxVersion;
    };

    // Bits of GetInstalledProducts.
    static constexpr std::uint32_t kEnterpriseBrowserInstalled = 1;
    static constexpr std::uint32_t kPqxInstalled = 2;

    PQXHelper();
    // Throws std::exception "unable to create PQXHelper object" when any dependency is missing.
    PQXHelper(std::shared_ptr<VelmoraUtility::IRegUtil> regUtil, VelmoraUtility::EnvChecker* envChecker,
              VelmoraUtility::FileUtil* fileUtil, std::shared_ptr<IRegistry> registry);
    PQXHelper(const PQXHelper&) = delete;
    PQXHelper& operator=(const PQXHelper&) = delete;

    void SetBrisaneMode() { brisaneMode = true; }
    static std::int64_t FileTimeToUnixSeconds(const FILETIME& time);

    // Installation and system facts.
    void AdjustRegistryViewForPackage(REGSAM& access);
    void GetInstalledClientVersion(wchar_t* buffer, std::int32_t size);
    const wchar_t* GetUninstallKeyName() const;
    std::wstring GetInstallFolder();
    std::wstring GetBrisaneInstallPath();
    std::wstring GetCrashHandlerPath();
    std::string GetProcessArchitecture() const { return "x64"; }
    std::string GetBuildInformation();
    bool IsDevelopmentBranchBuild();
    std::string GetHostModuleBaseName();
    std::wstring GetOsVersionText();
    DomainState GetDomainState();
    static bool IsInteractiveUserAdministrator();
    // The caller closes the token.
    static HANDLE GetExplorerTokenInOwnSession();

    // Published-application sessions and the desktop-lock summary.
    bool HasPublishedName(DWORD& sessionId);
    bool IsPublishedAppSession();
    bool IsClientSuppressedInPublishedAppSession();
    void GetDesktopLockSummary(char* buffer, std::size_t size);

    // Self-service sites and stores.
    std::vector<SiteRecord> GetSites();
    std::vector<SiteRecord> GetSitesAsUser(HANDLE token);
    SiteRecord GetCurrentAccountSite();
    SiteRecord GetOrskConfiguredStoreSite();
    SiteRecord GetOrskConfiguredStoreSiteAsUser(HANDLE token);
    std::vector<std::wstring> GetStoreGateways(const std::wstring& storeId, bool asInteractiveUser, bool defaultOnly);
    std::vector<std::string> GetHybridConfigurationKeys();

    // Installed-client registry facts.
    std::wstring ReadClientSetting(const std::wstring& subKey, const std::wstring& valueName);
    DnqVersionWindow GetDnqVersionWindow();
    std::string GetPackageType();
    std::uint32_t GetInstalledProducts();
    std::string GetProcessorArchitecture();
    errno_t GetVendorProgramFolder(void* reserved, wchar_t* path);
    LSTATUS RegGetValueAnyView(HKEY root, const wchar_t* subKey, const wchar_t* valueName, DWORD flags, DWORD* type,
                               void* data, DWORD* size);
    std::wstring GetSentryModuleValue();
    std::wstring GetPackagedClientVersion();
    static std::vector<std::wstring> GetClientCapabilityNames();
    std::wstring GetStoreProperty(const std::wstring& storeId, const std::wstring& valueName);
    std::wstring GetUninstallDisplayVersion();
    bool IsAdminInstall();
    bool GetUninstallFolderName(bool perUser, wchar_t* buffer, std::size_t size);
    bool HasApplicationType();
    bool IsStoreWin32Install();
    static BOOL IsAdministratorsMember();
    void RecordSessionLaunchAttempt();
    bool FoundInWow6432View() const { return foundInWow6432View; }

    // Desktop-lock policy and running client programs.
    static bool IsDesktopLockAllowedOnMachine();
    static DWORD GetDesktopLockForUserPolicy();
    static DWORD GetDesktopLockForAllStandardUsersPolicy();
    static bool IsAdministratorUser();
    bool IsDesktopLockEnabled();
    bool IsClientProgramRunning(const wchar_t* relativePath, std::size_t length);
    bool IsEngineRunning();
    bool IsEngineOrBrowserRunning();
    bool IsAnyClientProgramRunning();

    // Hybrid store lists and connection-lease files.
    std::vector<std::string> GetHybridFlowStoreConfigUrls();
    void AddHybridFlowStoreConfigUrl(std::string url);
    std::vector<std::pair<std::wstring, std::wstring>> GetHybridStores();
    static bool IsValidGuid(const std::string& text);
    static bool IsValidGuidW(const wchar_t* text);
    std::string CountExpiredLeases(const std::wstring& firstFolder, const std::wstring& secondFolder);
    void ResetLeaseSyncCounters();

private:
    REGSAM ClientViewAccess();
    std::vector<SiteRecord> ReadSites(HKEY hive);
    SiteRecord FindSite(const std::wstring& serviceRecordId);

    std::shared_ptr<VelmoraUtility::IRegUtil> regUtil;
    VelmoraUtility::EnvChecker envChecker;
    VelmoraUtility::FileUtil fileUtil;
    std::shared_ptr<IRegistry> registry;
    bool brisaneMode = false;
    bool foundInWow6432View = false;
};
