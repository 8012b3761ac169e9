// The installed folder alone serves the control: loaded from there, without registration, it finds the outside DLLs
// it imports beside it (and the system's key storage provider), its resource module in the language folder, creates
// its object and answers through the type library inside it.
#include <gtest/gtest.h>
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <string>

#include "controls/qelclobj/activex/qdqel_h.h"
#include "imports/vlmmui.h"

namespace {

// The folder that the install check leaves behind, found from this program's own folder.
std::wstring InstalledFolder() {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    const std::wstring relative = folder.substr(0, folder.find_last_of(L'\\') + 1) + QDQEL_INSTALLED_FOLDER;
    wchar_t full[MAX_PATH] = {};
    return std::wstring(full, ::GetFullPathNameW(relative.c_str(), MAX_PATH, full, nullptr));
}

std::wstring Lowered(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(::towlower(c));
    return text;
}

std::wstring LoadedFrom(const wchar_t* module) {
    wchar_t path[MAX_PATH] = {};
    const HMODULE handle = ::GetModuleHandleW(module);
    if (handle == nullptr) return L"";
    return std::wstring(path, ::GetModuleFileNameW(handle, path, MAX_PATH));
}

using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);

TEST(InstalledControl, LoadsWithItsStandInsAndResourcesFromTheInstalledFolder) {
    ASSERT_EQ(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    const std::wstring folder = InstalledFolder();
    const std::wstring ocx = folder + L"\\qdqel.ocx";
    ASSERT_NE(::GetFileAttributesW(ocx.c_str()), INVALID_FILE_ATTRIBUTES) << "the install check has not run";

    const HMODULE control = ::LoadLibraryExW(ocx.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    ASSERT_NE(control, nullptr) << "error " << ::GetLastError();
    // Every outside DLL that the control imports comes from the installed folder, not from the build's.
    for (const wchar_t* dll : {L"JCK.dll", L"JCMSDK.dll", L"KpxCore.dll", L"TcpXSvc.dll", L"qelfile.dll",
                               L"qellogon.dll", L"setkeep.dll", L"vlmmui.dll"}) {
        const std::wstring loaded = LoadedFrom(dll);
        EXPECT_EQ(Lowered(loaded.substr(0, loaded.find_last_of(L'\\'))), Lowered(folder)) << dll;
    }
    // The key storage provider is the system's: the build's own is for Wine and is not installed.
    wchar_t system[MAX_PATH] = {};
    const std::wstring ncrypt = LoadedFrom(L"ncrypt.dll");
    EXPECT_EQ(Lowered(ncrypt.substr(0, ncrypt.find_last_of(L'\\'))),
              Lowered(std::wstring(system, ::GetSystemDirectoryW(system, MAX_PATH))));

    // The resource library finds the control's resource module in en-US\ beside it.
    const auto resourceHandle = reinterpret_cast<decltype(&VLMMUI_GetResourceHandleA)>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"vlmmui.dll"), "VLMMUI_GetResourceHandleA")));
    ASSERT_NE(resourceHandle, nullptr);
    const HINSTANCE resources = resourceHandle(control, 0, 0);
    EXPECT_NE(resources, nullptr);
    EXPECT_NE(resources, control);

    const auto getClassObject =
        reinterpret_cast<GetClassObject>(reinterpret_cast<void*>(::GetProcAddress(control, "DllGetClassObject")));
    ASSERT_NE(getClassObject, nullptr);
    IClassFactory* factory = nullptr;
    ASSERT_EQ(getClassObject(CLSID_QELClient, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    IQELClient* client = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IQELClient, reinterpret_cast<void**>(&client)), S_OK);
    factory->Release();

    BSTR text = nullptr;
    ASSERT_EQ(client->GetErrorMessage(0, &text), S_OK);
    EXPECT_STREQ(text, L"The operation completed successfully.");
    ::SysFreeString(text);

    // The names resolve through the type library inside the control.
    LPOLESTR name = const_cast<LPOLESTR>(L"Connect");
    DISPID id = DISPID_UNKNOWN;
    EXPECT_EQ(client->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id), S_OK);
    EXPECT_EQ(id, 10);

    client->Release();
    ::CoUninitialize();
}

}  // namespace
