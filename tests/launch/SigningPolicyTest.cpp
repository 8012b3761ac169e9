#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "qco/platform/SigningPolicy.h"

namespace {

// Writes policy places into the prefix's real registry and removes them again.
class SigningPolicy : public ::testing::Test {
protected:
    void SetUp() override { Clear(); }
    void TearDown() override {
        Clear();
        ResetQFSPolicy();
    }

    static void Clear() {
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, kQfsMachinePolicyPath);
        ::RegDeleteTreeW(HKEY_CURRENT_USER, kQfsUserPolicyPath);
    }

    static HKEY Place(HKEY root, const wchar_t* path, const wchar_t* subkey = nullptr) {
        std::wstring full = path;
        if (subkey != nullptr) full += std::wstring(L"\\") + subkey;
        HKEY key = nullptr;
        EXPECT_EQ(::RegCreateKeyExW(root, full.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        return key;
    }

    static void SetDword(HKEY root, const wchar_t* path, const wchar_t* name, DWORD value) {
        HKEY key = Place(root, path);
        ::RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
        ::RegCloseKey(key);
    }

    static void SetText(HKEY root, const wchar_t* path, const wchar_t* subkey, const wchar_t* name,
                        const wchar_t* text) {
        HKEY key = Place(root, path, subkey);
        ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                         static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t)));
        ::RegCloseKey(key);
    }
};

TEST_F(SigningPolicy, WithoutAPlaceEveryParameterIsWrittenUnsigned) {
    EXPECT_EQ(LoadQFSPolicy(), 1u);
    EXPECT_EQ(IsQFSPolicyEnabled(), 0u);
    EXPECT_EQ(GetQFSPolicyVersion(), 1u);
    EXPECT_EQ(IsUnsignedParameterAllowed("Address"), 0u);
    EXPECT_EQ(IsTrustedLauncherCheckEnabled(), 1u);
}

TEST_F(SigningPolicy, MachinePlaceDecidesWhenItHasEnabled) {
    SetDword(HKEY_CURRENT_USER, kQfsUserPolicyPath, L"enabled", 1);
    SetDword(HKEY_LOCAL_MACHINE, kQfsMachinePolicyPath, L"enabled", 0);
    LoadQFSPolicy();
    EXPECT_EQ(IsQFSPolicyEnabled(), 0u);

    // Without "enabled" the machine place counts as absent and the user place decides.
    HKEY machine = Place(HKEY_LOCAL_MACHINE, kQfsMachinePolicyPath);
    ::RegDeleteValueW(machine, L"enabled");
    ::RegCloseKey(machine);
    SetDword(HKEY_LOCAL_MACHINE, kQfsMachinePolicyPath, L"version", 7);
    SetDword(HKEY_CURRENT_USER, kQfsUserPolicyPath, L"version", 3);
    SetDword(HKEY_CURRENT_USER, kQfsUserPolicyPath, L"disableCheckForTrustedLaunchers", 1);
    LoadQFSPolicy();
    EXPECT_EQ(IsQFSPolicyEnabled(), 1u);
    EXPECT_EQ(GetQFSPolicyVersion(), 3u);
    EXPECT_EQ(IsQFSPromptUser(), 1u);  // missing: on
    EXPECT_EQ(IsTrustedLauncherCheckEnabled(), 0u);
}

TEST_F(SigningPolicy, UnsignedParametersMatchWholeNamesOnly) {
    SetDword(HKEY_LOCAL_MACHINE, kQfsMachinePolicyPath, L"enabled", 1);
    SetText(HKEY_LOCAL_MACHINE, kQfsMachinePolicyPath, L"Unsigned Parameters", L"1", L"address");
    SetText(HKEY_LOCAL_MACHINE, kQfsMachinePolicyPath, L"Unsigned Parameters", L"2", L"Titl ");
    SetText(HKEY_LOCAL_MACHINE, kQfsMachinePolicyPath, L"Unsigned Parameters", L"3", L"Width ");
    LoadQFSPolicy();
    EXPECT_EQ(IsUnsignedParameterAllowed("Address"), 1u);
    EXPECT_EQ(IsUnsignedParameterAllowed("Width"), 0u);  // one character longer
    // Same length, a space in place of the last character: the texts do not end together.
    EXPECT_EQ(IsUnsignedParameterAllowed("Title"), 0u);
    EXPECT_EQ(IsUnsignedParameterAllowed("Titl"), 0u);
    EXPECT_EQ(IsUnsignedParameterAllowed(nullptr), 0u);
}

TEST_F(SigningPolicy, ListEndsAtTheFirstValueThatIsNoText) {
    SetDword(HKEY_LOCAL_MACHINE, kQfsMachinePolicyPath, L"enabled", 1);
    SetText(HKEY_LOCAL_MACHINE, kQfsMachinePolicyPath, L"Unsigned Parameters", L"a", L"One");
    SetText(HKEY_LOCAL_MACHINE, kQfsMachinePolicyPath, L"Unsigned Parameters", L"b", L"Two");
    HKEY list = Place(HKEY_LOCAL_MACHINE, kQfsMachinePolicyPath, L"Unsigned Parameters");
    const DWORD number = 5;
    ::RegSetValueExW(list, L"c", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
    ::RegCloseKey(list);
    SetText(HKEY_LOCAL_MACHINE, kQfsMachinePolicyPath, L"Unsigned Parameters", L"d", L"Four");
    LoadQFSPolicy();
    EXPECT_EQ(IsUnsignedParameterAllowed("Two"), 1u);
    EXPECT_EQ(IsUnsignedParameterAllowed("Four"), 0u);
}

TEST_F(SigningPolicy, ThumbprintsIgnoreMarksSpacesAndCase) {
    SetDword(HKEY_CURRENT_USER, kQfsUserPolicyPath, L"enabled", 1);
    SetText(HKEY_CURRENT_USER, kQfsUserPolicyPath, L"Trusted Certificates", L"x", L"\u200Eab cd EF 01");
    LoadQFSPolicy();
    EXPECT_EQ(IsThumbPrintMatch(L"ABCDef01"), 1u);
    EXPECT_EQ(IsThumbPrintMatch(L"ABCDef0"), 0u);
    EXPECT_EQ(IsThumbPrintMatch(L"ABCDef0102"), 0u);
}

}  // namespace
