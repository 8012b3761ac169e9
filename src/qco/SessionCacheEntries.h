// The control's entries for the session cache, the published session and group ids, the session GUID and the
// headless session: each clears the last client error, hands the work to the platform session object and stores
// its result as the last error (the GUID entry leaves the error fields alone). 11 when the instance has no session
// object or that object no platform object. Called on the control's thread.
#pragma once

#include <cstdint>

#include "qco/QcoInstance.h"

inline constexpr std::uint32_t kSessionGuidBytes = 50;

QcoStatus QcoAttachSession(QcoInstance instance, const char* sessionId);
QcoStatus QcoDetachSession(QcoInstance instance, const char* sessionId);
QcoStatus QcoIsSessionAttached(QcoInstance instance, const char* sessionId, BOOL* answer);
QcoStatus QcoIsSessionDetached(QcoInstance instance, const char* sessionId, BOOL* answer);
QcoStatus QcoIsSessionRunning(QcoInstance instance, const char* sessionId, BOOL* answer);
QcoStatus QcoGetCachedSessionCount(QcoInstance instance, std::uint32_t* count);
QcoStatus QcoSetSessionId(QcoInstance instance, const char* sessionId);
// The group name as the group entries take it (null or empty: the default group); 66 without a connected session.
QcoStatus QcoSetSessionGroupId(QcoInstance instance, const char* group);
// The current session's GUID as ANSI text into a buffer of kSessionGuidBytes bytes; 129 without a current session,
// 16 when no text came back. The error fields are left alone.
QcoStatus QcoGetSessionGUID(QcoInstance instance, char* buffer);
QcoStatus QcoGetHeadlessSession(QcoInstance instance, void** session);
QcoStatus QcoGetHeadlessSecurityFlags(QcoInstance instance, std::uint32_t* flags);
QcoStatus QcoSetHeadlessSecurityFlags(QcoInstance instance, std::uint32_t flags);
