// The registrar against the real registry, under a test key of the current user.
#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>

#include "com/Registrar.h"

namespace {

constexpr const wchar_t* kBase = L"Software\\QdqelRegistrarTest";

bool KeyExists(const std::wstring& path) {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    ::RegCloseKey(key);
    return true;
}

std::optional<std::wstring> Text(const std::wstring& path, const wchar_t* name) {
    wchar_t buffer[512] = {};
    DWORD size = sizeof buffer;
    if (::RegGetValueW(HKEY_CURRENT_USER, path.c_str(), name, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS)
        return std::nullopt;
    return std::wstring(buffer);
}

class RegistrarTest : public ::testing::Test {
protected:
    void SetUp() override { ::RegDeleteTreeW(HKEY_CURRENT_USER, kBase); }
    void TearDown() override { ::RegDeleteTreeW(HKEY_CURRENT_USER, kBase); }

    static std::wstring Key(const wchar_t* rest) { return std::wstring(kBase) + rest; }
};

const wchar_t kScript[] =
    LR"(HKCU
{
    NoRemove Software
    {
        NoRemove QdqelRegistrarTest
        {
            NoRemove Shared = s 'kept'
            Plain.1 = s 'It''s %NAME%' { CLSID = s '{1}' }
            ForceRemove Whole = s 'replaced'
            {
                val Count = d '131473'
                val Flags = b '00000100'
                val Path = s '%MODULE%, 101 100%%'
                Empty
                {7DD95801-9882-11CF-9FA9-00AA006C42C4}
            }
        }
    }
})";

TEST_F(RegistrarTest, RegisterWritesKeysAndValuesAndUnregisterRemovesAllButNoRemove) {
    // A key that ForceRemove replaces whole, and one of the host's own beside the script's keys.
    ASSERT_EQ(ERROR_SUCCESS,
              ::RegSetKeyValueW(HKEY_CURRENT_USER, Key(L"\\Whole\\Stale").c_str(), nullptr, REG_SZ, L"x", 4));
    ASSERT_EQ(ERROR_SUCCESS,
              ::RegSetKeyValueW(HKEY_CURRENT_USER, Key(L"\\Shared\\Host").c_str(), nullptr, REG_SZ, L"x", 4));
    com::Registrar registrar;
    registrar.AddReplacement(L"MODULE", L"C:\\dir\\q.ocx");
    registrar.AddReplacement(L"NAME", L"QEL");
    ASSERT_EQ(S_OK, registrar.Register(kScript));

    EXPECT_EQ(L"It's QEL", Text(Key(L"\\Plain.1"), nullptr));
    EXPECT_EQ(L"{1}", Text(Key(L"\\Plain.1\\CLSID"), nullptr));
    EXPECT_EQ(L"replaced", Text(Key(L"\\Whole"), nullptr));
    EXPECT_EQ(L"C:\\dir\\q.ocx, 101 100%", Text(Key(L"\\Whole"), L"Path"));
    EXPECT_FALSE(KeyExists(Key(L"\\Whole\\Stale")));
    EXPECT_TRUE(KeyExists(Key(L"\\Whole\\Empty")));
    EXPECT_TRUE(KeyExists(Key(L"\\Whole\\{7DD95801-9882-11CF-9FA9-00AA006C42C4}")));
    DWORD count = 0;
    DWORD size = sizeof count;
    EXPECT_EQ(ERROR_SUCCESS, ::RegGetValueW(HKEY_CURRENT_USER, Key(L"\\Whole").c_str(), L"Count", RRF_RT_REG_DWORD,
                                            nullptr, &count, &size));
    EXPECT_EQ(131473u, count);
    BYTE flags[8] = {};
    size = sizeof flags;
    EXPECT_EQ(ERROR_SUCCESS, ::RegGetValueW(HKEY_CURRENT_USER, Key(L"\\Whole").c_str(), L"Flags", RRF_RT_REG_BINARY,
                                            nullptr, flags, &size));
    EXPECT_EQ(4u, size);
    EXPECT_EQ(0x01, flags[2]);

    ASSERT_EQ(S_OK, registrar.Unregister(kScript));
    EXPECT_FALSE(KeyExists(Key(L"\\Plain.1")));
    EXPECT_FALSE(KeyExists(Key(L"\\Whole")));
    EXPECT_TRUE(KeyExists(Key(L"\\Shared\\Host")));
    EXPECT_TRUE(KeyExists(kBase));
    EXPECT_EQ(S_OK, registrar.Unregister(kScript));  // a second time finds nothing to do
}

TEST_F(RegistrarTest, MalformedScriptWritesNothing) {
    com::Registrar registrar;
    registrar.AddReplacement(L"MODULE", L"m");
    const wchar_t* scripts[] = {
        LR"(HKCU { NoRemove Software { QdqelRegistrarTest { A = s 'x' } )",             // unclosed
        LR"(HKCU { NoRemove Software { QdqelRegistrarTest { A = s 'x } } } })",         // open quote
        LR"(HKCU { NoRemove Software { QdqelRegistrarTest { A = s '%UNKNOWN%' } } })",  // no such replacement
        LR"(HKCU { NoRemove Software { QdqelRegistrarTest { val A = d 'ten' } } })",    // not a number
        LR"(HKXX { Software })",                                                        // no such root
    };
    for (const wchar_t* script : scripts) {
        EXPECT_TRUE(FAILED(registrar.Register(script))) << std::string(script, script + wcslen(script));
        EXPECT_FALSE(KeyExists(kBase));
    }
}

}  // namespace
