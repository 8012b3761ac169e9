#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "env/flags/FeatureFlag.h"
#include "env/flags/OrskClient.h"
#include "env/EnvTestSupport.h"
#include "support/GuardedBuffer.h"
#include "support/env/OrskRecord.h"

namespace {

using envtest::Fixture;
using envtest::Narrow;
using envtest::RegistryScope;

constexpr wchar_t kOrskModuleKey[] = L"Software\\Velmora\\Pellucor\\Modules\\OrskClientServiceDll.dll";
constexpr wchar_t kFlagsModuleKey[] = L"Software\\Velmora\\Pellucor\\Modules\\Brindlecote.dll";
constexpr wchar_t kInstallKey[] = L"SOFTWARE\\Velmora\\Install";

std::wstring LoadedModulePath(const wchar_t* name) {
    HMODULE module = ::GetModuleHandleW(name);
    if (module == nullptr) return L"";
    wchar_t path[MAX_PATH] = {};
    ::GetModuleFileNameW(module, path, MAX_PATH);
    return path;
}

OrskRecord* OrskRecorder() {
    HMODULE module = ::GetModuleHandleW(L"OrskClientServiceDll.dll");
    if (module == nullptr) return nullptr;
    auto state =
        reinterpret_cast<OrskRecord* (*)()>(reinterpret_cast<void*>(::GetProcAddress(module, "Recorder_State")));
    return state != nullptr ? state() : nullptr;
}

class OrskClient : public ::testing::Test {
protected:
    void TearDown() override {
        OrskClient_Unload();
        ::SetDllDirectoryW(nullptr);
    }
};

TEST_F(OrskClient, FolderGetsOneBackslashBeforeTheLibraryName) {
    for (const std::wstring& folder : {Fixture(L"orsk\\full"), Fixture(L"orsk\\full\\")}) {
        ASSERT_EQ(OrskClient_Load(Narrow(folder).c_str()), 1) << Narrow(folder);
        EXPECT_EQ(LoadedModulePath(L"OrskClientServiceDll.dll"), Fixture(L"orsk\\full\\OrskClientServiceDll.dll"));
        OrskClient_Unload();
    }
}

TEST_F(OrskClient, FindsTheLibraryInTheSearchOrder) {
    ::SetDllDirectoryW(Fixture(L"orsk\\full").c_str());
    ASSERT_EQ(OrskClient_Load(nullptr), 1);
    EXPECT_EQ(LoadedModulePath(L"OrskClientServiceDll.dll"), Fixture(L"orsk\\full\\OrskClientServiceDll.dll"));
}

TEST_F(OrskClient, TakesTheUserPathWhenTheMachineValueIsNotPlainText) {
    RegistryScope registry;
    registry.SetString(HKEY_LOCAL_MACHINE, kOrskModuleKey, L"X64", Fixture(L"orsk\\partial\\OrskClientServiceDll.dll"),
                       KEY_WOW64_64KEY, REG_EXPAND_SZ);
    registry.SetString(HKEY_CURRENT_USER, kOrskModuleKey, L"X64", Fixture(L"orsk\\full\\OrskClientServiceDll.dll"));
    ASSERT_EQ(OrskClient_Load(nullptr), 1);
    EXPECT_EQ(LoadedModulePath(L"OrskClientServiceDll.dll"), Fixture(L"orsk\\full\\OrskClientServiceDll.dll"));
}

TEST_F(OrskClient, LibraryWithoutItsRequiredEntriesIsLetGo) {
    EXPECT_EQ(OrskClient_Load(Narrow(Fixture(L"orsk\\partial")).c_str()), 0);
    EXPECT_EQ(::GetModuleHandleW(L"OrskClientServiceDll.dll"), nullptr);
    // Nothing of the library that was let go may still be called.
    EXPECT_EQ(OrskClient_Init(), kOrskNotLoaded);
    std::int32_t value = 0;
    EXPECT_EQ(OrskClient_GetBoolSettingAttribute("QEL Client", "TLS1.3", "EnableTLS1.3", &value), kOrskNotLoaded);
    EXPECT_EQ(OrskClient_ResolveEntries(), 0);
}

// The TLS layer of each gateway session loads the library on its own thread: loads at the same moment load it
// once, so that one unload lets it go.
TEST_F(OrskClient, LoadsAtTheSameMomentLoadTheLibraryOnce) {
    const std::string folder = Narrow(Fixture(L"orsk\\full"));
    constexpr int kThreads = 4;
    for (int round = 0; round < 10; ++round) {
        std::atomic<int> ready{0};
        std::atomic<int> loaded{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&] {
                ++ready;
                while (ready.load() < kThreads) std::this_thread::yield();
                if (OrskClient_Load(folder.c_str()) == 1 && OrskClient_Init() == 0) ++loaded;
            });
        }
        for (std::thread& thread : threads) thread.join();
        EXPECT_EQ(loaded.load(), kThreads);
        OrskClient_Unload();
        ASSERT_EQ(::GetModuleHandleW(L"OrskClientServiceDll.dll"), nullptr) << "round " << round;
    }
}

