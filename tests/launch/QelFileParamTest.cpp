#include <gtest/gtest.h>

#include <cwchar>
#include <string>

#include "qco/platform/QelFileParam.h"
#include "runtime/SecMem.h"

namespace {

TEST(QelFileParam, ParsesNumbersAndRefusesOverflow) {
    struct Case {
        const wchar_t* text;
        QcoStatus status;
        std::uint32_t value;
    };
    const Case cases[] = {
        {L"0X1f", QcoCode::kOk, 31},
        {L"0x", QcoCode::kOk, 0},
        {L"", QcoCode::kOk, 0},
        {L"4294967295", QcoCode::kOk, 4294967295u},
        {L"0xFFFFFFFF", QcoCode::kOk, 4294967295u},
        {L"4294967296", QcoCode::kNotANumber, 0},
        // Wraps to a value above the one before it, so a test on shrinking alone would let it through.
        {L"5000000000", QcoCode::kNotANumber, 0},
        {L"0x100000000", QcoCode::kNotANumber, 0},
        {L"12a", QcoCode::kNotANumber, 0},
        {L"-1", QcoCode::kNotANumber, 0},
    };
    for (const Case& c : cases) {
        std::uint32_t value = 0;
        EXPECT_EQ(QelFileParam_ParseNumber(c.text, &value), c.status) << c.text;
        if (c.status == QcoCode::kOk) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

TEST(QelFileParam, ReadsBooleans) {
    std::uint32_t value = 7;
    EXPECT_EQ(QelFileParam_ParseBool(L"yes", &value), QcoCode::kOk);
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(QelFileParam_ParseBool(L"OFF", &value), QcoCode::kOk);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(QelFileParam_ParseBool(L"1", &value), QcoCode::kOk);
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(QelFileParam_ParseBool(L"2", &value), QcoCode::kNotABoolean);
    EXPECT_EQ(QelFileParam_ParseBool(L"maybe", &value), QcoCode::kNotABoolean);
}

TEST(QelFileParam, TypesValuesByTheirText) {
    struct Case {
        const wchar_t* text;
        std::uint32_t flags;
        std::uint32_t number;
        std::uint32_t boolean;
    };
    const Case cases[] = {
        {L"1", kParamText | kParamBool | kParamNumber, 1, 1},
        {L"Yes", kParamText | kParamBool, 0, 1},
        {L"0x10", kParamText | kParamNumber, 16, 0},
        {L"host", kParamText, 0, 0},
    };
    for (const Case& c : cases) {
        QelFileParam param{};
        EXPECT_EQ(QelFileParam_FromString(c.text, L"Title", &param), QcoCode::kOk);
        EXPECT_EQ(param.flags, c.flags) << c.text;
        EXPECT_EQ(param.number, c.number) << c.text;
        EXPECT_EQ(param.boolean, c.boolean) << c.text;
        EXPECT_EQ(param.blob, nullptr);
    }
}

TEST(QelFileParam, KeepsSecretsOnlyInProtectedMemory) {
    const wchar_t text[] = L"25";
    QelFileParam param{};
    EXPECT_EQ(QelFileParam_FromString(text, L"qvdauthinfo2", &param), QcoCode::kOk);
    EXPECT_EQ(param.flags, kParamSecret | kParamNumber);
    ASSERT_NE(param.blob, nullptr);
    const auto* clear = static_cast<const wchar_t*>(SecMem_Unlock(param.blob));
    ASSERT_NE(clear, nullptr);
    EXPECT_STREQ(clear, L"25");
    SecMem_Free(param.blob);

    QelFileParam plain{};
    QelFileParam_FromString(L"x", L"QVDAuth", &plain);
    EXPECT_EQ(plain.flags, kParamText);

    for (const char* key : {"PASSWORD", "ClearPassword", "Address", "LogonTicket", "domain"}) {
        EXPECT_TRUE(QelFileParam_IsSecretKey(key)) << key;
    }
    EXPECT_FALSE(QelFileParam_IsSecretKey("PasswordType"));
    // A long key is judged whole, in both forms.
    const std::string longKey = "QVDAuthInfo" + std::string(200, 'x');
    EXPECT_TRUE(QelFileParam_IsSecretKey(longKey.c_str()));
    EXPECT_TRUE(QelFileParam_IsSecretKeyW(std::wstring(longKey.begin(), longKey.end()).c_str()));
    EXPECT_FALSE(QelFileParam_IsSecretKey((std::string(200, 'x') + "Password").c_str()));
}

}  // namespace
