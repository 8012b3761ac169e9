#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "qco/QcoMem.h"
#include "qco/platform/LaunchText.h"
#include "qco/platform/OverrideList.h"
#include "qco/platform/TokenTable.h"
#include "launch/MemoryScan.h"
#include "support/FailingAllocations.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

class LaunchText : public ::testing::Test {
protected:
    void SetUp() override { TokenTable_Init(); }
    void TearDown() override { TokenTable_Term(); }

    // The edited text, or "status N" when the edit refused.
    static std::string Apply(const std::string& text, const Pairs& pairs, const char* section = "S") {
        OverrideList* list = nullptr;
        EXPECT_EQ(OverrideList_Create(static_cast<std::uint32_t>(pairs.size()), &list), QcoCode::kOk);
        for (const auto& [name, value] : pairs) EXPECT_EQ(OverrideList_Add(list, name.c_str(), value.c_str()), 0u);
        char* original = QcoMem_StrDup(text.c_str());
        char* edited = original;
        const QcoStatus status = ApplyOverridesToLaunchText(&edited, section, list);
        OverrideList_Free(list);
        std::string result = status == QcoCode::kOk ? std::string(edited) : "status " + std::to_string(status);
        if (status != QcoCode::kOk) {
            EXPECT_EQ(edited, original);
        }
        EXPECT_EQ(std::string(original), text);  // the caller's text is never written
        if (edited != original) QcoMem_Free(edited);
        QcoMem_Free(original);
        return result;
    }

    static std::string Edited(const std::string& text, std::uint32_t (*edit)(char**)) {
        char* original = QcoMem_StrDup(text.c_str());
        char* edited = original;
        EXPECT_EQ(edit(&edited), 1u);
        std::string result(edited);
        if (edited != original) QcoMem_Free(edited);
        QcoMem_Free(original);
        return result;
    }
};

TEST_F(LaunchText, OverrideReplacesOnlyTheWholeKey) {
    EXPECT_EQ(Apply("[S]\nClearPassword=a\n", {{"Password", "b"}}), "[S]\nPassword=b\nClearPassword=a\n");
    EXPECT_EQ(Apply("[S]\nClearPassword=a\nPASSWORD=x\n", {{"Password", "b"}}), "[S]\nClearPassword=a\nPASSWORD=b\n");
}

TEST_F(LaunchText, OverrideReachesALastLineWithoutLineEnd) {
    EXPECT_EQ(Apply("[S]\r\nA=1\r\nB=2", {{"B", "3"}}), "[S]\r\nA=1\r\nB=3");
}

TEST_F(LaunchText, OverrideReplacesItsKeyInAnySection) {
    EXPECT_EQ(Apply("[A]\nX=1\n[S]\nY=2\n", {{"X", "9"}}), "[A]\nX=9\n[S]\nY=2\n");
}

TEST_F(LaunchText, MissingKeysGoBelowTheHeaderInNameOrder) {
    EXPECT_EQ(Apply("[T]\nK=v\n[s]\nK=v\n", {{"B", "2"}, {"A", "1"}}), "[T]\nK=v\n[s]\nA=1\nB=2\nK=v\n");
    EXPECT_EQ(Apply("[T]\r\nK=v", {{"A", "1"}}), "[T]\r\nK=v\r\n[S]\r\nA=1\r\n\r\n");
}

TEST_F(LaunchText, HeaderThatEndsTheTextGetsItsLineEnd) {
    EXPECT_EQ(Apply("[T]\r\nK=v\r\n[S]", {{"A", "1"}}), "[T]\r\nK=v\r\n[S]\r\nA=1\r\n");
}

TEST_F(LaunchText, ClientNameInTheClientSectionIsOnlyEverAdded) {
    EXPECT_EQ(Apply("[QDClient]\nClientName=old\n", {{"ClientName", "new"}}, "qdclient"),
              "[QDClient]\nClientName=old\n");
    EXPECT_EQ(Apply("[QDClient]\nX=1\n", {{"ClientName", "new"}}, "QDClient"), "[QDClient]\nClientName=new\nX=1\n");
}

