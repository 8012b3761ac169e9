#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "QcoFixture.h"
#include "qco/PropStoreApi.h"
#include "qco/PropertyTable.h"
#include "qco/QcoDisplay.h"
#include "qco/QcoPropApi.h"

namespace {

class PropApi : public QcoInstanceTest {
protected:
    std::string Value(const char* name) {
        char buffer[256] = {};
        return QcoPropApi_GetPropValue(instance_, name, buffer, sizeof buffer) == QcoCode::kOk ? buffer : "<none>";
    }
};

}  // namespace

TEST(PropTable, QueriesByIdAndName) {
    std::uint32_t word = 0;
    EXPECT_EQ(QcoPropTab_LookupByName("title", &word), QcoCode::kOk);
    EXPECT_EQ(word, 0x10000u);
    EXPECT_EQ(QcoPropTab_LookupByName("NoSuchThing", &word), QcoCode::kNotFound);
    EXPECT_EQ(QcoPropTab_LookupByName("Title", nullptr), QcoCode::kNullOutput);
    EXPECT_EQ(QcoPropTab_LookupByNameW(L"PASSWORD", &word), QcoCode::kOk);
    EXPECT_EQ(word, 0x10026u);

    char name[8] = {'x'};
    EXPECT_EQ(QcoPropTab_GetNameById(127, name, sizeof name), QcoCode::kOk);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(QcoPropTab_GetNameById(177, name, sizeof name), QcoCode::kBadPropertyId);
    EXPECT_EQ(QcoPropTab_GetNameById(42, name, sizeof name), QcoCode::kReadOnlyProperty);  // Password is hidden
    EXPECT_EQ(QcoPropTab_GetNameById(1, name, 4), QcoCode::kOk);
    EXPECT_STREQ(name, "App");
    std::uint32_t length = 0;
    EXPECT_EQ(QcoPropTab_GetNameLengthById(127, &length), QcoCode::kOk);
    EXPECT_EQ(length, 1u);

    EXPECT_EQ(QcoPropTab_IsAnyZone(static_cast<std::uint32_t>(qco::PropertyId::Title)), QcoCode::kRefusedByZone);
    EXPECT_EQ(QcoPropTab_IsAnyZone(static_cast<std::uint32_t>(qco::PropertyId::SessionGroupId)), QcoCode::kOk);
    std::uint32_t limit = 0;
    EXPECT_EQ(QcoPropTab_GetMaxLenById(0, &limit), QcoCode::kOk);
    EXPECT_EQ(limit, 2084u);
    EXPECT_EQ(QcoPropTab_GetMaxLenByNameW(L"transportdriver", &limit), QcoCode::kOk);
    EXPECT_EQ(limit, 8u);
    EXPECT_EQ(QcoPropTab_GetMaxLenById(2, &limit), QcoCode::kNotFound);
}

TEST(PropTable, DefaultsComeAsTextOrAsEightByteNumbers) {
    std::uint32_t type = 0;
    std::int64_t number = 0;
    EXPECT_EQ(QcoPropTab_GetDefault(nullptr, 97, &type, &number, 8), QcoCode::kOk);
    EXPECT_EQ(type, 0x80000u);
    EXPECT_EQ(number, -1);
    EXPECT_EQ(QcoPropTab_GetDefault(nullptr, 63, &type, &number, 8), QcoCode::kOk);
    EXPECT_EQ(number, 0xFFFFFF);
    char text[16] = {};
    EXPECT_EQ(QcoPropTab_GetDefault(nullptr, 33, &type, text, sizeof text), QcoCode::kOk);
    EXPECT_STREQ(text, "TCP/IP");
    EXPECT_EQ(QcoPropTab_GetDefault(nullptr, 0, &type, text, sizeof text), QcoCode::kOk);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(QcoPropTab_GetDefault(nullptr, 63, &type, &number, 4), QcoCode::kBadArgument);
    EXPECT_EQ(QcoPropTab_GetDefaultByName(nullptr, "BackgroundColor", &type, &number, 4), QcoCode::kBufferTooSmall);
    std::uint32_t size = 0;
    EXPECT_EQ(QcoPropTab_GetDefaultSize(nullptr, 33, &type, &size), QcoCode::kOk);
    EXPECT_EQ(size, 7u);
}

