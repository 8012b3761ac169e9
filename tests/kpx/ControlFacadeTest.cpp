// The socket facade as the built control offers it: a copy of qdqel.ocx in an engine folder of its own loads the
// name-enumeration module that the folder's MODULE.INI names (asocknm.dll, which links nothing of the client
// library), and that module asks a real HTTP server for the server names through "VLMASOCK", directly and through
// a real SOCKS 5 proxy that the control's settings name (run-facade-tests.sh starts both and passes their ports).
#include <gtest/gtest.h>
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "activex/ControlCalls.h"
#include "activex/RegisteredControl.h"
#include "controls/qelclobj/activex/qdqel_h.h"
#include "support/RunSettings.h"

namespace {

using namespace run_settings;

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// The control's engine folder: the control's own copy, the module and the MODULE.INI that names it (also where the
// configuration looks when the user's data folder holds the client's settings).
class EngineFolder {
public:
    EngineFolder() {
        wchar_t temp[MAX_PATH] = {};
        ::GetTempPathW(MAX_PATH, temp);
        // One folder for every run: the copy of the control that a run leaves is overwritten by the next.
        path_ = std::wstring(temp) + L"kpx-control-engine\\";
        ::CreateDirectoryW(path_.c_str(), nullptr);
        ::CreateDirectoryW((path_ + L"configuration").c_str(), nullptr);
        ::CreateDirectoryW((path_ + L"en-US").c_str(), nullptr);
        for (const wchar_t* file : {L"qdqel.ocx", L"en-US\\qdqel.ocx.mui", L"asocknm.dll"}) {
            copied_ = copied_ && ::CopyFileW((ProgramFolder() + file).c_str(), (path_ + file).c_str(), FALSE) != FALSE;
        }
        for (const std::wstring& ini : {path_ + L"MODULE.INI", path_ + L"configuration\\MODULE.INI"}) {
            copied_ =
                copied_ && ::WritePrivateProfileStringW(L"TCP/IP", L"NameEnumeratorWeb32", L"asocknm.dll", ini.c_str());
        }
    }
    ~EngineFolder() {
        // The control stays loaded until the process ends: its own copy is left behind with the folder.
        for (const std::wstring& file : {path_ + L"asocknm.dll", path_ + L"MODULE.INI",
                                         path_ + L"configuration\\MODULE.INI", path_ + L"en-US\\qdqel.ocx.mui"}) {
            ::DeleteFileW(file.c_str());
        }
        ::RemoveDirectoryW((path_ + L"configuration").c_str());
        ::RemoveDirectoryW((path_ + L"en-US").c_str());
    }
    EngineFolder(const EngineFolder&) = delete;
    EngineFolder& operator=(const EngineFolder&) = delete;

    bool Ready() const { return copied_; }
    std::wstring Control() const { return path_ + L"qdqel.ocx"; }

private:
    std::wstring path_;
    bool copied_ = true;
};

class ControlFacade : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ::CoInitialize(nullptr);
        folder_ = new EngineFolder;
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
        ::CoUninitialize();
    }

    void SetUp() override {
        ASSERT_NE(Setting("QDQEL_FACADE_HTTP_PORT"), "") << "run through run-facade-tests.sh";
        ASSERT_TRUE(folder_->Ready());
        // The copy is loaded by its path, so that its own folder is the engine's; its outside DLLs are the program's.
        const HMODULE module = ::LoadLibraryW(folder_->Control().c_str());
        ASSERT_NE(module, nullptr) << ::GetLastError();
        using GetClassObject = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);
        const auto getClassObject =
            reinterpret_cast<GetClassObject>(reinterpret_cast<void*>(::GetProcAddress(module, "DllGetClassObject")));
        ASSERT_NE(getClassObject, nullptr);
        IClassFactory* factory = nullptr;
        ASSERT_EQ(getClassObject(CLSID_QELClient, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
        const HRESULT made = factory->CreateInstance(nullptr, IID_IQELClient, reinterpret_cast<void**>(&control_));
        factory->Release();
        ASSERT_EQ(made, S_OK);
        Set(L"HTTPBrowserAddress", L"127.0.0.1:" + Wide(Setting("QDQEL_FACADE_HTTP_PORT")));
    }
    void TearDown() override {
        if (control_ != nullptr) control_->Release();
        control_ = nullptr;
    }

    void Set(const std::wstring& name, const std::wstring& value) {
        Bstr key(name);
        Bstr text(value);
        ASSERT_EQ(control_->SetProp(key, text), S_OK) << std::string(name.begin(), name.end());
    }

    void ThroughSocks(const std::string& port) {
        Set(L"QELSOCKSProtocolVersion", L"5");
        Set(L"QELSOCKSProxyHost", L"127.0.0.1");
        Set(L"QELSOCKSProxyPortNumber", Wide(port));
    }

    // The server names of one enumeration; false when the control reports a failure.
    bool ServerNames(std::vector<std::string>& names) {
        LONG_PTR handle = 0;
        if (control_->EnumerateServers(&handle) != S_OK) return false;
        long count = -1;
        EXPECT_EQ(control_->GetEnumNameCount(handle, &count), S_OK);
        for (long i = 0; i < count; ++i) {
            BSTR name = nullptr;
            EXPECT_EQ(control_->GetEnumNameByIndex(handle, i, &name), S_OK);
            const std::wstring text = name != nullptr ? name : L"";
            names.emplace_back(text.begin(), text.end());
            ::SysFreeString(name);
        }
        long closed = -1;
        EXPECT_EQ(control_->CloseEnumHandle(handle, &closed), S_OK);
        return true;
    }

    // The names that the HTTP server serves, one a line.
    static std::vector<std::string> Served() {
        std::vector<std::string> names;
        const std::string text = Setting("QDQEL_FACADE_NAMES");
        std::size_t at = 0;
        while (at < text.size()) {
            std::size_t next = text.find(',', at);
            if (next == std::string::npos) next = text.size();
            names.push_back(text.substr(at, next - at));
            at = next + 1;
        }
        return names;
    }

    static EngineFolder* folder_;
    IQELClient* control_ = nullptr;
};
EngineFolder* ControlFacade::folder_ = nullptr;

TEST_F(ControlFacade, TheControlsNameModuleFetchesThroughTheRegisteredTableDirectly) {
    std::vector<std::string> names;
    ASSERT_TRUE(ServerNames(names));
    EXPECT_EQ(names, Served());
}

TEST_F(ControlFacade, TheControlsNameModuleFetchesThroughTheSocksProxyItsSettingsNameAndNotPastADeadOne) {
    ThroughSocks(Setting("QDQEL_FACADE_DEAD_PORT"));
    std::vector<std::string> refused;
    EXPECT_FALSE(ServerNames(refused));
    EXPECT_TRUE(refused.empty());

    ThroughSocks(Setting("QDQEL_FACADE_SOCKS_PORT"));
    std::vector<std::string> names;
    ASSERT_TRUE(ServerNames(names));
    EXPECT_EQ(names, Served());
}

}  // namespace