TEST_F(LaunchText, SingleSignOnSwitchesAreNotAbsorbedByADecoy) {
    const Pairs switches = {{"EnableSSOnThruQELFile", "Off"}, {"UseLocalUserAndPassword", "Off"}};
    EXPECT_EQ(Apply("[Decoy]\nEnableSSOnThruQELFile=On\nUseLocalUserAndPassword=On\n[S]\nA=1\n", switches),
              "[Decoy]\nEnableSSOnThruQELFile=Off\nUseLocalUserAndPassword=Off\n"
              "[S]\nEnableSSOnThruQELFile=Off\nUseLocalUserAndPassword=Off\nA=1\n");
    EXPECT_EQ(Apply("[S]\nUseLocalUserAndPassword=On\n", switches),
              "[S]\nEnableSSOnThruQELFile=Off\nUseLocalUserAndPassword=Off\n");
}

TEST_F(LaunchText, LineBreaksInNamesValuesOrSectionAreRefused) {
    EXPECT_EQ(Apply("[S]\nAddress=a\n", {{"Address", "h\r\nPassword=x"}}), "status 10");
    EXPECT_EQ(Apply("[S]\n", {{"A\nB", "1"}}), "status 10");
    EXPECT_EQ(Apply("[S]\n", {{"A", "1"}}, "S]\n[T"), "status 10");
}

TEST_F(LaunchText, ValuesGoInAsUtf8WithTokensExpanded) {
    char token[32] = {};
    ASSERT_EQ(WideToAnsiToken(L"\u65E5", token, sizeof token), kWideTokenLength);
    // U+00E9 is 0xE9 in code page 1252; U+65E5 is E6 97 A5 in UTF-8.
    EXPECT_EQ(Apply("[S]\nA=1\n", {{"A", "\xE9"}, {"B", token}}), "[S]\nB=\xE6\x97\xA5\nA=\xC3\xA9\n");
}

TEST_F(LaunchText, MissingArgumentsLeaveTheText) {
    char* text = nullptr;
    OverrideList* list = nullptr;
    ASSERT_EQ(OverrideList_Create(0, &list), QcoCode::kOk);
    EXPECT_EQ(ApplyOverridesToLaunchText(&text, "S", list), 1u);
    char plain[] = "[S]\n";
    char* pointer = plain;
    EXPECT_EQ(ApplyOverridesToLaunchText(&pointer, nullptr, list), 1u);
    EXPECT_EQ(ApplyOverridesToLaunchText(&pointer, "S", nullptr), 1u);
    EXPECT_EQ(pointer, plain);
    OverrideList_Free(list);
    EXPECT_EQ(LaunchText_EncodeLineBreaks(nullptr), 0u);
}

TEST_F(LaunchText, EncodesLineBreaksByTheTextsSeparator) {
    EXPECT_EQ(Edited("a\nb\n", LaunchText_EncodeLineBreaks), "\"a&#10b&#10\"");
    EXPECT_EQ(Edited("a\r\nb\nc\r\n", LaunchText_EncodeLineBreaks), "\"a&#13&#10b\nc&#13&#10\"");
    EXPECT_EQ(Edited("", LaunchText_EncodeLineBreaks), "\"\"");
}

TEST_F(LaunchText, LauncherPxNamesTheHostProgram) {
    EXPECT_EQ(GetHostExeStem(), "launch_tests");
    const auto rewrite = [](const std::string& text) {
        char* original = QcoMem_StrDup(text.c_str());
        char* edited = original;
        LaunchText_RewriteLauncher(&edited);
        std::string result(edited);
        if (edited != original) QcoMem_Free(edited);
        QcoMem_Free(original);
        return result;
    };
    EXPECT_EQ(rewrite("[S]\nLauncher=px\nA=1\n"), "[S]\nLauncher=qco_launch_tests\nA=1\n");
    EXPECT_EQ(rewrite("[S]\nLauncher=Web\n"), "[S]\nLauncher=Web\n");
    EXPECT_EQ(rewrite("[S]\nLauncher=PX"), "[S]\nLauncher=PX");  // no line end: left as it is
}