TEST_F(PropApi, SetsByNameWithTheRowsTypeWordAndRecordsTheResult) {
    EXPECT_EQ(QcoPropApi_SetProp(instance_, "border", "5"), QcoCode::kOk);
    std::uint32_t flags = 0;
    ASSERT_EQ(QcoInst_GetProps(instance_)->GetFlagsByName("Border", &flags), 0);
    EXPECT_EQ(flags, 0x40008u);
    EXPECT_EQ(QcoPropApi_SetProp(instance_, "Nonesuch", "v"), QcoCode::kOk);
    ASSERT_EQ(QcoInst_GetProps(instance_)->GetFlagsByName("Nonesuch", &flags), 0);
    EXPECT_EQ(flags, 0x10000u);
    EXPECT_EQ(Value("nonesuch"), "v");
    EXPECT_EQ(QcoPropApi_SetProp(instance_, nullptr, "v"), QcoCode::kBadArgument);
    EXPECT_EQ(QcoInst_GetLastError(instance_), QcoCode::kBadArgument);
    EXPECT_EQ(QcoPropApi_SetProp(nullptr, "Title", "v"), QcoCode::kNoInstance);
}

TEST_F(PropApi, HandlersTurnValuesIntoInstanceState) {
    struct Case {
        const char* text;
        std::uint16_t border;
    };
    for (const Case& c :
         {Case{"Yes", 1}, Case{"0x10", 16}, Case{"#1f", 31}, Case{"12h", 18}, Case{"words", 0}, Case{"7", 7}}) {
        QcoPropApi_SetProp(instance_, "Border", c.text);
        EXPECT_EQ(QcoDisp_GetBorderWidth(instance_), c.border) << c.text;
    }

    QcoPropApi_SetProp(instance_, "Title", "Payroll");
    EXPECT_STREQ(QcoDisp_GetTitle(instance_), "Payroll");
    QcoPropApi_SetProp(instance_, "Title", nullptr);
    EXPECT_EQ(QcoDisp_GetTitle(instance_), nullptr);
    EXPECT_EQ(Value("Title"), "<none>");

    QcoPropApi_SetProp(instance_, "Application", "#Notepad");
    EXPECT_EQ(Value("Address"), "#Notepad");
    EXPECT_EQ(Value("InitialProgram"), "#Notepad");
    QcoPropApi_SetProp(instance_, "Application", "Calc");
    EXPECT_EQ(Value("InitialProgram"), "#Calc");

    QcoPropApi_SetProp(instance_, "TransportDriver", "IPX");
    EXPECT_EQ(Value("BrowserProtocol"), "<none>");
    QcoPropApi_SetProp(instance_, "TransportDriver", "TCP/IP");
    EXPECT_EQ(Value("BrowserProtocol"), "HTTPonTCP");

    QcoPropApi_SetProp(instance_, "LogTransmit", "ON");
    EXPECT_EQ(QcoInst_GetLogClassMask(instance_), 3u | 4u);
    QcoPropApi_SetProp(instance_, "LogConnect", "off");
    EXPECT_EQ(QcoInst_GetLogClassMask(instance_), 2u | 4u);

    QcoPropApi_SetProp(instance_, "Launch", "TRUE");
    EXPECT_EQ(QcoInst_GetLaunchMode(instance_), 1u);
    QcoPropApi_SetPropBool(instance_, "Launch", FALSE);
    EXPECT_EQ(QcoInst_GetLaunchMode(instance_), 0u);

    QcoPropApi_SetPropULong(instance_, "BackgroundColor", 0x123456);
    EXPECT_EQ(QcoDisp_GetBackgroundColor(instance_), 0x123456u);
    EXPECT_EQ(Value("BackgroundColor"), "1193046");

    QcoPropApi_SetProp(instance_, "Start", "1");
    EXPECT_EQ(QcoInst_GetConnectBlockers(instance_) & qco::kBlockLaunched, 0u);
    QcoPropApi_SetProp(instance_, "Start", "0");
    EXPECT_NE(QcoInst_GetConnectBlockers(instance_) & qco::kBlockLaunched, 0u);
}

TEST_F(PropApi, DeletingHandsTheRealDefaultToTheHandler) {
    QcoPropApi_SetProp(instance_, "Border", "9");
    QcoPropApi_SetProp(instance_, "Launch", "1");
    QcoPropApi_SetProp(instance_, "BackgroundColor", "255");
    EXPECT_EQ(QcoPropApi_DeleteProp(instance_, "Border"), QcoCode::kOk);
    EXPECT_EQ(QcoDisp_GetBorderWidth(instance_), 1);
    EXPECT_EQ(QcoPropApi_DeleteProp(instance_, "launch"), QcoCode::kOk);
    EXPECT_EQ(QcoInst_GetLaunchMode(instance_), 0u);
    std::uint32_t count = 0;
    ASSERT_EQ(QcoPropApi_GetPropCount(instance_, &count), QcoCode::kOk);
    int index = -1;
    for (int i = 0; i < static_cast<int>(count); ++i) {
        char name[64] = {};
        QcoPropApi_GetPropNameByIndex(instance_, i, name, sizeof name);
        if (std::strcmp(name, "BackgroundColor") == 0) index = i;
    }
    ASSERT_GE(index, 0);
    EXPECT_EQ(QcoPropApi_DeletePropByIndex(instance_, index), QcoCode::kOk);
    EXPECT_EQ(QcoDisp_GetBackgroundColor(instance_), 0xFFFFFFu);
    EXPECT_EQ(QcoPropApi_DeleteProp(instance_, "Border"), QcoCode::kNoSuchItem);
}

