// The launch from a connection lease: the lease JSON's top-level members become the launch pairs, in the order of
// the text, followed by the control's own session id, transaction id and window.
//
// Runs on the host's apartment thread under the connect mutex; the SDK call runs inside the launch lock, so that
// the lease callback finds the pending launch.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "imports/JCMSDK.h"
#include "qco/QcoRecords.h"
#include "runtime/Status.h"

// The lease pairs the SDK is given at most; the control appends up to three of its own.
inline constexpr std::uint32_t kLeasePairCapacity = 20;

// Launches from the lease text; the status is also the last error. 11 without instance.
QcoStatus WinIpc_ConnectViaLease(QcoInstance instance, const char* leaseJson);
// 10 without instance or text, 10 for a text that is not a JSON object of string members, 41 for more than 20
// members, 70 when the SDK refuses.
QcoStatus LaunchViaLease(QcoInstance instance, const char* leaseJson);

// Copies the members into pairs[*count...] (QcoMem texts): 0; 41 when they do not fit (those copied stay counted);
// 10 when the text is refused.
QcoStatus QcoJson_GetNameValuePairs(std::uint32_t* count, JcmNameValuePair* pairs, std::uint32_t capacity,
                                    const char* leaseJson);
// The top-level members as (key, text) in the order of the text; throws the JSON reader's exception for a text that
// is not an object of string members.
std::vector<std::pair<std::string, std::string>> jsonGetProps(const char* leaseJson);
