#include <gtest/gtest.h>
#include <windows.h>

#include <array>
#include <cwctype>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "WindowsTarnwickLib/QWFinder.h"
#include "WindowsTarnwickLib/TarnwickOperations.h"
#include "env/EnvTestSupport.h"
#include "support/env/GuardedAllocations.h"

namespace {

using envtest::Fixture;
using envtest::Narrow;
using envtest::RegistryScope;

constexpr wchar_t kVelmoraKey[] = L"Software\\Velmora";
constexpr wchar_t kInstallKey[] = L"Software\\Velmora\\Install\\QEL Client";

struct Operation {
    int slot;
    const char* name;
    int version;
    int helperSlot;
    std::uint32_t notAvailable;
};

const Operation kOperations[] = {
#define TEST_OPERATION(slot, name, result, version, helperSlot, notAvailable, style, cFunction, parameters, arguments) \
    {slot, #name, version, helperSlot, notAvailable},
    TARNWICK_OPERATIONS(TEST_OPERATION)
#undef TEST_OPERATION
};

struct OperationResult {
    std::uint32_t answer;
    int version;
    int helperSlot;
};

struct ProbeReport {
    std::map<int, OperationResult> operations;
    std::map<std::string, std::string> lines;  // first word -> the rest, for the single lines
    std::vector<std::string> crumbTrace;
    std::vector<std::string> trace;
};

// Runs the probe in a process of its own (the helper client is a process-wide singleton) and reads its report.
ProbeReport RunProbe(const wchar_t* mode = nullptr) {
    const std::wstring report = Fixture(L"helper\\probe\\report.txt");
    std::wstring command = L"\"" + Fixture(L"helper\\probe\\env_tarnwick_probe.exe") + L"\" \"" + report + L"\"";
    if (mode != nullptr) command += std::wstring(L" ") + mode;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    ProbeReport result;
    if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return result;
    ::WaitForSingleObject(process.hProcess, INFINITE);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);

    std::ifstream in(Narrow(report));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        std::string rest = line.size() > kind.size() + 1 ? line.substr(kind.size() + 1) : "";
        if (kind == "op") {
            int slot = 0;
            OperationResult op{};
            words >> slot >> op.answer >> op.version >> op.helperSlot;
            result.operations[slot] = op;
        } else if (kind == "crumbtrace") {
            result.crumbTrace.push_back(rest);
        } else if (kind == "trace") {
            result.trace.push_back(rest);
        } else {
            result.lines[kind] = rest;
        }
    }
    ::DeleteFileW(report.c_str());
    return result;
}

// The helper client's registry: tracing on, and the helper folder override when a variant is given.
class HelperClient : public ::testing::Test {
protected:
    void SetUp() override {
        registry_.SetSharedDword(HKEY_LOCAL_MACHINE, kVelmoraKey, L"PellucorLibTracingEnabled", 1);
    }

    void UseHelper(const wchar_t* variant) {
        registry_.SetSharedString(HKEY_LOCAL_MACHINE, kVelmoraKey, L"PellucorHelperDllPathOverride",
                                  Fixture(std::wstring(L"helper\\") + variant) + L"\\");
    }

    // Every operation answers from the helper exactly when its interface version is held.
    static void ExpectForwarding(const ProbeReport& report, int versionHeld, bool installed) {
        ASSERT_EQ(report.operations.size(), std::size(kOperations));
        for (const Operation& op : kOperations) {
            const OperationResult& seen = report.operations.at(op.slot);
            SCOPED_TRACE(op.name);
            if (op.version == 0) {  // answered by the client itself
                EXPECT_EQ(seen.answer, installed ? 1u : 0u);
                EXPECT_EQ(seen.version, 0);
                continue;
            }
            if (op.version <= versionHeld) {
                EXPECT_EQ(seen.version, op.version);
                EXPECT_EQ(seen.helperSlot, op.helperSlot);
                // The probe's helper answers 100 * version + slot; the running test turns that into false.
                const std::uint32_t helperAnswer = static_cast<std::uint32_t>(100 * op.version + op.helperSlot);
                EXPECT_EQ(seen.answer, std::string(op.name) == "WQRunning" ? 0u : helperAnswer);
            } else {
                EXPECT_EQ(seen.version, 0) << "the helper must not be called";
                EXPECT_EQ(seen.answer, op.notAvailable);
            }
        }
    }

