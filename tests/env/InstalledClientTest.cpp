/*
 * Checks what the client queries report for a registry and files that the tests prepare by hand.
 * Many tests open a RegistryScope, write the values of one situation into a chosen hive and view,
 * ask a PQXHelper or an exported function, and compare the answer. Tables of registry values get a
 * new scope for each row, because a value left over from one row would change the next answer.
 * Where the answer comes from files, the test writes them first. The manifest test runs a copied
 * probe program, since that answer depends on where the running program lies.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <shlobj.h>

#include <fstream>
#include <string>

#include "env/EnvTestSupport.h"
#include "env/client/InstalledClient.h"
#include "env/client/PQXHelper.h"

namespace {

using envtest::Fixture;
using envtest::Narrow;
using envtest::RegistryScope;
using envtest::TempFolder;

// The key paths name no hive, because the hive is part of what is tested: this one is written
// under HKEY_LOCAL_MACHINE in one test and under HKEY_CURRENT_USER in others.
constexpr wchar_t kUninstallKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VelmoraHarrowpackWeb";
constexpr wchar_t kBrowserUninstallKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VelmoraBrisaneV2";
constexpr wchar_t kInstallKey[] = L"SOFTWARE\\Velmora\\Install";
constexpr wchar_t kClientInstallKey[] = L"Software\\Velmora\\Install\\QEL Client";
constexpr wchar_t kPoliciesKey[] = L"SOFTWARE\\Policies\\Velmora";
constexpr wchar_t kSitesKey[] = L"Software\\Velmora\\Oblinde\\Sites";
constexpr wchar_t kOblindeKey[] = L"Software\\Velmora\\Oblinde";

// The size passed is a count of characters, not bytes. The buffer starts zeroed, so a query that
// writes nothing reads as an empty string, just like one that answers with an empty string.
std::wstring InstalledVersion() {
    wchar_t version[260] = {};
    QueryInstalledClientVersionW(version, 260);
    return version;
}

// Returns the first line of the report that the program writes beside itself, so probe.exe reports
// in probe.exe.txt. A report that is missing or empty gives an empty string, which matches no
// expected answer, as those begin with "version=".
std::string RunClientProbe(const std::wstring& program) {
    const std::wstring report = program + L".txt";
    // Both paths are quoted because CreateProcessW gets no separate program name below: it takes
    // the program from this line, where a blank in an unquoted path could end it early.
    std::wstring command = L"\"" + program + L"\" \"" + report + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line while it parses it, so it gets the string's
    // own mutable buffer and not a constant.
    if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return "probe did not start";
    ::WaitForSingleObject(process.hProcess, INFINITE);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    // The report is opened after the wait for the process has ended, so that a half-written file
    // is not read.
    std::ifstream in(Narrow(report));
    std::string line;
    std::getline(in, line);
    return line;
}

// Nothing is written here, so the expectations hold only on a machine and account that have no
// client, sites or lock policies in the registry.
TEST(InstalledClient, WithoutAnInstallationEverythingIsEmpty) {
    EXPECT_EQ(InstalledVersion(), L"");
    PQXHelper helper;
    EXPECT_EQ(helper.GetInstallFolder(), L"");
    EXPECT_TRUE(helper.GetSites().empty());
    EXPECT_TRUE(helper.GetStoreGateways(L"store-1", false, false).empty());
    EXPECT_FALSE(IsDesktopLockInEffect());
    EXPECT_EQ(helper.GetPackagedClientVersion(), L"");  // the test program lies in no package
    char summary[200] = {};
    QueryDesktopLockSummaryA(summary, sizeof(summary));
    // The expected text is built at run time, so that the test holds for an administrator and for
    // a standard user. The two user policies show -1 when they are absent, whereas the absent
    // machine allowance shows 0.
    const std::string standard = PQXHelper::IsAdministratorUser() ? "0" : "1";
    EXPECT_EQ(std::string(summary),
              "DesktopLockAllowed:0;EnabledForUser:-1;EnabledForAllStandardUsers:-1;IsStandardUser:" + standard +
                  ";DesktopLockEnabled:0");
}

// Each row puts the version into one registry view and the package type decides which view is
// read. With x64, a version in the 64-bit view is found and the same version in the 32-bit view
// gives an empty answer, so there is no fallback to the other view.
TEST(InstalledClient, VersionComesFromThePackageView) {
    struct Case {
        const wchar_t* packageType;  // null: none
        REGSAM versionView;
        const wchar_t* expected;
    };
    // Without a 64-bit package the client's settings live in the 32-bit view.
    const Case cases[] = {
        {nullptr, KEY_WOW64_32KEY, L"24.5.0.77"}, {L"x86", KEY_WOW64_32KEY, L"24.5.0.77"},
        {L"x64", KEY_WOW64_64KEY, L"24.5.0.77"},  {L"x64", KEY_WOW64_32KEY, L""},
        {nullptr, KEY_WOW64_64KEY, L""},
    };
    for (const Case& c : cases) {
        // The scope lives for one row. Otherwise the version that the third row leaves in the
        // 64-bit view would still answer in the fourth, which expects nothing.
        RegistryScope registry;
        if (c.packageType != nullptr)
            registry.SetString(HKEY_LOCAL_MACHINE, kInstallKey, L"PqxPackageType", c.packageType);
        registry.SetString(HKEY_LOCAL_MACHINE, kUninstallKey, L"DisplayVersion", L"24.5.0.77", c.versionView);
        EXPECT_EQ(InstalledVersion(), c.expected)
            << Narrow(c.packageType ? c.packageType : L"none") << " " << c.versionView;
    }
    // The user's own installation answers when the machine has none.
    RegistryScope registry;
    // The scopes of the loop have ended by now, so the machine's entry no longer stands in front
    // of this one.
    registry.SetString(HKEY_CURRENT_USER, kUninstallKey, L"DisplayVersion", L"23.9.1.2");
    EXPECT_EQ(InstalledVersion(), L"23.9.1.2");
    wchar_t shortBuffer[4] = L"xyz";
    QueryInstalledClientVersionW(shortBuffer, 4);
    EXPECT_STREQ(shortBuffer, L"23.");
    QueryInstalledClientVersionW(shortBuffer, 0);
    EXPECT_STREQ(shortBuffer, L"23.");
}

// Both entries exist with different versions, so a helper that read the wrong one would show it.
// The mode belongs to the single helper object: setting it on one must not change what another
// helper answers.
TEST(InstalledClient, BrowserModeReadsTheBrowsersEntryAlone) {
    RegistryScope registry;
    registry.SetString(HKEY_CURRENT_USER, kUninstallKey, L"DisplayVersion", L"24.5.0.77");
    registry.SetString(HKEY_CURRENT_USER, kBrowserUninstallKey, L"DisplayVersion", L"9.1.0.3");
    wchar_t version[260] = {};
    PQXHelper browser;
    browser.SetBrisaneMode();
    browser.GetInstalledClientVersion(version, 260);
    EXPECT_STREQ(version, L"9.1.0.3");
    PQXHelper().GetInstalledClientVersion(version, 260);  // a new helper describes the plug-in pack again
    EXPECT_STREQ(version, L"24.5.0.77");
    // A packaged browser is read from its manifest, whatever the plug-in pack's entry says.
    registry.SetString(HKEY_CURRENT_USER, kBrowserUninstallKey, L"ApplicationType", L"Packaged");
    browser.GetInstalledClientVersion(version, 260);
    EXPECT_STREQ(version, L"");  // the test program lies in no package
}

// The access mask is passed by reference and changed in place. The two expected masks differ in
// the bit 0x200 alone: 0x20219 without it is 0x20019.
TEST(InstalledClient, RegistryViewFollowsThePackageType) {
    struct Case {
        const wchar_t* packageType;
        REGSAM expected;
    };
    // The package type is compared with its exact spelling. "x64" and "ARM64" clear the bit, while
    // "X64" and "arm64" leave the mask as it came, just as "x86" does.
    for (const Case& c : {Case{L"x64", 0x20019}, Case{L"ARM64", 0x20019}, Case{L"X64", 0x20219}, Case{L"x86", 0x20219},
                          Case{L"arm64", 0x20219}}) {
        RegistryScope registry;
        registry.SetString(HKEY_LOCAL_MACHINE, kInstallKey, L"PqxPackageType", c.packageType);
        REGSAM access = 0x20219;
        PQXHelper().AdjustRegistryViewForPackage(access);
        EXPECT_EQ(access, c.expected) << Narrow(c.packageType);
    }
}

TEST(InstalledClient, FoldersAndBuildInformation) {
    TempFolder install(L"install-\u00e9");  // a folder outside the ASCII range
    // The stored folder ends in a backslash and is returned unchanged, so the file names below are
    // appended without another separator.
    const std::wstring folder = install.Path() + L"\\";
    RegistryScope registry;
    registry.SetString(HKEY_CURRENT_USER, kClientInstallKey, L"InstallFolder", folder);
    PQXHelper helper;
    EXPECT_EQ(helper.GetInstallFolder(), folder);
    // The install folder exists but holds no build file yet, and that must read as an ordinary
    // build.
    EXPECT_FALSE(helper.IsDevelopmentBranchBuild());

    ::CreateDirectoryW((folder + L"Pellucor").c_str(), nullptr);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the helper opens it.
    std::ofstream((folder + L"Pellucor\\Wenlocke.txt").c_str()) << "branch=release/2402-feature-x\n";
    // The comparison covers 29 characters, the length of "branch=release/2402-feature-x", and
    // leaves out whatever line end follows.
    EXPECT_EQ(helper.GetBuildInformation().substr(0, 29), "branch=release/2402-feature-x");
    EXPECT_TRUE(helper.IsDevelopmentBranchBuild());
    // Opening the file again replaces its content, and the same helper must notice, so its answer
    // may not be kept from the first read. "feature" inside the branch name counts, "Feature" with
    // a capital does not.
    std::ofstream((folder + L"Pellucor\\Wenlocke.txt").c_str()) << "branch=Feature\n";
    EXPECT_FALSE(helper.IsDevelopmentBranchBuild());
}

TEST(InstalledClient, PackagedClientReadsItsManifest) {
    TempFolder package(L"package");
    ::CreateDirectoryW((package.Path() + L"\\VFS").c_str(), nullptr);
    ::CreateDirectoryW((package.Path() + L"\\VFS\\ProgramFilesX64").c_str(), nullptr);
    // The program lies two folders below the package root, where the manifest is written. The
    // package is recognised from this place, so the layout has to be built before the program
    // runs.
    const std::wstring program = package.Path() + L"\\VFS\\ProgramFilesX64\\probe.exe";
    // Without the copy there is nothing to run, so the test stops here and does not report one
    // misleading failure for each manifest.
    ASSERT_TRUE(::CopyFileW(Fixture(L"client\\env_client_probe.exe").c_str(), program.c_str(), FALSE));
    RegistryScope registry;
    registry.SetString(HKEY_CURRENT_USER, kUninstallKey, L"ApplicationType", L"Packaged");
    registry.SetString(HKEY_CURRENT_USER, kUninstallKey, L"DisplayVersion", L"1.0.0.0");

    struct Case {
        const char* manifest;
        const char* answer;
    };
    // The rows run from a complete manifest through one without a version to one that ends in the
    // middle of an attribute. The last must give an empty version and must not keep the probe from
    // writing its report.
    const Case cases[] = {
        {"<?xml version=\"1.0\"?>\n<Package><Identity Name=\"Client\" Version=\"25.3.1.40\"/></Package>",
         "version=25.3.1.40"},
        {"<?xml version=\"1.0\"?>\n<Package><Identity Name=\"Client\"/></Package>", "version="},
        // Without a declaration the root is the first node, and the element after it is none.
        {"<Package><Identity Version=\"25.3.1.40\"/></Package>", "version="},
        {"<?xml version=\"1.0\"?>\n<Package><Identity Version=", "version="},
    };
    for (const Case& c : cases) {
        // Each row overwrites the manifest of the row before, and the stream closes the file
        // before the probe starts.
        std::ofstream((package.Path() + L"\\AppxManifest.xml").c_str(), std::ios::binary) << c.manifest;
        EXPECT_EQ(RunClientProbe(program), c.answer) << c.manifest;
    }
    ::DeleteFileW((package.Path() + L"\\AppxManifest.xml").c_str());
    // With the manifest deleted the answer is again empty, and not the version of the uninstall
    // entry.
    EXPECT_EQ(RunClientProbe(program), "version=");
}

TEST(InstalledClient, DesktopLockCombinesItsPolicies) {
    // The lock treats administrators and standard users differently, so each row carries both
    // answers and this flag picks the one for the account running the test.
    const bool administrator = PQXHelper::IsAdministratorUser();
    struct Case {
        DWORD allowed, forUser, allUsers;  // 0xFFFFFFFF: absent
        bool enabledForStandardUser;
        bool enabledForAdministrator;
    };
    constexpr DWORD kAbsent = 0xFFFFFFFF;
    // The machine allowance must be 1, or nothing else counts: {0, 1, 1} is off. The user's own
    // value comes next, so {1, 0, 1} is off and {1, 1, absent} is on for both kinds of user.
    // Without it the policy for standard users decides, which leaves administrators out, and it
    // must be exactly 1, as 2 does not switch the lock on.
    const Case cases[] = {
        {kAbsent, kAbsent, kAbsent, false, false},
        {1, kAbsent, 1, true, false},
        {1, 0, 1, false, false},
        {1, 1, kAbsent, true, true},
        {0, 1, 1, false, false},
        {1, kAbsent, 2, false, false},
    };
    for (const Case& c : cases) {
        RegistryScope registry;
        // An absent policy is not the same as 0, so the marker value is never written; the value
        // is simply left out.
        if (c.allowed != kAbsent)
            registry.SetDword(HKEY_LOCAL_MACHINE, kPoliciesKey, L"AllowDesktopLockOnMachine", c.allowed);
        if (c.forUser != kAbsent)
            registry.SetDword(HKEY_CURRENT_USER, kPoliciesKey, L"EnableDesktopLockForUser", c.forUser);
        if (c.allUsers != kAbsent)
            registry.SetDword(HKEY_LOCAL_MACHINE, kPoliciesKey, L"EnableDesktopLockForAllStandardUsers", c.allUsers);
        EXPECT_EQ(IsDesktopLockInEffect(), administrator ? c.enabledForAdministrator : c.enabledForStandardUser)
            << c.allowed << " " << c.forUser << " " << c.allUsers;
    }
    // The older machine switch counts only when the allowance itself is absent.
    RegistryScope registry;
    registry.SetDword(HKEY_LOCAL_MACHINE, L"Software\\Velmora\\Ostravale", L"FSOMode", 1);
    EXPECT_TRUE(PQXHelper::IsDesktopLockAllowedOnMachine());
    registry.SetDword(HKEY_LOCAL_MACHINE, kPoliciesKey, L"AllowDesktopLockOnMachine", 0);
    EXPECT_FALSE(PQXHelper::IsDesktopLockAllowedOnMachine());
    // "DesktopLockAllowed:" has 19 characters, so with the terminator it fills the 20 bytes
    // exactly. The summary is cut before its first digit and still ends properly.
    char summary[20] = {};
    QueryDesktopLockSummaryA(summary, sizeof(summary));
    EXPECT_STREQ(summary, "DesktopLockAllowed:");
}

TEST(InstalledClient, SitesAndTheirStores) {
    RegistryScope registry;
    registry.Track(HKEY_CURRENT_USER, kSitesKey);
    registry.SetString(HKEY_CURRENT_USER, std::wstring(kSitesKey) + L"\\a-site", L"storeUrl",
                       L"https://store.example/");
    registry.SetString(HKEY_CURRENT_USER, std::wstring(kSitesKey) + L"\\b-site", L"serviceRecordId", L"srid-2");
    registry.SetString(HKEY_CURRENT_USER, std::wstring(kSitesKey) + L"\\b-site", L"cloudAccount", L"TRUE");
    registry.SetString(HKEY_CURRENT_USER, std::wstring(kSitesKey) + L"\\b-site", L"type", L"customportal");
    registry.SetString(HKEY_CURRENT_USER, std::wstring(kSitesKey) + L"\\b-site", L"enabledByAdmin", L"yes");

    PQXHelper helper;
    // The sites are expected in the order of their key names: a-site first, then b-site. The
    // checks below go by that position.
    const auto sites = helper.GetSites();
    ASSERT_EQ(sites.size(), 2u);
    // The whole record is compared, so a field with an unexpected default fails too. A site that
    // stores nothing but its URL still reports "NA" and "0" in these two fields.
    PQXHelper::SiteRecord onlyUrl;
    onlyUrl.storeUrl = L"https://store.example/";
    onlyUrl.connectionLeaseEnabled = L"NA";
    onlyUrl.leaseSyncTriggerCount = L"0";
    EXPECT_EQ(sites[0], onlyUrl);
    // Flags are read from text: "TRUE" counts as set, "yes" does not. The custom portal flag has
    // no value of its own but follows from the type.
    EXPECT_TRUE(sites[1].isCloudAccount);
    EXPECT_TRUE(sites[1].isCustomPortal);
    EXPECT_FALSE(sites[1].enabledByAdmin);
    EXPECT_EQ(sites[1].type, L"customportal");

    // The configured store is found by its service record id; an unknown one gives the empty record.
    registry.SetString(HKEY_CURRENT_USER, kOblindeKey, L"ORSKConfiguredStoreSRID", L"srid-2", KEY_WOW64_32KEY);
    EXPECT_EQ(helper.GetOrskConfiguredStoreSite().serviceRecordId, L"srid-2");
    registry.SetString(HKEY_CURRENT_USER, kOblindeKey, L"ORSKConfiguredStoreSRID", L"srid-9", KEY_WOW64_32KEY);
    EXPECT_EQ(helper.GetOrskConfiguredStoreSite(), PQXHelper::SiteRecord{});
    // A current account without a record id picks the first site without one.
    registry.SetString(HKEY_CURRENT_USER, kOblindeKey, L"CurrentAccount", L"missing", KEY_WOW64_32KEY);
    // b-site has the id srid-2 and is passed over; a-site stores no id, so it is the one that
    // fits.
    EXPECT_EQ(helper.GetCurrentAccountSite().storeUrl, L"https://store.example/");

    helper.ResetLeaseSyncCounters();
    // The sites are read again because the earlier list holds the records as they were before the
    // reset.
    const auto reset = helper.GetSites();
    EXPECT_EQ(reset[1].leaseSyncFailuresCount, L"0");
    EXPECT_EQ(reset[1].leaseSyncExceptionCode, L"0");
}

// The four gateways cover a default of 0, a default of 1, no default value at all, and a gateway
// without a logon point.
TEST(InstalledClient, StoreGatewaysAndTheirDefault) {
    const std::wstring gateways = L"Software\\Velmora\\Pellucor\\SR\\Store\\store-1\\Gateways";
    RegistryScope registry;
    registry.Track(HKEY_CURRENT_USER, L"Software\\Velmora\\Pellucor\\SR\\Store\\store-1");
    registry.SetString(HKEY_CURRENT_USER, gateways + L"\\g1", L"LogonPoint", L"https://gw1.example/");
    registry.SetDword(HKEY_CURRENT_USER, gateways + L"\\g1", L"IsDefault", 0);
    registry.SetString(HKEY_CURRENT_USER, gateways + L"\\g2", L"LogonPoint", L"https://gw2.example/");
    registry.SetDword(HKEY_CURRENT_USER, gateways + L"\\g2", L"IsDefault", 1);
    registry.SetString(HKEY_CURRENT_USER, gateways + L"\\g3", L"LogonPoint", L"https://gw3.example/");
    registry.SetDword(HKEY_CURRENT_USER, gateways + L"\\g4", L"IsDefault", 1);  // no logon point

    PQXHelper helper;
    // With the last argument true, g1 drops out because its IsDefault is 0. g3 has no such value
    // and stays, so a missing flag counts like 1. g4 has nothing to return and is left out of both
    // lists.
    EXPECT_EQ(helper.GetStoreGateways(L"store-1", false, true),
              (std::vector<std::wstring>{L"https://gw2.example/", L"https://gw3.example/"}));
    EXPECT_EQ(helper.GetStoreGateways(L"store-1", false, false),
              (std::vector<std::wstring>{L"https://gw1.example/", L"https://gw2.example/", L"https://gw3.example/"}));
    // An empty store name gives an empty list and does not collect gateways from the stores'
    // parent key.
    EXPECT_TRUE(helper.GetStoreGateways(L"", false, false).empty());
}

TEST(InstalledClient, GuidTexts) {
    // Either brace may be there without the other, and hex digits may be of either case.
    for (const char* good : {"01234567-89ab-cdef-0123-456789ABCDEF", "{01234567-89ab-cdef-0123-456789abcdef}",
                             "{01234567-89ab-cdef-0123-456789abcdef", "01234567-89ab-cdef-0123-456789abcdef}"})
        EXPECT_TRUE(PQXHelper::IsValidGuid(good)) << good;
    // The hyphens are required, a blank in front is not skipped, and "g" in the last place shows
    // that the check reaches the end of the text.
    for (const char* bad : {"", "0123456789abcdef0123456789abcdef", " 01234567-89ab-cdef-0123-456789abcdef",
                            "01234567-89ab-cdef-0123-456789abcdeg"})
        EXPECT_FALSE(PQXHelper::IsValidGuid(bad)) << bad;
    EXPECT_TRUE(PQXHelper::IsValidGuidW(L"01234567-89ab-cdef-0123-456789abcdef"));
    // U+0161 has the low byte of 'a': it is no hex digit.
    EXPECT_FALSE(PQXHelper::IsValidGuidW(L"01234567-89ab-cdef-0123-456789abcde\u0161"));
}

TEST(InstalledClient, ExpiredLeasesAreCountedByTheirEnd) {
    wchar_t localData[MAX_PATH] = {};
    // The lease folder is derived from this path, so the test stops before it creates or deletes
    // anything if the path is unknown.
    ASSERT_EQ(::SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, localData), S_OK);
    const std::wstring root = std::wstring(localData) + L"\\Velmora\\Auxperia\\ConnectionLeases\\qdqel-test";
    const std::wstring folder = root + L"\\store\\leases";
    ::SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
    // This lease is spread over several lines and the next one stands on a single line; the end
    // date must be found in both.
    std::ofstream((folder + L"\\valid").c_str()) << "{\n\"validTo\":\"2999-01-01T00:00:00Z\"\n}";
    std::ofstream((folder + L"\\ended\u00e9").c_str()) << "{\"validTo\":\"2001-05-06T07:08:09Z\"}";
    // This lease has ended too, yet by its name it is left out of both numbers. If it counted, the
    // answer below would be "2/3".
    std::ofstream((folder + L"\\CL-Comp-1").c_str()) << "{\"validTo\":\"2001-05-06T07:08:09Z\"}";
    PQXHelper helper;
    // The first number is the ended leases, the second the leases looked at: one of "valid" and
    // "ended". A folder that does not exist gives a single blank, not "0/0".
    EXPECT_EQ(helper.CountExpiredLeases(L"qdqel-test", L"store"), "1/2");
    EXPECT_EQ(helper.CountExpiredLeases(L"qdqel-test", L"missing"), " ");
    // SHFileOperationW reads a list of paths that ends with two zero characters. The string gets
    // one here and c_str() supplies the other; without it the call would read on past the end.
    std::wstring from = root + L'\0';
    SHFILEOPSTRUCTW remove{};
    remove.wFunc = FO_DELETE;
    remove.pFrom = from.c_str();
    // The flags suppress progress, questions and error windows, any of which could hold up an
    // unattended run.
    remove.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;
    ::SHFileOperationW(&remove);
}

TEST(InstalledClient, HybridStoreListKeepsWhatItCannotRead) {
    RegistryScope registry;
    registry.Track(HKEY_CURRENT_USER, kOblindeKey);
    registry.SetString(HKEY_CURRENT_USER, kOblindeKey, L"HybridFlowStoreConfigUrls", L"a,,b");
    PQXHelper helper;
    // An empty item in the middle is kept, but a comma at the end adds no empty item: "a,,b" gives
    // three entries and "a,b," gives two.
    EXPECT_EQ(helper.GetHybridFlowStoreConfigUrls(), (std::vector<std::string>{"a", "", "b"}));
    registry.SetString(HKEY_CURRENT_USER, kOblindeKey, L"HybridFlowStoreConfigUrls", L"a,b,");
    EXPECT_EQ(helper.GetHybridFlowStoreConfigUrls(), (std::vector<std::string>{"a", "b"}));

    // The stored text still ends in a comma here, and the new URL must follow "b" with no empty
    // entry between them. Adding "a" again changes nothing, as it is already in the list.
    helper.AddHybridFlowStoreConfigUrl("https://c/");
    helper.AddHybridFlowStoreConfigUrl("a");
    EXPECT_EQ(helper.GetHybridFlowStoreConfigUrls(), (std::vector<std::string>{"a", "b", "https://c/"}));

    // A list too long to read is left as it is, not replaced by the new URL.
    const std::wstring longList(3000, L'x');
    registry.SetString(HKEY_CURRENT_USER, kOblindeKey, L"HybridFlowStoreConfigUrls", longList);
    helper.AddHybridFlowStoreConfigUrl("https://d/");
    std::wstring stored;
    // The value is read back through Registry, which can take all 3000 characters, and not through
    // the helper, which cannot.
    EXPECT_TRUE(Registry().GetString(HKEY_CURRENT_USER, kOblindeKey, L"HybridFlowStoreConfigUrls", stored, L""));
    EXPECT_EQ(stored, longList);
}

TEST(InstalledClient, HybridConfigurationKeysOfAnyDocument) {
    wchar_t localData[MAX_PATH] = {};
    ASSERT_TRUE(::SHGetSpecialFolderPathW(nullptr, localData, CSIDL_LOCAL_APPDATA, FALSE));
    const std::wstring folder = std::wstring(localData) + L"\\Velmora\\Pellucor\\Storage";
    ::SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
    // The helper takes no path, so the file has to be put at the fixed place it reads from. The
    // test overwrites and finally deletes it there.
    const std::wstring file = folder + L"\\pqx_hybrid_orsk.json";
    struct Case {
        const char* content;
        std::vector<std::string> keys;
    };
    // An object gives its keys in sorted order, not in the order of the text, and without the
    // nested ones. An array gives its indexes as text, and a plain value one empty key. Null, an
    // empty file, a document that breaks off and one followed by a comment give no keys, and none
    // of them may throw.
    const Case cases[] = {
        {R"({"b":1,"a":{"x":2}})", {"a", "b"}},
        {"[7,8]", {"0", "1"}},
        {"5", {""}},
        {"null", {}},
        {"", {}},
        {"{\"a\":", {}},
        {"{\"a\":1} // note", {}},
    };
    PQXHelper helper;
    for (const Case& c : cases) {
        std::ofstream(file.c_str(), std::ios::binary) << c.content;
        EXPECT_EQ(helper.GetHybridConfigurationKeys(), c.keys) << c.content;
    }
    ::DeleteFileW(file.c_str());
    EXPECT_TRUE(helper.GetHybridConfigurationKeys().empty());
}

// The version itself depends on the machine, so just the fixed parts are checked. rfind with
// position 0 finds the text at the very start or not at all.
TEST(InstalledClient, OsVersionTextKeepsItsFrame) {
    const std::wstring text = PQXHelper().GetOsVersionText();
    EXPECT_EQ(text.rfind(L"Windows/", 0), 0u) << Narrow(text);
    EXPECT_NE(text.find(L" Build "), std::wstring::npos) << Narrow(text);
    EXPECT_EQ(text.back(), L')');
}

TEST(InstalledClient, PublishedApplicationSessions) {
    DWORD session = 0;
    ::ProcessIdToSessionId(::GetCurrentProcessId(), &session);
    // The session data lies under the number of the session this process runs in, so the key is
    // put together at run time.
    const std::wstring key = L"Software\\Velmora\\Qel\\Session\\" + std::to_wstring(session) + L"\\Connection";
    PQXHelper helper;
    // Asked before anything is written, so it needs a session that was not itself started as a
    // published application.
    EXPECT_FALSE(helper.IsPublishedAppSession());
    RegistryScope registry;
    registry.SetString(HKEY_LOCAL_MACHINE, key, L"PublishedName", L"Notepad");
    EXPECT_FALSE(helper.IsPublishedAppSession());  // no initial program
    // Found by the second read, in the client's own view.
    registry.SetString(HKEY_LOCAL_MACHINE, key, L"InitialProgram", L"#Notepad", KEY_WOW64_32KEY);
    EXPECT_TRUE(helper.IsPublishedAppSession());
    EXPECT_TRUE(IsClientSuppressedInPublishedAppSession());
    // The session is still a published one, but the value 2 lifts the suppression.
    registry.SetDword(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Velmora\\QEL Client", L"RunPQXInPublishedAppSession", 2,
                      KEY_WOW64_32KEY);
    EXPECT_FALSE(IsClientSuppressedInPublishedAppSession());
}

TEST(InstalledClient, ProductFactsOfTheRegistry) {
    RegistryScope registry;
    PQXHelper helper;
    // The machine's version is a decoy: the user's values, marked with "u-", must win over it.
    registry.SetString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Velmora", L"DNQVersion", L"1.0");
    for (const wchar_t* name : {L"DNQVersion", L"MinSupportedPQXVersion", L"MaxSupportedPQXVersion"})
        registry.SetString(HKEY_CURRENT_USER, L"SOFTWARE\\Velmora", name, std::wstring(L"u-") + name);
    const auto window = helper.GetDnqVersionWindow();
    EXPECT_EQ(window.browserVersion, L"u-DNQVersion");
    EXPECT_EQ(window.maxPqxVersion, L"u-MaxSupportedPQXVersion");

    registry.SetString(HKEY_CURRENT_USER, L"SOFTWARE\\Velmora", L"IsDNQInstalled", L"TRUE");
    registry.SetString(HKEY_CURRENT_USER, L"SOFTWARE\\Velmora", L"IsPQXInstalled", L"yes");
    // "yes" does not count as installed, so the browser's flag stands alone in the result.
    EXPECT_EQ(helper.GetInstalledProducts(), PQXHelper::kEnterpriseBrowserInstalled);

    registry.SetString(HKEY_CURRENT_USER, kUninstallKey, L"UninstallString",
                       L"\"C:\\Program Files (x86)\\Velmora\\Client\\Uninstall.exe\" /silent");
    wchar_t name[64] = {};
    // The name is that of the folder holding the uninstall program: the quotes, the file name and
    // the argument behind it are dropped. With false as first argument the user's entry is not
    // found, so the call fails.
    EXPECT_TRUE(helper.GetUninstallFolderName(true, name, 64));
    EXPECT_STREQ(name, L"Client");
    EXPECT_FALSE(helper.GetUninstallFolderName(false, name, 64));

    registry.SetString(HKEY_CURRENT_USER, kUninstallKey, L"InstallType", L"StoreWin32");
    EXPECT_TRUE(helper.IsStoreWin32Install());
    registry.SetString(HKEY_CURRENT_USER, kUninstallKey, L"InstallType", L"storewin64");
    EXPECT_FALSE(helper.IsStoreWin32Install());
    // The number is fixed here on purpose: adding or removing a capability has to be matched in
    // this line.
    EXPECT_EQ(PQXHelper::GetClientCapabilityNames().size(), 13u);
}

}  // namespace