// Memory that runs out inside an edit is the edit's failure: nothing is thrown, the caller's pointer and text stay
// as they were, and with memory back the same edit gives the same text.
TEST_F(LaunchText, AnEditThatRunsOutOfMemoryLeavesTheTextAsItWas) {
    OverrideList* list = nullptr;
    ASSERT_EQ(OverrideList_Create(2, &list), QcoCode::kOk);
    EXPECT_EQ(OverrideList_Add(list, "Password", std::string(40, 'p').c_str()), 0u);
    EXPECT_EQ(OverrideList_Add(list, "Added", std::string(40, 'a').c_str()), 0u);
    struct Case {
        const char* name;
        std::function<std::uint32_t(char**)> edit;
        std::uint32_t failed;  // what the edit answers when it cannot finish
    };
    const Case cases[] = {
        {"overrides", [&](char** text) { return ApplyOverridesToLaunchText(text, "S", list); }, QcoCode::kNoMemory},
        {"launcher",
         [](char** text) {
             LaunchText_RewriteLauncher(text);
             return 0u;
         },
         0},
        {"line breaks", [](char** text) { return LaunchText_EncodeLineBreaks(text); }, 0},
    };
    const std::string text = "[S]\nPassword=x\nLauncher=PX\nTitle=" + std::string(300, 't') + "\n";
    for (const Case& c : cases) {
        char* original = QcoMem_StrDup(text.c_str());
        char* edited = original;
        const std::uint32_t done = c.edit(&edited);
        ASSERT_NE(edited, original) << c.name;
        const std::string expected = edited;
        QcoMem_Free(edited);

        bool refused = true;
        for (std::size_t allowed = 0; refused && allowed < 100; ++allowed) {
            edited = original;
            std::uint32_t answer = 0;
            const FailedAllocationRun run =
                RunWithFailingAllocations(allowed, [&](const FailingAllocations&) { answer = c.edit(&edited); });
            refused = run.refused;
            EXPECT_FALSE(run.threw) << c.name << " with " << allowed << " allocations";
            EXPECT_EQ(std::string(original), text) << c.name;
            if (edited == original) {
                EXPECT_TRUE(refused) << c.name;
                EXPECT_EQ(answer, c.failed) << c.name << " with " << allowed << " allocations";
            } else {
                EXPECT_EQ(answer, done) << c.name;
                EXPECT_EQ(std::string(edited), expected) << c.name;
                QcoMem_Free(edited);
            }
        }
        EXPECT_FALSE(refused) << c.name;
        QcoMem_Free(original);
    }
    OverrideList_Free(list);
}

// A text of the client object's heap: the prefix, the secret's clear bytes (when given) and the suffix.
char* HeapText(const std::string& prefix, const MaskedSecret* secret = nullptr, const std::string& suffix = "") {
    const std::size_t secretSize = secret != nullptr ? secret->Size() : 0;
    auto* text = static_cast<char*>(QcoMem_Calloc(prefix.size() + secretSize + suffix.size() + 1));
    std::memcpy(text, prefix.data(), prefix.size());
    if (secret != nullptr) secret->WriteTo(text + prefix.size());
    std::memcpy(text + prefix.size() + secretSize, suffix.data(), suffix.size());
    return text;
}

void WipeAndFree(char* text) {
    if (text == nullptr) return;
    ::SecureZeroMemory(text, std::strlen(text));
    QcoMem_Free(text);
}

// A password replaced in its line, another added to the section, and the text encoded, each step's text wiped
// and freed by the caller as the launch does: no copy of either password stays anywhere in the process.
TEST_F(LaunchText, EditsLeaveNoCopyOfAPassword) {
    const MaskedSecret replaced(30, 1);
    const MaskedSecret added(30, 2);
    for (int round = 0; round < 3; ++round) {
        OverrideList* list = nullptr;
        ASSERT_EQ(OverrideList_Create(4, &list), QcoCode::kOk);
        for (const auto& [name, secret] : {std::pair{"Password", &replaced}, std::pair{"ProxyPassword", &added}}) {
            char* value = HeapText("", secret);
            EXPECT_EQ(OverrideList_Add(list, name, value), 0u);
            WipeAndFree(value);
        }
        EXPECT_EQ(OverrideList_Add(list, "Address", "host.example"), 0u);

        char* text = HeapText(
            "[Encoding]\r\nInputEncoding=ISO8859_1\r\n[QCOServer]\r\nAddress=x\r\nPassword=y\r\n"
            "Title=" +
            std::string(300, 't') + "\r\n");
        char* edited = text;
        ASSERT_EQ(ApplyOverridesToLaunchText(&edited, "QCOServer", list), QcoCode::kOk);
        ASSERT_NE(edited, text);
        WipeAndFree(text);
        text = edited;
        ASSERT_EQ(LaunchText_EncodeLineBreaks(&edited), 1u);
        ASSERT_NE(std::strstr(edited, "ProxyPassword="), nullptr);
        WipeAndFree(text);
        WipeAndFree(edited);
        OverrideList_Free(list);
    }
    for (const bool wide : {false, true}) {
        EXPECT_EQ(replaced.CopiesInMemory(wide), 0u) << (wide ? "UTF-16" : "ANSI");
        EXPECT_EQ(added.CopiesInMemory(wide), 0u) << (wide ? "UTF-16" : "ANSI");
    }
}

}  // namespace