    RegistryScope registry_;
};

TEST(HelperOperationTable, MatchesTheHelperSlotsOfItsInterfaces) {
    // A few rows checked by hand against the helper's interface layout.
    const std::map<std::string, std::pair<int, int>> expected = {
        {"WQAddBreadCrumb", {1, 23}},
        {"WQCreateProgressNotification", {1, 11}},
        {"WQIsValidProgressNotification", {1, 10}},
        {"WQIsRegistered", {1, 17}},
        {"WQRunning", {1, 16}},
        {"WQIsRootSession", {5, 14}},
        {"TrustAccount", {7, 4}},
        {"WQGetConnectedVpnGateway", {8, 6}},
        {"WQRestartPqxAndLaunchResource", {9, 2}},
    };
    for (const Operation& op : kOperations) {
        const auto found = expected.find(op.name);
        if (found == expected.end()) continue;
        EXPECT_EQ(op.version, found->second.first) << op.name;
        EXPECT_EQ(op.helperSlot, found->second.second) << op.name;
    }
}

TEST_F(HelperClient, WithoutAHelperEveryOperationIsNotAvailable) {
    const ProbeReport report = RunProbe();
    ExpectForwarding(report, 0, false);
    EXPECT_EQ(report.lines.at("crumb"), "19 -|-");
    EXPECT_EQ(report.lines.at("installed"), "0");
    EXPECT_EQ(report.lines.at("nulltexts"), "19 19");
    // ERROR_NOT_ENOUGH_MEMORY, the questions' answers without a helper, and nothing thrown.
    EXPECT_EQ(report.lines.at("outofmemory"), "8 8 8 0 1 0 1 0");

    // With tracing on, the breadcrumb writes its entry and returning lines, and no call line.
    std::vector<std::string> crumbLines;
    for (const std::string& line : report.crumbTrace)
        if (line.find("LibImp::WQAddBreadCrumb") != std::string::npos) crumbLines.push_back(line);
    ASSERT_EQ(crumbLines.size(), 2u);
    EXPECT_NE(crumbLines[0].find("] LibImp::WQAddBreadCrumb, transactionId=tx-1, breadCrumb=Starting \xe9"),
              std::string::npos)
        << crumbLines[0];
    EXPECT_NE(crumbLines[1].find("] LibImp::WQAddBreadCrumb returning 19"), std::string::npos) << crumbLines[1];
    EXPECT_EQ(crumbLines[0].rfind("[LibImp:", 0), 0u);
    bool emptyPathTraced = false;
    for (const std::string& line : report.crumbTrace)
        emptyPathTraced |= line.find("Received Helper path as Empty.") != std::string::npos;
    EXPECT_TRUE(emptyPathTraced);
}

TEST_F(HelperClient, ForwardsToEachVersionItHolds) {
    struct Case {
        const wchar_t* variant;
        int versionHeld;
    };
    for (const Case& c : {Case{L"v1", 1}, Case{L"v4", 4}, Case{L"v7", 7}, Case{L"v9", 9}, Case{L"v3-answer2", 3},
                          Case{L"v2-answer2", 0}, Case{L"no-query", 0}}) {
        SCOPED_TRACE(Narrow(c.variant));
        UseHelper(c.variant);
        const ProbeReport report = RunProbe();
        ExpectForwarding(report, c.versionHeld, true);
    }
}

