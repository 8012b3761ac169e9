/*
 * Checks the sentences that stand for status codes and for client error codes. Status codes find
 * their string at a fixed base plus the code, while client error codes are first mapped by range
 * to a string id. In both cases a code without a string gets a general sentence that names its
 * number. The last test follows the text on into the display message, where a client error goes
 * before a status code.
 */
#include <gtest/gtest.h>

#include <string>

#include "QcoFixture.h"
#include "qco/QcoDisplay.h"
#include "qco/ConnectionFile.h"
#include "qco/LaunchEnvironment.h"
#include "qco/QcoErrorText.h"
#include "qco/SessionObjects.h"
#include "qco/StatusTexts.h"
#include "qco/platform/EngineControl.h"
#include "qco/platform/PlatSess.h"

namespace {

std::string StatusText(std::uint32_t code) {
    char text[512] = {};
    return QcoErr_GetErrorText(nullptr, code, text, sizeof text) == QcoCode::kOk ? text : "<none>";
}

class ErrorTexts : public QcoInstanceTest {
protected:
    // The size is what the library is told, while the array stays at 512 bytes, so a caller may
    // pass less to try a short buffer but must not pass more.
    std::string ClientText(std::uint32_t code, std::uint32_t size = 512) {
        char text[512] = {};
        return QcoErr_GetClientErrorText(instance_, code, text, size) == QcoCode::kOk ? text : "<none>";
    }
};

}  // namespace

// The list is kept by hand, so a status code added to QcoCode is not checked until it is entered
// here as well.
TEST_F(QcoLibrary, EveryStatusCodeHasItsOwnSentence) {
    // The codes of the status table by their names, and the session and file codes that reach the host beside them.
    const QcoStatus codes[] = {
        QcoCode::kOk,
        QcoCode::kNoMemory,
        QcoCode::kLockTimeout,
        QcoCode::kGlobalInitFailed,
        QcoCode::kBadArgument,
        QcoCode::kNoInstance,
        QcoCode::kBadSelector,
        QcoCode::kEngineNotReady,
        QcoCode::kBadPropertyId,
        QcoCode::kNullOutput,
        QcoCode::kReadOnlyProperty,
        QcoCode::kNoFileName,
        QcoCode::kMessageNotStored,
        QcoCode::kMessageTooLong,
        QcoCode::kStringMissing,
        QcoCode::kStateNotWritten,
        QcoCode::kReadOnlyState,
        QcoCode::kBufferTooSmall,
        QcoCode::kFolderUnknown,
        QcoCode::kStoreReadFailed,
        QcoCode::kStoreWriteFailed,
        QcoCode::kStoreResetFailed,
        QcoCode::kNoSuchItem,
        QcoCode::kNotFound,
        QcoCode::kRegistryKeyMissing,
        QcoCode::kRegistryValueMissing,
        QcoCode::kTimerListEmpty,
        QcoCode::kTimerIdUnknown,
        QcoCode::kNoTimerWindow,
        QcoCode::kEntryAbsent,
        QcoCode::kNotificationListEmpty,
        QcoCode::kSessionLaunching,
        QcoCode::kNoControlWindow,
        QcoCode::kNoLaunchFile,
        QcoCode::kSessionConnected,
        QcoCode::kNotConnected,
        QcoCode::kEngineLaunchFailed,
        QcoCode::kDisconnectFailed,
        QcoCode::kModuleLoadFailed,
        QcoCode::kModuleUnloadFailed,
        QcoCode::kLogoffFailed,
        QcoCode::kApplicationFailed,
        QcoCode::kSessionInfoFailed,
        QcoCode::kAlreadyLaunched,
        QcoCode::kInitialPropsPending,
        QcoCode::kLoadPending,
        QcoCode::kWindowTooLarge,
        QcoCode::kNotLaunching,
        QcoCode::kKeyAbsent,
        QcoCode::kSdkCallFailed,
        QcoCode::kEngineSessionError,
        QcoCode::kDataExceedsBuffer,
        QcoCode::kEnumerationModuleFailed,
        QcoCode::kScalingPassThrough,
        QcoCode::kScalingAutoResize,
        QcoCode::kGroupOperationTimedOut,
        QcoCode::kNoSuchSession,
        QcoCode::kNoGroupSession,
        QcoCode::kAlreadyCurrent,
        QcoCode::kRefusedByZone,
        QcoCode::kNoEngineSession,
        QcoCode::kNoEngineSessions,
        QcoCode::kLiveMonitoringDenied,
        QcoCode::kEngineLinkFailed,
        QcoCode::kEngineLinkStopFailed,
        QcoCode::kBadArgumentTypeOrLength,
        QcoCode::kSetResolutionFailed,
    };
    // Each code is looked up twice, straight from the resources and through QcoErr_GetErrorText,
    // and both must give the same text. That catches a missing string as well as a wrong mapping.
    for (QcoStatus code : codes) {
        // A code without a string of its own would get the general text that names its number.
        char own[512] = {};
        EXPECT_EQ(LoadResourceString(qco::kStrStatusBase + code, own, sizeof own), QcoCode::kOk) << code;
        const std::string text = StatusText(code);
        EXPECT_EQ(text, own) << code;
        EXPECT_EQ(text.find("which has no description"), std::string::npos) << code;
        // The zone refusal's text is also the format of the refusal box, which puts the page's address in it.
        EXPECT_EQ(text.find('%'), code == 133 ? text.rfind("%s") : std::string::npos) << code;
        EXPECT_GT(text.size(), 10u) << code;
    }
    // Code 144 has no string of its own, so the general sentence is filled in with the number.
    EXPECT_EQ(StatusText(144), "The client object returned status 144, which has no description.");
}

TEST_F(ErrorTexts, ClientErrorCodesMapByRange) {
    // The values sit at the edges of the ranges. 1399 is moved by 22000 to 23399 and 11001 by
    // 20000 to 31001, while 1404 and 1432 are their own string ids. 1100004 becomes 23404, its
    // last digit added to 23400. The next codes, 1433 and 1100005, give 0, which means no string.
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
    // This text has 26 characters and needs 27 bytes with its zero. It fits the 512 bytes of the
    // first call but not the 10 of the second, which has room for nine characters of the resource
    // text.
    QcoDisp_SetEngineErrorText(instance_, "Licence server unreachable");
    EXPECT_EQ(ClientText(1030), "Licence server unreachable");
    EXPECT_EQ(ClientText(1030, 10), "The sessi");  // too long for the buffer: the resource text, cut
}

TEST_F(ErrorTexts, ShowingTheLastErrorPrefersTheClientError) {
    QcoErr_ShowLastError(instance_);
    // The pointer is fetched once and read again after the second QcoErr_ShowLastError, so the
    // message must be overwritten in place in the record and not moved to new storage.
    char* message = nullptr;
    ASSERT_EQ(QcoDisp_GetMessage(instance_, &message), QcoCode::kOk);
    EXPECT_STREQ(message, "The operation completed successfully.");
    // Both error fields are set, so the text shown next tells which of them is preferred.
    QcoInst_SetLastError(instance_, 64);
    QcoInst_SetLastClientError(instance_, 1100005);
    QcoErr_ShowLastError(instance_);
    EXPECT_STREQ(message, "The session engine reported error 1100005.");
}