TEST_F(OrskClient, WithoutTheLibraryEveryWrapperAnswersNotLoaded) {
    EXPECT_EQ(OrskClient_Load(nullptr), 0);
    std::int32_t value = 5;
    EXPECT_EQ(OrskClient_Init(), kOrskNotLoaded);
    EXPECT_EQ(OrskClient_IsPqxConfigManagerLdFeatureFlagEnabled(&value), kOrskNotLoaded);
    EXPECT_EQ(OrskClient_GetBoolSettingAttribute("QEL Client", "TLS1.3", "EnableTLS1.3", &value), kOrskNotLoaded);
    EXPECT_EQ(value, 5);
}

TEST_F(OrskClient, WrappersPassTheirArgumentsThroughAndUnloadShutsDown) {
    ASSERT_EQ(OrskClient_Load(Narrow(Fixture(L"orsk\\full")).c_str()), 1);
    // A second load finds the library loaded and looks no further, whatever folder it is given.
    EXPECT_EQ(OrskClient_Load("C:\\nowhere"), 1);
    OrskRecord* record = OrskRecorder();
    ASSERT_NE(record, nullptr);

    EXPECT_EQ(OrskClient_Init(), 0);
    EXPECT_EQ(record->initCalls, 1);
    std::int32_t flag = 0;
    EXPECT_EQ(OrskClient_IsPqxConfigManagerLdFeatureFlagEnabled(&flag), 0);
    EXPECT_EQ(flag, 1);
    std::int32_t value = 42;
    EXPECT_EQ(OrskClient_GetBoolSettingAttribute("QEL Client", "TLS1.3", "EnableTLS1.3", &value), 0);
    EXPECT_STREQ(record->product, "QEL Client");
    EXPECT_STREQ(record->section, "TLS1.3");
    EXPECT_STREQ(record->name, "EnableTLS1.3");
    EXPECT_EQ(record->valueSeen, 42);
    EXPECT_EQ(value, 1);

    ::SetEnvironmentVariableA("ORSK_RECORDER_SHUTDOWN", nullptr);
    OrskClient_Unload();
    char mark[4] = {};
    EXPECT_EQ(::GetEnvironmentVariableA("ORSK_RECORDER_SHUTDOWN", mark, sizeof(mark)), 1u);
    EXPECT_EQ(::GetModuleHandleW(L"OrskClientServiceDll.dll"), nullptr);
    EXPECT_EQ(OrskClient_Init(), kOrskNotLoaded);
}

// The feature-flag library is searched for from the executable's folder and never unloaded, so each road runs
// in a copy of a small probe program placed in a folder layout of its own.
class FeatureFlagRoads : public ::testing::Test {
protected:
    FeatureFlagRoads() : root_(L"flags") {
        ::CreateDirectoryW(App().c_str(), nullptr);
        ::CreateDirectoryW((root_.Path() + L"\\Pellucor").c_str(), nullptr);
        ::CreateDirectoryW((App() + L"\\Pellucor").c_str(), nullptr);
        ::CopyFileW(Fixture(L"flags\\probe\\env_flag_probe.exe").c_str(), (App() + L"\\probe.exe").c_str(), FALSE);
    }

    std::wstring App() const { return root_.Path() + L"\\app"; }
    std::wstring Root() const { return root_.Path(); }

    void Place(const wchar_t* variant, const std::wstring& folder) {
        ASSERT_TRUE(::CopyFileW((Fixture(std::wstring(L"flags\\") + variant) + L"\\Brindlecote.dll").c_str(),
                                (folder + L"\\Brindlecote.dll").c_str(), FALSE));
    }

    // The probe's first two lines: the answers, then the path of the library it loaded; the string value last.
    std::pair<std::string, std::string> RunProbe() {
        const std::wstring report = Root() + L"\\report.txt";
        std::wstring command = L"\"" + App() + L"\\probe.exe\" \"" + report + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION process{};
        if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                              &process))
            return {"probe did not start", ""};
        ::WaitForSingleObject(process.hProcess, INFINITE);
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
        std::ifstream in(Narrow(report));
        std::string answers, path;
        std::getline(in, answers);
        std::getline(in, path);
        std::getline(in, stringValue_);
        return {answers, path};
    }

    envtest::TempFolder root_;
    RegistryScope registry_;
    std::string stringValue_;
};

TEST_F(FeatureFlagRoads, EachFolderRoadFindsItsLibrary) {
    struct Case {
        const wchar_t* variant;
        std::wstring folder;
        const char* answers;
    };
    const Case cases[] = {
        {L"full", App(), "load=1 dns=0 udt=1 korbesh=1"},
        // A library that lacks only an optional flag still counts as complete.
        {L"no-settings-ui", Root() + L"\\Pellucor", "load=1 dns=0 udt=1 korbesh=1"},
        // One that lacks a required flag does not, but its other flags are still asked.
        {L"no-korbesh", App() + L"\\Pellucor", "load=0 dns=0 udt=1 korbesh=0"},
    };
    for (const Case& c : cases) {
        Place(c.variant, c.folder);
        const auto [answers, path] = RunProbe();
        EXPECT_EQ(answers, c.answers) << Narrow(c.folder);
        EXPECT_EQ(path, Narrow(c.folder + L"\\Brindlecote.dll"));
        EXPECT_EQ(stringValue_, "string=7 7 value of isSomething");
        ::DeleteFileW((c.folder + L"\\Brindlecote.dll").c_str());
    }
}

