// qdqel.ocx as a COM server: its exports, the keys that registration writes and removes, and the module lock that
// decides when the DLL may unload.
#include <gtest/gtest.h>
#include <windows.h>
#include <objbase.h>

#include <optional>
#include <string>

#include "activex/RegisteredControl.h"
#include "controls/qelclobj/activex/qdqel_h.h"

namespace {

// The fixture loads the control DLL into the test process and fetches its exports. The tests call
// these directly and read the result back from HKEY_CLASSES_ROOT through Exists and Value, with
// key paths built from the GUIDs by Text. One test goes through regsvr32 in a process of its own
// instead, and the last one watches the module lock, not the registry. The registry outlives each
// test, so a test first brings the keys it depends on into a known state, and TearDown registers
// the control again.
std::wstring Text(REFGUID guid) {
    // A GUID in braces takes 38 characters and the terminator one more, so 40 is enough.
    wchar_t text[40] = {};
    ::StringFromGUID2(guid, text, 40);
    return text;
}

// False stands for any failure to open the key for reading, not only for a missing one.
bool Exists(const std::wstring& path) {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    ::RegCloseKey(key);
    return true;
}

// A null name reads the key's default value. An empty optional means that no string could be read,
// which stays distinct from a string that is there but empty.
std::optional<std::wstring> Value(const std::wstring& path, const wchar_t* name = nullptr) {
    wchar_t buffer[1024] = {};
    // The size is in bytes, not characters, and RegGetValueW terminates the string that it
    // returns.
    DWORD size = sizeof buffer;
    if (::RegGetValueW(HKEY_CLASSES_ROOT, path.c_str(), name, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS)
        return std::nullopt;
    return std::wstring(buffer);
}

class Registration : public ::testing::Test {
protected:
    // A failed ASSERT here skips the test body, but TearDown still runs.
    void SetUp() override {
        ::CoInitialize(nullptr);
        module_ = ::LoadLibraryW(ControlPath().c_str());
        ASSERT_NE(nullptr, module_);
        registerServer_ = Export("DllRegisterServer");
        unregisterServer_ = Export("DllUnregisterServer");
        canUnloadNow_ = Export("DllCanUnloadNow");
        // This export takes arguments, so it cannot go through Export, which casts to a function
        // without any.
        getClassObject_ = reinterpret_cast<HRESULT(WINAPI*)(REFCLSID, REFIID, void**)>(
            reinterpret_cast<void*>(::GetProcAddress(module_, "DllGetClassObject")));
        ASSERT_NE(nullptr, getClassObject_);
    }
    // Registration has to come before FreeLibrary, because registerServer_ points into the loaded
    // DLL.
    void TearDown() override {
        // The prefix keeps the control registered for the other tests.
        if (registerServer_ != nullptr) registerServer_();
        if (module_ != nullptr) ::FreeLibrary(module_);
        ::CoUninitialize();
    }

    // The declarator reads as a method that takes a name and returns a pointer to a WINAPI
    // function without arguments.
    HRESULT(WINAPI* Export(const char* name))() {
        auto* function = reinterpret_cast<HRESULT(WINAPI*)()>(reinterpret_cast<void*>(::GetProcAddress(module_, name)));
        EXPECT_NE(nullptr, function) << name;
        return function;
    }

    // These start as null so that TearDown can tell how far SetUp came.
    HMODULE module_ = nullptr;
    HRESULT(WINAPI* registerServer_)() = nullptr;
    HRESULT(WINAPI* unregisterServer_)() = nullptr;
    HRESULT(WINAPI* canUnloadNow_)() = nullptr;
    HRESULT(WINAPI* getClassObject_)(REFCLSID, REFIID, void**) = nullptr;
};

// The 2.18 key is deleted first because registration leaves an existing one in place; a leftover
// would make the last check fail.
TEST_F(Registration, RegisterWritesTheClassProgIdsTypeLibraryAndPage) {
    ::RegDeleteTreeW(HKEY_CLASSES_ROOT, L"Velmora.QELClient.2.18");
    ASSERT_EQ(S_OK, registerServer_());
    const std::wstring control = L"CLSID\\" + Text(CLSID_QELClient);
    const std::wstring page = L"CLSID\\" + Text(CLSID_QELClientProp);
    const std::wstring library = Text(LIBID_QDQELLib);

    struct Expected {
        std::wstring key;
        const wchar_t* name;
        std::wstring value;
    };
    // Rows with ControlPath() compare the text exactly, so registration must write the path in the
    // same spelling.
    const Expected table[] = {
        {L"QuandrelQEL", nullptr, L"Velmora QEL Connection"},
        {L"QuandrelQEL\\CLSID", nullptr, Text(CLSID_QELClient)},
        {L"MIME\\Database\\Content Type\\application/x-qel", L"CLSID", Text(CLSID_QELClient)},
        {L"Velmora.QELClient.2.17", nullptr, L"Velmora QEL Client"},
        {L"Velmora.QELClient.2.17\\CLSID", nullptr, Text(CLSID_QELClient)},
        {L"Velmora.QELClient.2.10\\CurVer", nullptr, L"Velmora.QELClient.2.17"},
        {L"Velmora.QELClient.2.1\\CurVer", nullptr, L"Velmora.QELClient.2.17"},
        {L"Velmora.QELClient\\CurVer", nullptr, L"Velmora.QELClient.2.17"},
        {control, nullptr, L"Velmora QEL Client"},
        {control + L"\\ProgID", nullptr, L"Velmora.QELClient.2.17"},
        {control + L"\\VersionIndependentProgID", nullptr, L"Velmora.QELClient"},
        {control + L"\\InprocServer32", nullptr, ControlPath()},
        {control + L"\\InprocServer32", L"ThreadingModel", L"Apartment"},
        {control + L"\\ToolboxBitmap32", nullptr, ControlPath() + L", 101"},
        {control + L"\\MiscStatus", nullptr, L"0"},
        {control + L"\\MiscStatus\\1", nullptr, L"131473"},
        {control + L"\\TypeLib", nullptr, library},
        {control + L"\\Version", nullptr, L"2.17"},
        {control + L"\\Verb\\0", nullptr, L"&Properties..., 0, 2"},
        {L"Velmora.QELClientProp.2.4\\CLSID", nullptr, Text(CLSID_QELClientProp)},
        {L"Velmora.QELClientProp\\CurVer", nullptr, L"Velmora.QELClientProp.2.4"},
        {page, nullptr, L"Velmora QEL Client Properties"},
        {page + L"\\InprocServer32", L"ThreadingModel", L"Apartment"},
        {L"TypeLib\\" + library + L"\\2.12", nullptr, L"QDQEL 2.18 Type Library"},
        {L"TypeLib\\" + library + L"\\2.12\\409\\win64", nullptr, ControlPath()},
        // The neutral locale's entry, where the type library's marshaler looks for the library.
        {L"TypeLib\\" + library + L"\\2.12\\0\\win64", nullptr, ControlPath()},
    };
    // EXPECT lets the loop go on after a mismatch, so one run reports every wrong row; the trace
    // adds the key, which the compared values do not show.
    for (const Expected& expected : table) {
        SCOPED_TRACE(std::string(expected.key.begin(), expected.key.end()));
        EXPECT_EQ(expected.value, Value(expected.key, expected.name));
    }
    // These keys say what they have to say by being there, so no value is compared.
    for (const wchar_t* empty : {L"\\Programmable", L"\\Control", L"\\Insertable"})
        EXPECT_TRUE(Exists(control + empty));
    for (const wchar_t* category :
         {L"{0DE86A52-2BAA-11CF-A229-00AA003D7352}", L"{0DE86A53-2BAA-11CF-A229-00AA003D7352}",
          L"{0DE86A57-2BAA-11CF-A229-00AA003D7352}", L"{40FC6ED3-2438-11CF-A3DB-080036F12502}",
          L"{40FC6ED4-2438-11CF-A3DB-080036F12502}", L"{7DD95801-9882-11CF-9FA9-00AA006C42C4}",
          L"{7DD95802-9882-11CF-9FA9-00AA006C42C4}"})
        EXPECT_TRUE(Exists(control + L"\\Implemented Categories\\" + category));
    EXPECT_FALSE(Exists(L"Velmora.QELClient.2.18"));  // the scripts do not make it
}

TEST_F(Registration, EditFlagsGoWhereTheNewestProgIdAlreadyExists) {
    HKEY key = nullptr;
    // RegCreateKeyW opens the key if it already exists, so a leftover does no harm here.
    ASSERT_EQ(ERROR_SUCCESS, ::RegCreateKeyW(HKEY_CLASSES_ROOT, L"Velmora.QELClient.2.18", &key));
    ::RegCloseKey(key);
    ASSERT_EQ(S_OK, registerServer_());
    BYTE flags[8] = {};
    // Goes in as the buffer's capacity, 8, and comes back as the number of bytes stored, so the
    // check for 4 tests the length of the value itself.
    DWORD size = sizeof flags;
    ASSERT_EQ(ERROR_SUCCESS, ::RegGetValueW(HKEY_CLASSES_ROOT, L"Velmora.QELClient.2.18", L"EditFlags",
                                            RRF_RT_REG_BINARY, nullptr, flags, &size));
    EXPECT_EQ(4u, size);
    // The bytes are put together lowest first: 00 00 01 00 gives 1 << 16, which is 0x00010000. The
    // cast keeps the top byte from being shifted into the sign bit of an int.
    EXPECT_EQ(0x00010000u, flags[0] | flags[1] << 8 | flags[2] << 16 | static_cast<DWORD>(flags[3]) << 24);

    ASSERT_EQ(S_OK, unregisterServer_());
    // The first read left 4 here; the full capacity is given again.
    size = sizeof flags;
    EXPECT_NE(ERROR_SUCCESS, ::RegGetValueW(HKEY_CLASSES_ROOT, L"Velmora.QELClient.2.18", L"EditFlags",
                                            RRF_RT_REG_BINARY, nullptr, flags, &size));
    ::RegDeleteTreeW(HKEY_CLASSES_ROOT, L"Velmora.QELClient.2.18");
}

TEST_F(Registration, UnregisterKeepsTheSharedKeysAndRemovesTheRest) {
    ASSERT_EQ(S_OK, registerServer_());
    ASSERT_EQ(S_OK, unregisterServer_());
    EXPECT_TRUE(Exists(L"QuandrelQEL"));
    EXPECT_TRUE(Exists(L"MIME\\Database\\Content Type\\application/x-qel"));
    // Guards against a removal that starts one level too high and takes all classes with it.
    EXPECT_TRUE(Exists(L"CLSID"));
    for (const wchar_t* gone : {L"Velmora.QELClient.2.17", L"Velmora.QELClient.2.16", L"Velmora.QELClient.2",
                                L"Velmora.QELClient", L"Velmora.QELClientProp.2.4", L"Velmora.QELClientProp"})
        EXPECT_FALSE(Exists(gone)) << std::string(gone, gone + wcslen(gone));
    EXPECT_FALSE(Exists(L"CLSID\\" + Text(CLSID_QELClient)));
    EXPECT_FALSE(Exists(L"CLSID\\" + Text(CLSID_QELClientProp)));
    EXPECT_FALSE(Exists(L"TypeLib\\" + Text(LIBID_QDQELLib) + L"\\2.12"));
}

// The other platform's build of the control enters the same library under the neutral locale beside this one's:
// unregistering this build removes its own entry and leaves the other's.
TEST_F(Registration, UnregisterLeavesTheOtherPlatformsNeutralEntry) {
    const std::wstring version = L"TypeLib\\" + Text(LIBID_QDQELLib) + L"\\2.12";
    ASSERT_EQ(S_OK, registerServer_());
    constexpr wchar_t kOther[] = L"C:\\other\\qdqel.ocx";
    // RegSetKeyValueW creates the missing subkeys, and sizeof counts the terminator, which REG_SZ
    // data includes.
    ASSERT_EQ(ERROR_SUCCESS, ::RegSetKeyValueW(HKEY_CLASSES_ROOT, (version + L"\\0\\win32").c_str(), nullptr, REG_SZ,
                                               kOther, sizeof kOther));
    ASSERT_EQ(S_OK, unregisterServer_());
    EXPECT_FALSE(Exists(version + L"\\0\\win64"));
    EXPECT_FALSE(Exists(version + L"\\409\\win64"));
    // This entry also keeps the version key alive, which the test above expects to be gone when no
    // other build has an entry in it.
    EXPECT_EQ(std::wstring(kOther), Value(version + L"\\0\\win32"));
    ::RegDeleteTreeW(HKEY_CLASSES_ROOT, version.c_str());
}

// Runs regsvr32 silently on the control and answers its exit code.
DWORD RunRegsvr32(const wchar_t* options) {
    // The quotes keep a path with spaces in one argument.
    std::wstring command = L"regsvr32.exe " + std::wstring(options) + L" \"" + ControlPath() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line, hence the modifiable buffer. If the start
    // fails, the Windows error is the answer, so a caller that compares with 0 sees a failure.
    if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return ::GetLastError();
    ::WaitForSingleObject(process.hProcess, INFINITE);
    // Stays 1 if the exit code cannot be read, so that this does not pass for success.
    DWORD code = 1;
    ::GetExitCodeProcess(process.hProcess, &code);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return code;
}

// Removal runs first, so the keys found at the end can only come from the second run.
TEST_F(Registration, Regsvr32RemovesAndWritesTheKeys) {
    const std::wstring control = L"CLSID\\" + Text(CLSID_QELClient);
    ASSERT_EQ(0u, RunRegsvr32(L"/s /u"));
    EXPECT_FALSE(Exists(control));
    EXPECT_FALSE(Exists(L"Velmora.QELClient.2.17"));
    EXPECT_TRUE(Exists(L"QuandrelQEL"));
    ASSERT_EQ(0u, RunRegsvr32(L"/s"));
    EXPECT_EQ(ControlPath(), Value(control + L"\\InprocServer32"));
    EXPECT_EQ(Text(CLSID_QELClient), Value(L"Velmora.QELClient\\CLSID"));
}

TEST_F(Registration, ClassObjectsHoldTheModuleUntilReleased) {
    EXPECT_EQ(S_OK, canUnloadNow_());
    // A non-null start value shows that the failing call itself clears the pointer.
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, getClassObject_(IID_IUnknown, IID_IClassFactory, &none));
    EXPECT_EQ(nullptr, none);

    IClassFactory* factory = nullptr;
    ASSERT_EQ(S_OK, getClassObject_(CLSID_QELClient, IID_IClassFactory, reinterpret_cast<void**>(&factory)));
    EXPECT_EQ(S_FALSE, canUnloadNow_());
    // The lock must outlast the factory that took it: after the Release below, it alone keeps the
    // DLL from unloading.
    factory->LockServer(TRUE);
    factory->Release();
    EXPECT_EQ(S_FALSE, canUnloadNow_());
    // A factory of the other class gives the lock back, which shows that the lock belongs to the
    // module and not to one factory. The holds go from 1 (factory) to 2 (lock), 1 (release), 2
    // (second factory), 1 (unlock) and 0 (release).
    ASSERT_EQ(S_OK, getClassObject_(CLSID_QELClientProp, IID_IClassFactory, reinterpret_cast<void**>(&factory)));
    factory->LockServer(FALSE);
    factory->Release();
    EXPECT_EQ(S_OK, canUnloadNow_());

    // Unloaded and loaded again, the DLL starts afresh.
    ASSERT_TRUE(::FreeLibrary(module_));
    module_ = nullptr;
    // FreeLibrary succeeds even when other references remain; only the failed lookup proves that
    // the DLL has left the process.
    EXPECT_EQ(nullptr, ::GetModuleHandleW(ControlPath().c_str()));
    // The old function pointers lead into the unloaded image, so they are fetched anew for the
    // check below and for TearDown.
    SetUp();
    EXPECT_EQ(S_OK, canUnloadNow_());
}

}  // namespace
