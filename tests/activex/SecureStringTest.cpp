// Owned ANSI copies of text arguments: null and empty sources, conversion through the ANSI code page, the wipe on
// reassignment, and the guard that turns a failed copy into E_OUTOFMEMORY.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>

#include "controls/qelclobj/activex/SecureString.h"

namespace {

TEST(SecureString, NullAndEmptySourcesOfEveryKind) {
    BSTR nullBstr = nullptr;
    BSTR emptyBstr = ::SysAllocString(L"");
    const CSecureAnsiString fromNull[] = {CSecureAnsiString(&nullBstr),
                                          CSecureAnsiString(static_cast<const char*>(nullptr)),
                                          CSecureAnsiString(static_cast<const wchar_t*>(nullptr))};
    for (const CSecureAnsiString& text : fromNull) {
        EXPECT_EQ(nullptr, text.Text());
        EXPECT_TRUE(text.IsNull());
        EXPECT_EQ(0u, text.Length());
    }
    const CSecureAnsiString fromEmpty[] = {CSecureAnsiString(&emptyBstr), CSecureAnsiString(""),
                                           CSecureAnsiString(L"")};
    for (const CSecureAnsiString& text : fromEmpty) {
        ASSERT_NE(nullptr, text.Text());
        EXPECT_STREQ("", text.Text());
        EXPECT_FALSE(text.IsNull());
        EXPECT_EQ(0u, text.Length());
    }
    ::SysFreeString(emptyBstr);

    const CSecureAnsiString unset;
    EXPECT_EQ(nullptr, unset.Text());
    EXPECT_FALSE(unset.IsNull());
}

TEST(SecureString, WideTextGoesThroughTheAnsiCodePage) {
    BSTR text = ::SysAllocString(L"Caf\u00e9 \u4e2d");  // the last character is not in code page 1252
    CSecureAnsiString converted(&text);
    ::SysFreeString(text);
    ASSERT_NE(nullptr, converted.Text());
    EXPECT_STREQ("Caf\xe9 ?", converted.Text());
    EXPECT_EQ(6u, converted.Length());

    CSecureAnsiString copy(converted);
    EXPECT_STREQ(converted.Text(), copy.Text());
    EXPECT_NE(converted.Text(), copy.Text());
    copy = static_cast<const char*>(nullptr);
    EXPECT_TRUE(copy.IsNull());
    copy = converted;
    EXPECT_FALSE(copy.IsNull());
    EXPECT_EQ(6u, copy.Length());
}

TEST(SecureString, ReassignmentWipesTheOldCopy) {
    const char secret[] = "the password is swordfish, twice: swordfish";
    CSecureAnsiString text(secret);
    const char* old = text.Text();
    char before[sizeof secret] = {};
    std::memcpy(before, old, sizeof secret);
    ASSERT_STREQ(secret, before);

    // The heap may reuse the first bytes of a freed block for its own lists; the rest must be zeros.
    text = static_cast<const char*>(nullptr);
    for (size_t i = 16; i < sizeof secret - 1; ++i) EXPECT_EQ(0, old[i]) << i;
}

TEST(SecureString, FailureBecomesOutOfMemoryAtTheComBoundary) {
    CSecureAnsiString text("kept");
    const HRESULT result = GuardSecureStrings([&]() -> HRESULT {
        text.AssignNarrow("x", 0xFFFFFFFF);
        return S_OK;
    });
    EXPECT_EQ(E_OUTOFMEMORY, result);
    EXPECT_STREQ("kept", text.Text());  // a refused length is refused before the old text is touched
    EXPECT_EQ(S_FALSE, GuardSecureStrings([] { return S_FALSE; }));
}

}  // namespace