TEST_F(FeatureFlagRoads, WithoutALibraryTheFlagsAreOn) {
    EXPECT_EQ(RunProbe().first, "load=0 dns=1 udt=1 korbesh=0");
    EXPECT_EQ(stringValue_, "string=0 1 untouched");
}

TEST_F(FeatureFlagRoads, RegistryPathIsReadInThePackageView) {
    const std::wstring library = Fixture(L"flags\\full") + L"\\Brindlecote.dll";
    struct Case {
        const wchar_t* packageType;  // null: no value
        REGSAM pathView;
        bool found;
    };
    const Case cases[] = {
        {L"x64", KEY_WOW64_64KEY, true},  {L"ARM64", KEY_WOW64_64KEY, true}, {L"x86", KEY_WOW64_64KEY, false},
        {L"X64", KEY_WOW64_64KEY, false}, {nullptr, KEY_WOW64_64KEY, false}, {L"x86", KEY_WOW64_32KEY, true},
        {nullptr, KEY_WOW64_32KEY, true},
    };
    for (const Case& c : cases) {
        RegistryScope registry;
        if (c.packageType != nullptr)
            registry.SetString(HKEY_LOCAL_MACHINE, kInstallKey, L"PqxPackageType", c.packageType);
        registry.SetString(HKEY_LOCAL_MACHINE, kFlagsModuleKey, L"X64", library, c.pathView);
        const auto [answers, path] = RunProbe();
        EXPECT_EQ(path, c.found ? Narrow(library) : "none")
            << Narrow(c.packageType != nullptr ? c.packageType : L"(none)") << " view " << c.pathView;
    }
}

TEST(FeatureFlagRegistry, ReadsALongPathWhole) {
    RegistryScope registry;
    const std::wstring path = L"C:\\" + std::wstring(197, L'p');
    registry.SetString(HKEY_CURRENT_USER, kFlagsModuleKey, L"X64", path, KEY_WOW64_32KEY);
    wchar_t buffer[kFeatureFlagRegistryValueChars] = {};
    EXPECT_EQ(FeatureFlag_ReadRegistryValue(HKEY_CURRENT_USER, kFlagsModuleKey, L"X64", buffer), ERROR_SUCCESS);
    EXPECT_EQ(std::wstring(buffer), path);
    EXPECT_EQ(FeatureFlag_ReadRegistryValue(HKEY_CURRENT_USER, kFlagsModuleKey, L"Missing", buffer),
              ERROR_FILE_NOT_FOUND);
}

// Values without a terminator, the last of them with half a character more, read into a buffer that ends at a
// guard page: what comes back is terminated inside the buffer, or refused when it does not fit.
TEST(FeatureFlagRegistry, TextEndsInsideTheBuffer) {
    RegistryScope registry;
    registry.Track(HKEY_CURRENT_USER, kFlagsModuleKey, KEY_WOW64_32KEY);
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, kFlagsModuleKey, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_32KEY,
                                nullptr, &key, nullptr),
              ERROR_SUCCESS);
    struct Case {
        std::size_t characters;
        bool halfMore;
        LSTATUS status;
    };
    const Case cases[] = {{3, true, ERROR_SUCCESS},
                          {kFeatureFlagRegistryValueChars - 2, true, ERROR_SUCCESS},
                          {kFeatureFlagRegistryValueChars - 1, true, ERROR_MORE_DATA},
                          {kFeatureFlagRegistryValueChars, false, ERROR_MORE_DATA}};
    GuardedBuffer guard(kFeatureFlagRegistryValueChars * sizeof(wchar_t));
    ASSERT_TRUE(guard.Ready());
    for (const Case& c : cases) {
        const std::wstring text(c.characters, L'p');
        std::string bytes(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
        if (c.halfMore) bytes.push_back('q');
        ::RegSetValueExW(key, L"Raw", 0, REG_SZ, reinterpret_cast<const BYTE*>(bytes.data()),
                         static_cast<DWORD>(bytes.size()));
        auto* buffer = reinterpret_cast<wchar_t*>(guard.Tail(kFeatureFlagRegistryValueChars * sizeof(wchar_t), 'x'));
        const LSTATUS status = FeatureFlag_ReadRegistryValue(HKEY_CURRENT_USER, kFlagsModuleKey, L"Raw", buffer);
        ASSERT_EQ(status, c.status) << c.characters;
        if (c.status == ERROR_SUCCESS) {
            EXPECT_EQ(std::wstring(buffer), text) << c.characters;
        }
    }
    ::RegCloseKey(key);
}

}  // namespace