TEST_F(HelperClient, BreadcrumbsReachTheHelperAsWideTexts) {
    UseHelper(L"v1");
    const ProbeReport report = RunProbe();
    EXPECT_EQ(report.lines.at("crumb"), "123 tx-1|Starting \xe9");
    EXPECT_EQ(report.lines.at("nullcrumb"), "123 0");
    // The client tells the helper where it lies: the override folder.
    EXPECT_EQ(report.lines.at("location"), "1 " + Narrow(Fixture(L"helper\\v1")) + "\\");
    EXPECT_EQ(report.lines.at("running"), "1 0 0");  // true only for the answer 1; the helper is passed 0
    std::vector<std::string> crumbLines;
    for (const std::string& line : report.crumbTrace)
        if (line.find("LibImp::WQAddBreadCrumb") != std::string::npos) crumbLines.push_back(line);
    ASSERT_EQ(crumbLines.size(), 3u);
    EXPECT_NE(crumbLines[1].find("LibImp::WQAddBreadCrumb calling implementation"), std::string::npos);
    EXPECT_NE(crumbLines[2].find("LibImp::WQAddBreadCrumb returning 123"), std::string::npos);
}

TEST_F(HelperClient, HandlersAreReachedThroughTheirAdapters) {
    UseHelper(L"v9");
    const ProbeReport report = RunProbe();
    // The adapter gives the handler's value back and answers true for its nonzero result; without a record false.
    EXPECT_EQ(report.lines.at("control"), "1 42 1 0");
    EXPECT_EQ(report.lines.at("configuration"), "new config");
    EXPECT_EQ(report.lines.at("nulltexts"), "400 500");  // null texts reach the helper as empty strings
    EXPECT_EQ(report.lines.at("norules"), "87 0");       // a missing rule array never reaches the helper
    bool locationTraced = false;
    for (const std::string& line : report.trace)
        locationTraced |= line.find("LibImp::WQGetNetworkLocation returning 401, uLocation=-1") != std::string::npos;
    EXPECT_TRUE(locationTraced);
}

// Out of memory at any step of the load, the helper's location included, gives the library back: once a call gets
// through, the process holds the client's one reference and no more.
TEST_F(HelperClient, ALoadThatRunsOutOfMemoryKeepsNoReferenceToTheHelper) {
    UseHelper(L"v1");
    const ProbeReport report = RunProbe(L"loadfailures");
    std::istringstream words(report.lines.at("loadfailures"));
    std::size_t refusedRuns = 0;
    int references = 0;
    words >> refusedRuns >> references;
    EXPECT_GT(refusedRuns, 0u);
    EXPECT_EQ(references, 1);
}

TEST_F(HelperClient, AnInstalledClientWithoutItsHelperIsInstalled) {
    envtest::TempFolder install(L"install");
    registry_.SetString(HKEY_CURRENT_USER, kInstallKey, L"InstallFolder", install.Path() + L"\\");
    const ProbeReport report = RunProbe();
    EXPECT_EQ(report.lines.at("installed"), "1");
    EXPECT_EQ(report.lines.at("crumb"), "19 -|-");
}

TEST(HelperVersions, ParseFourNumericComponents) {
    using Velmora::Pellucor::ParseVersion;
    EXPECT_EQ(ParseVersion(L"1.2.3.4."), (std::array<std::int32_t, 4>{1, 2, 3, 4}));
    EXPECT_EQ(ParseVersion(L"1..3.4"), (std::array<std::int32_t, 4>{1, 0, 3, 4}));
    EXPECT_EQ(ParseVersion(L"1.2x.3.4"), (std::array<std::int32_t, 4>{1, 2, 3, 4}));
    EXPECT_THROW(ParseVersion(L"1.2.3"), std::exception);
    EXPECT_THROW(ParseVersion(L"1.2.3.4.5"), std::exception);
    std::int32_t result = 0;
    EXPECT_TRUE(Velmora::Pellucor::CompareVersionTexts(L"1.0.0.10", L"1.0.0.9", result));
    EXPECT_GT(result, 0);
    EXPECT_FALSE(Velmora::Pellucor::CompareVersionTexts(L"1.0", L"1.0.0.9", result));
}

