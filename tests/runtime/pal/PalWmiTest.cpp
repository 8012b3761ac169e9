#include "Pal/Win32/Pal_Win32_Wmi.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace {

TEST(PalWmiText, WhiteSpaceIsTrimmedAtBothEnds) {
    EXPECT_EQ(Pal_Wmi_TrimText("  ABC123  "), "ABC123");
    EXPECT_EQ(Pal_Wmi_TrimText("\t A B \r\n"), "A B");
    EXPECT_EQ(Pal_Wmi_TrimText("   "), "");
}

SAFEARRAY* IntArray(LONG count) {
    SAFEARRAY* array = ::SafeArrayCreateVector(VT_I4, 0, static_cast<ULONG>(count));
    for (LONG i = 0; i < count; ++i) {
        LONG value = 100 + i;
        ::SafeArrayPutElement(array, &i, &value);
    }
    return array;
}

TEST(PalWmiArray, EmptyArrayIsNoAnswer) {
    std::int32_t value = -7;
    SAFEARRAY* empty = IntArray(0);
    EXPECT_FALSE(Pal_Wmi_FirstArrayElement(empty, &value));
    EXPECT_EQ(value, -7);
    ::SafeArrayDestroy(empty);

    SAFEARRAY* two = IntArray(2);
    EXPECT_TRUE(Pal_Wmi_FirstArrayElement(two, &value));
    EXPECT_EQ(value, 100);
    ::SafeArrayDestroy(two);
    EXPECT_FALSE(Pal_Wmi_FirstArrayElement(nullptr, &value));
}

// The real WMI service of the machine answers these.
class PalWmi : public ::testing::Test {
protected:
    Vlm_Wmi wmi_;
};

TEST_F(PalWmi, StringPropertyIsHandedOutTrimmed) {
    std::string caption;
    ASSERT_TRUE(wmi_.Vlm_Wmi_QueryStringProperty(L"Win32_OperatingSystem", L"Caption", &caption));
    EXPECT_FALSE(caption.empty());
    EXPECT_EQ(caption, Pal_Wmi_TrimText(caption));

    char* copy = nullptr;
    ASSERT_EQ(Pal_Wmi_QueryStringProperty(L"Win32_OperatingSystem", L"Caption", &copy), 1u);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(caption, copy);
    std::free(copy);
}

TEST_F(PalWmi, IntegerPropertyIsNoString) {
    std::int32_t processId = 0;
    ASSERT_TRUE(wmi_.Vlm_Wmi_QueryIntProperty(L"Win32_Process", L"ProcessId", &processId));
    std::string text = "unchanged";
    EXPECT_FALSE(wmi_.Vlm_Wmi_QueryStringProperty(L"Win32_Process", L"ProcessId", &text));
    std::int32_t value = -1;
    EXPECT_FALSE(wmi_.Vlm_Wmi_QueryIntProperty(L"Win32_Process", L"Caption", &value));
    EXPECT_EQ(value, -1);
}

TEST_F(PalWmi, IntegerPropertiesOfEveryInstance) {
    std::vector<std::uint32_t> ids{12345};
    ASSERT_TRUE(wmi_.Vlm_Wmi_QueryIntProperties(L"Win32_Process", L"ProcessId", &ids));
    EXPECT_NE(std::find(ids.begin(), ids.end(), ::GetCurrentProcessId()), ids.end());
    EXPECT_EQ(std::find(ids.begin(), ids.end(), 12345u), ids.end());  // emptied first
}

TEST_F(PalWmi, UnknownClassAnswersNothing) {
    constexpr const wchar_t* kUnknown = L"Win32_NoSuchClassHere";
    std::int32_t value = 3;
    std::string text = "kept";
    std::vector<std::uint32_t> values{1};
    EXPECT_FALSE(wmi_.Vlm_Wmi_HasInstance(kUnknown));
    EXPECT_FALSE(wmi_.Vlm_Wmi_QueryIntProperty(kUnknown, L"X", &value));
    EXPECT_FALSE(wmi_.Vlm_Wmi_QueryIntArrayProperty(kUnknown, L"X", &value));
    EXPECT_FALSE(wmi_.Vlm_Wmi_QueryStringProperty(kUnknown, L"X", &text));
    EXPECT_FALSE(wmi_.Vlm_Wmi_QueryIntProperties(kUnknown, L"X", &values));
    EXPECT_EQ(value, 3);
    EXPECT_EQ(text, "kept");
    EXPECT_TRUE(wmi_.Vlm_Wmi_HasInstance(L"Win32_OperatingSystem"));
    EXPECT_EQ(Pal_Wmi_HasInstance(L"Win32_OperatingSystem"), 1u);

    char* copy = reinterpret_cast<char*>(&value);
    EXPECT_EQ(Pal_Wmi_QueryStringProperty(kUnknown, L"X", &copy), 0u);
    EXPECT_EQ(copy, reinterpret_cast<char*>(&value));  // left as it was
}

}  // namespace

// Any thread may ask: one that is in the multithreaded apartment gets its answer there, and a thread without COM is
// left without it, so that it may still choose its apartment afterwards.
TEST(PalWmiThreads, EachThreadIsAnsweredInTheApartmentItHasAndKeepsIt) {
    HRESULT ownInit = E_FAIL;
    std::uint32_t inMultithreaded = 0;
    std::thread multithreaded([&] {
        ownInit = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        inMultithreaded = Pal_Wmi_HasInstance(L"Win32_OperatingSystem");
        if (SUCCEEDED(ownInit)) ::CoUninitialize();
    });
    multithreaded.join();
    EXPECT_EQ(ownInit, S_OK);
    EXPECT_EQ(inMultithreaded, 1u);

    std::uint32_t withoutCom = 0;
    HRESULT laterInit = E_FAIL;
    std::thread plain([&] {
        withoutCom = Pal_Wmi_HasInstance(L"Win32_OperatingSystem");
        laterInit = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        if (SUCCEEDED(laterInit)) ::CoUninitialize();
    });
    plain.join();
    EXPECT_EQ(withoutCom, 1u);
    EXPECT_EQ(laterInit, S_OK);
}
