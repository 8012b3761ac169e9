// Status codes of the procedural layers, by name. A status is a u32; 0 is success.
// Each family keeps the numbers its callers and stored images rely on, so none may be renumbered.
#pragma once

#include <cstdint>

using QcoStatus = std::uint32_t;

// Client-object library codes, shared by the client object, the launch and the window code.
namespace QcoCode {
inline constexpr QcoStatus kOk = 0;
inline constexpr QcoStatus kNoMemory = 2;
inline constexpr QcoStatus kGlobalInitFailed = 5;
inline constexpr QcoStatus kBadArgument = 10;
inline constexpr QcoStatus kNoInstance = 11;
inline constexpr QcoStatus kEngineNotReady = 13;
inline constexpr QcoStatus kNullOutput = 16;
inline constexpr QcoStatus kReadOnlyProperty = 19;
inline constexpr QcoStatus kTempFolderFailed = 21;
inline constexpr QcoStatus kFileCreateFailed = 22;
inline constexpr QcoStatus kFileOpenFailed = 23;
inline constexpr QcoStatus kFileDeleteFailed = 24;
inline constexpr QcoStatus kFileWriteFailed = 25;
inline constexpr QcoStatus kFileReadFailed = 26;
inline constexpr QcoStatus kFileSeekFailed = 28;
inline constexpr QcoStatus kSystemDriveFailed = 29;
inline constexpr QcoStatus kFileCopyFailed = 30;
inline constexpr QcoStatus kBufferTooSmall = 41;
inline constexpr QcoStatus kBufferTooSmallAlt = 42;
inline constexpr QcoStatus kNotFound = 49;
inline constexpr QcoStatus kNotificationListEmpty = 59;
inline constexpr QcoStatus kNotConnected = 66;
inline constexpr QcoStatus kEngineLaunchFailed = 70;
inline constexpr QcoStatus kModuleLoadFailed = 73;
inline constexpr QcoStatus kModuleUnloadFailed = 74;
inline constexpr QcoStatus kApplicationFailed = 81;
inline constexpr QcoStatus kEnumerationModuleFailed = 99;
inline constexpr QcoStatus kRefusedByZone = 133;
inline constexpr QcoStatus kEngineLinkFailed = 138;
inline constexpr QcoStatus kBadArgumentTypeOrLength = 141;
}  // namespace QcoCode

// Codes of the service registry.
namespace ModRegCode {
inline constexpr QcoStatus kOk = 0;
inline constexpr QcoStatus kNoMemory = 2;
inline constexpr QcoStatus kBadArgument = 3;
inline constexpr QcoStatus kNotFound = 4;
}  // namespace ModRegCode

// Codes of the loggers.
namespace LogCode {
inline constexpr QcoStatus kOk = 0;
inline constexpr QcoStatus kOpenFailed = 1020;
}  // namespace LogCode

// Further client-object codes: the core's state, property, message and timer answers.
namespace QcoCode {
inline constexpr QcoStatus kLockTimeout = 4;
inline constexpr QcoStatus kBadSelector = 12;
inline constexpr QcoStatus kBadPropertyId = 15;
inline constexpr QcoStatus kMessageNotStored = 35;
inline constexpr QcoStatus kMessageTooLong = 36;
inline constexpr QcoStatus kStringMissing = 37;
inline constexpr QcoStatus kStateNotWritten = 38;
inline constexpr QcoStatus kReadOnlyState = 40;
inline constexpr QcoStatus kFolderUnknown = 42;
inline constexpr QcoStatus kStoreReadFailed = 43;
inline constexpr QcoStatus kStoreWriteFailed = 44;
inline constexpr QcoStatus kStoreResetFailed = 46;
inline constexpr QcoStatus kNoSuchItem = 48;
inline constexpr QcoStatus kRegistryKeyMissing = 50;
inline constexpr QcoStatus kRegistryValueMissing = 51;
inline constexpr QcoStatus kTimerListEmpty = 52;
inline constexpr QcoStatus kTimerIdUnknown = 53;
inline constexpr QcoStatus kNoTimerWindow = 54;
inline constexpr QcoStatus kEntryAbsent = 56;
inline constexpr QcoStatus kSessionLaunching = 62;
inline constexpr QcoStatus kNoControlWindow = 63;
inline constexpr QcoStatus kNoLaunchFile = 64;
inline constexpr QcoStatus kSessionConnected = 65;
inline constexpr QcoStatus kAlreadyLaunched = 84;
inline constexpr QcoStatus kInitialPropsPending = 85;
inline constexpr QcoStatus kLoadPending = 86;
inline constexpr QcoStatus kWindowTooLarge = 87;
inline constexpr QcoStatus kNotLaunching = 88;
inline constexpr QcoStatus kKeyAbsent = 94;
inline constexpr QcoStatus kSdkCallFailed = 96;
inline constexpr QcoStatus kEngineSessionError = 97;
inline constexpr QcoStatus kDataExceedsBuffer = 98;
inline constexpr QcoStatus kScalingPassThrough = 124;
inline constexpr QcoStatus kScalingAutoResize = 125;
inline constexpr QcoStatus kNoSuchSession = 129;
inline constexpr QcoStatus kNoEngineSession = 135;
inline constexpr QcoStatus kLiveMonitoringDenied = 137;
inline constexpr QcoStatus kEngineLinkStopFailed = 139;
}  // namespace QcoCode

// Launch codes: override lists, launch parameters and launch files.
namespace QcoCode {
inline constexpr QcoStatus kOverridePresent = 93;
inline constexpr QcoStatus kNotABoolean = 2304;
inline constexpr QcoStatus kNotANumber = 2305;
}  // namespace QcoCode

// Codes of the COM control: its own argument and result answers beside the client object's.
namespace QcoCode {
inline constexpr QcoStatus kBadPropertyName = 142;
inline constexpr QcoStatus kNoResultString = 20002;
}  // namespace QcoCode

// Session cache and enumerations: the client object's answers for cached sessions, engine-data items and name
// lists.
namespace QcoCode {
inline constexpr QcoStatus kNoSessionToReattach = 1;  // the engine has no session at all
inline constexpr QcoStatus kBadSessionIdText = 7;
inline constexpr QcoStatus kCacheTimeoutZero = 8;
inline constexpr QcoStatus kCacheLimitZero = 9;
inline constexpr QcoStatus kNoOutputMode = 18;
inline constexpr QcoStatus kPropertyMissing = 43;
inline constexpr QcoStatus kPlugInWindowRefused = 117;
inline constexpr QcoStatus kCacheFeatureDisabled = 119;
inline constexpr QcoStatus kSdkReadFailed = 121;
inline constexpr QcoStatus kSdkWriteFailed = 122;
inline constexpr QcoStatus kHeadlessFailed = 126;
inline constexpr QcoStatus kNoEngineSessions = 136;
}  // namespace QcoCode
