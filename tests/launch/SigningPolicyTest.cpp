#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "qco/platform/SigningPolicy.h"
#include "support/env/GuardedAllocations.h"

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

// Values written without a terminator, of odd and even byte lengths, read while every entry block ends at a guard
// page: an entry sized in bytes for text measured in characters faults here. An odd last byte is half a
// character and is dropped.
TEST_F(SigningPolicy, EntriesOfAnyByteLengthEndInsideTheirBlocks) {
    struct Case {
        const wchar_t* name;
        std::vector<BYTE> data;
        const char* allowed;
    };
    const Case cases[] = {
        {L"1", {'A'}, ""},
        {L"2", {'B', 0, 'x'}, "B"},
        {L"3", {'C', 0, 'D', 0, 'x'}, "CD"},
        {L"4", {'E', 0, 'F', 0}, "EF"},
        {L"5", {'A', 0, 'B', 0, 'C', 0, 'x'}, "ABC"},
    };
    for (const wchar_t* subkey : {L"Unsigned Parameters", L"Trusted Certificates"}) {
        HKEY list = Place(HKEY_LOCAL_MACHINE, kQfsMachinePolicyPath, subkey);
        for (const Case& c : cases)
            ::RegSetValueExW(list, c.name, 0, REG_SZ, c.data.data(), static_cast<DWORD>(c.data.size()));
        ::RegCloseKey(list);
    }
    SetDword(HKEY_LOCAL_MACHINE, kQfsMachinePolicyPath, L"enabled", 1);
    {
        const GuardedAllocations guarded;
        LoadQFSPolicy();
    }
    for (const Case& c : cases) {
        if (c.allowed[0] == '\0') continue;
        EXPECT_EQ(IsUnsignedParameterAllowed(c.allowed), 1u) << c.allowed;
        const std::wstring wide(c.allowed, c.allowed + std::char_traits<char>::length(c.allowed));
        EXPECT_EQ(IsThumbPrintMatch(wide.c_str()), 1u) << c.allowed;
    }
    EXPECT_EQ(IsUnsignedParameterAllowed("Bx"), 0u);
}

}  // namespace