TEST(HelperLocation, ComesFromTheOverrideOrAnInstallFolder) {
    using Velmora::Pellucor::GetHelperLocation;
    RegistryScope registry;
    EXPECT_EQ(GetHelperLocation(false), L"");
    registry.SetString(HKEY_CURRENT_USER, kInstallKey, L"InstallFolder", L"C:\\Users\\Me\\Client\\");
    EXPECT_EQ(GetHelperLocation(false), L"C:\\Users\\Me\\Client\\pellucor\\");
    // With both, the program's own installation decides; this program runs from neither.
    registry.SetString(HKEY_LOCAL_MACHINE, kInstallKey, L"InstallFolder", L"C:\\Program Files\\Client\\");
    EXPECT_EQ(GetHelperLocation(false), L"C:\\Program Files\\Client\\pellucor\\");
    // The program's own folder, in other letter case, with a helper folder under it.
    std::wstring own = ProgramFolder();
    for (wchar_t& c : own) c = static_cast<wchar_t>(std::towupper(c));
    ::CreateDirectoryW((own + L"pellucor").c_str(), nullptr);
    registry.SetString(HKEY_CURRENT_USER, kInstallKey, L"InstallFolder", own);
    std::wstring lower = own;
    for (wchar_t& c : lower) c = static_cast<wchar_t>(std::towlower(c));
    EXPECT_EQ(GetHelperLocation(false), lower + L"pellucor\\");
    ::RemoveDirectoryW((own + L"pellucor").c_str());
    registry.SetSharedString(HKEY_LOCAL_MACHINE, kVelmoraKey, L"PellucorHelperDllPathOverride", L"D:\\Helper\\");
    EXPECT_EQ(GetHelperLocation(false), L"D:\\Helper\\");
}

TEST(HelperRegistrations, TheNewestWinsAndAGapFailsTheLookup) {
    const std::wstring key = L"Software\\Velmora\\PellucorInside\\Registrations";
    RegistryScope registry;
    registry.SetString(HKEY_CURRENT_USER, key + L"\\a", L"Version", L"1.0.0.9");
    registry.SetString(HKEY_CURRENT_USER, key + L"\\a", L"Location", L"C:\\nine\\");
    registry.SetString(HKEY_CURRENT_USER, key + L"\\b", L"Version", L"1.0.0.10");
    registry.SetString(HKEY_CURRENT_USER, key + L"\\b", L"Location", L"C:\\ten\\");
    Velmora::Pellucor::QWRegistration found;
    ASSERT_TRUE(Velmora::Pellucor::GetUserRegistration(found));
    EXPECT_EQ(found.version, L"1.0.0.10");
    EXPECT_EQ(found.location, L"C:\\ten\\");
    registry.SetString(HKEY_CURRENT_USER, key + L"\\c", L"Location", L"C:\\none\\");
    Velmora::Pellucor::QWRegistration again;
    EXPECT_FALSE(Velmora::Pellucor::GetUserRegistration(again));
}

// A registration's texts may end without a terminator or in half a character; they are read inside their
// buffers (guarded, so that a read past one faults).
TEST(HelperRegistrations, TextsOfAnyByteLengthAreReadInsideTheirBuffers) {
    using namespace std::string_literals;
    const std::wstring key = L"Software\\Velmora\\PellucorInside\\Registrations";
    RegistryScope registry;
    registry.SetBytes(HKEY_CURRENT_USER, key + L"\\odd", L"Version", REG_SZ, "1\0.\0\x30\0.\0\x30\0.\0\x37"s);
    registry.SetBytes(HKEY_CURRENT_USER, key + L"\\odd", L"Location", REG_SZ, "C\0:\0\\\0x"s);
    Velmora::Pellucor::QWRegistration found;
    bool read = false;
    {
        const GuardedAllocations guarded;
        read = Velmora::Pellucor::GetUserRegistration(found);
    }
    ASSERT_TRUE(read);
    EXPECT_EQ(found.version, L"1.0.0.7");
    EXPECT_EQ(found.location, L"C:\\x");
}

}  // namespace