TEST_F(PropApi, HostsCannotReadPasswordsBack) {
    EXPECT_EQ(QcoPropApi_SetProp(instance_, "Password", "hunter2"), QcoCode::kOk);
    EXPECT_EQ(Value("Password"), "<none>");
    std::uint32_t size = 0;
    EXPECT_EQ(QcoPropApi_GetPropValueSize(instance_, "Password", &size), QcoCode::kStoreReadFailed);
    // The launch code reads it forced, scrambled.
    char kept[64] = {};
    EXPECT_GT(QcoProp_GetString(QcoInst_GetProps(instance_), "Password", kept, sizeof kept, 1), 0);
    EXPECT_STRNE(kept, "hunter2");
}

TEST_F(PropApi, AReadOnlyRowCanBeSetOnceWhileItIsNotStored) {
    EXPECT_EQ(QcoPropApi_SetProp(instance_, "JcmSessionId", "7"), QcoCode::kOk);
    EXPECT_EQ(QcoPropApi_SetProp(instance_, "JcmSessionId", "8"), QcoCode::kReadOnlyProperty);
    std::int64_t value = 0;
    EXPECT_EQ(QcoProp_GetInt64(QcoInst_GetProps(instance_), "JcmSessionId", &value, 1), 0);
    EXPECT_EQ(value, 7);
}

TEST_F(PropApi, ClearAndResetKeepWhatTheObjectWrote) {
    QcoInst_SetState(instance_, qco::kStateInitialProps, 1);  // the saved copy is taken here
    QcoPropApi_SetProp(instance_, "Title", "After");
    EXPECT_EQ(QcoPropApi_ResetProps(instance_), QcoCode::kOk);
    EXPECT_EQ(Value("Title"), "<none>");
    QcoPropApi_SetProp(instance_, "Domain", "corp");
    QcoDisp_SetHeight(instance_, 80);  // a read-only row, written by the object
    EXPECT_EQ(QcoPropApi_ClearProps(instance_), QcoCode::kOk);
    EXPECT_EQ(Value("Domain"), "<none>");
    EXPECT_EQ(Value("Height"), "80");
}

TEST_F(PropApi, TextOutsideTheCodePageComesBackWhole) {
    const wchar_t* title = L"\u65E5\u672C\u8A9E \u0416 \u00E9";  // Japanese, Cyrillic and a Latin-1 letter
    ASSERT_EQ(QcoPropApi_SetPropW(instance_, L"Title", title), QcoCode::kOk);
    wchar_t back[64] = {};
    ASSERT_EQ(QcoPropApi_GetPropValueW(instance_, L"title", back, 64), QcoCode::kOk);
    EXPECT_EQ(std::wstring(back), std::wstring(title));
    std::uint32_t length = 0;
    ASSERT_EQ(QcoPropApi_GetPropValueLengthW(instance_, L"Title", &length), QcoCode::kOk);
    EXPECT_EQ(length, std::wcslen(title) + 1);
    EXPECT_EQ(QcoPropApi_GetPropValueW(instance_, L"Title", back, 3), QcoCode::kBufferTooSmall);

    std::uint32_t count = 0;
    QcoPropApi_GetPropCount(instance_, &count);
    bool found = false;
    for (int i = 0; i < static_cast<int>(count) && !found; ++i) {
        wchar_t name[64] = {};
        if (QcoPropApi_GetPropNameByIndexW(instance_, i, name, 64) != QcoCode::kOk || std::wstring(name) != L"Title")
            continue;
        found = true;
        ASSERT_EQ(QcoPropApi_GetPropValueByIndexW(instance_, i, back, 64), QcoCode::kOk);
        EXPECT_EQ(std::wstring(back), std::wstring(title));
        ASSERT_EQ(QcoPropApi_GetPropValueLengthByIndexW(instance_, i, &length), QcoCode::kOk);
        EXPECT_EQ(length, std::wcslen(title) + 1);
        ASSERT_EQ(QcoPropApi_GetPropNameLengthByIndexW(instance_, i, &length), QcoCode::kOk);
        EXPECT_EQ(length, 6u);
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(QcoPropApi_SetPropLongW(instance_, L"Border", 12), QcoCode::kOk);
    EXPECT_EQ(QcoDisp_GetBorderWidth(instance_), 12);
    EXPECT_EQ(QcoPropApi_DeletePropW(instance_, L"Border"), QcoCode::kOk);
    EXPECT_EQ(QcoDisp_GetBorderWidth(instance_), 1);
}
