#include <gtest/gtest.h>

#include <string>

#include "QcoFixture.h"
#include "qco/QcoDisplay.h"
#include "qco/QcoErrorText.h"

namespace {

std::string StatusText(std::uint32_t code) {
    char text[512] = {};
    return QcoErr_GetErrorText(nullptr, code, text, sizeof text) == QcoCode::kOk ? text : "<none>";
}

class ErrorTexts : public QcoInstanceTest {
protected:
    std::string ClientText(std::uint32_t code, std::uint32_t size = 512) {
        char text[512] = {};
        return QcoErr_GetClientErrorText(instance_, code, text, size) == QcoCode::kOk ? text : "<none>";
    }
};

}  // namespace

TEST_F(QcoLibrary, EveryStatusCodeHasItsOwnSentence) {
    const std::uint32_t codes[] = {0,  2,  4,  5,  10,  11,  12,  13,  15,  16,  19,  35,  36, 37, 38,
                                   40, 41, 42, 43, 44,  46,  48,  49,  50,  51,  52,  53,  54, 56, 59,
                                   62, 63, 64, 65, 66,  70,  73,  74,  81,  84,  85,  86,  87, 88, 94,
                                   96, 97, 98, 99, 124, 125, 129, 133, 135, 137, 138, 139, 141};
    const std::string generic = StatusText(143);
    for (std::uint32_t code : codes) {
        const std::string text = StatusText(code);
        EXPECT_NE(text, generic) << code;
        // The zone refusal's text is also the format of the refusal box, which puts the page's address in it.
        EXPECT_EQ(text.find('%'), code == 133 ? text.rfind("%s") : std::string::npos) << code;
        EXPECT_GT(text.size(), 10u) << code;
    }
    EXPECT_EQ(generic, "The client object returned status 143, which has no description.");
    EXPECT_EQ(StatusText(144), "The client object returned status 144, which has no description.");
}

TEST_F(ErrorTexts, ClientErrorCodesMapByRange) {
    EXPECT_EQ(QcoErr_ClientErrorStringId(1399), 23399u);
    EXPECT_EQ(QcoErr_ClientErrorStringId(1404), 1404u);
    EXPECT_EQ(QcoErr_ClientErrorStringId(1432), 1432u);
    EXPECT_EQ(QcoErr_ClientErrorStringId(1433), 0u);
    EXPECT_EQ(QcoErr_ClientErrorStringId(1100004), 23404u);
    EXPECT_EQ(QcoErr_ClientErrorStringId(1100005), 0u);
    EXPECT_EQ(QcoErr_ClientErrorStringId(11001), 31001u);
    EXPECT_EQ(ClientText(1100005), "The session engine reported error 1100005.");
}

TEST_F(ErrorTexts, TheEnginesOwnTextStandsForCode1030WhenItFits) {
    EXPECT_EQ(ClientText(1030), "The session engine reported an error without a description.");
    QcoDisp_SetEngineErrorText(instance_, "Licence server unreachable");
    EXPECT_EQ(ClientText(1030), "Licence server unreachable");
    EXPECT_EQ(ClientText(1030, 10), "The sessi");  // too long for the buffer: the resource text, cut
}

TEST_F(ErrorTexts, ShowingTheLastErrorPrefersTheClientError) {
    QcoErr_ShowLastError(instance_);
    char* message = nullptr;
    ASSERT_EQ(QcoDisp_GetMessage(instance_, &message), QcoCode::kOk);
    EXPECT_STREQ(message, "The operation completed successfully.");
    QcoInst_SetLastError(instance_, 64);
    QcoInst_SetLastClientError(instance_, 1100005);
    QcoErr_ShowLastError(instance_);
    EXPECT_STREQ(message, "The session engine reported error 1100005.");
}
