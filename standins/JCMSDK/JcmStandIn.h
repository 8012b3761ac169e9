// What the stand-in SDK offers beyond the contract, for tests: scripting the next launches and failures of this
// process's calls, raising engine reports, and reading back what an engine received.
//
// Scripts and failures belong to the calling process's SDK instance; raised reports travel through the engine like
// its own, so they reach the session's owner in order with the rest.
#pragma once

#include "imports/JCMSDK.h"

// The reports that an engine makes at each launch, in order, as lines of a script (see JcmStandIn_Raise for the
// line forms). The default for a launch is "state 6", "private 0", "state 7", "state 8"; a lease launch reports
// "lease 0" before them. An empty script (not null) makes a launch that reports nothing; null restores the default.
JCMSDK_API std::uint32_t JcmStandIn_SetLaunchScript(const char* script);

// Makes every later call of the named SDK function in this process answer result without doing anything; result 0
// clears it. The function name is the exported one, e.g. "JCMLaunchApplication_v2".
JCMSDK_API std::uint32_t JcmStandIn_SetFailure(const char* function, std::uint32_t result);

// Has the engine of a session report one line:
//   "state N"                     the state callback
//   "private N"                   the private-event callback
//   "error CODE KIND TEXT"        the error callback
//   "channel NAME KIND"           the channel callback
//   "sharing LAUNCHED SERVING KIND" the sharing callback
//   "lease STATUS"                the lease callback, with the session's lease launch id
//   "die"                         the engine process ends at once, reporting nothing
JCMSDK_API std::uint32_t JcmStandIn_Raise(std::uint32_t sessionId, const char* line);

// What the engine of a session recorded, as lines of text ended by line breaks, into the caller's buffer (always
// terminated; kBufferTooSmall when it does not fit):
//   "pairs"     the launch pairs, "name=value" each
//   "messages"  the posted messages, "message wParam lParam flag" in hexadecimal
//   "text"      the launch text it read
//   "window"    "parent visible x y width height" of its window, parent in hexadecimal
//   "scaling"   "enabled percent width height"
//   "apps"      the published applications launched, "name parameters"
//   "snapshot"  "held" while it holds a snapshot section, else "none"
JCMSDK_API std::uint32_t JcmStandIn_Query(std::uint32_t sessionId, const char* what, char* buffer, std::uint32_t size);
