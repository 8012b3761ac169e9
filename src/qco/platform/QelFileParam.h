// Typed launch parameter values: the launch-file library hands values back as UTF-16 text, and a launch needs them
// as text, boolean, number or secret. Secret values live only in the protected memory store; their keys are one
// list for the whole launch code (the launch-file writer and the launch's debug output use it too).
// Any thread may call; no shared state beyond the protected memory store.
#pragma once

#include <cstdint>

#include "runtime/Status.h"

struct ProtectedBlob;

inline constexpr std::uint32_t kParamText = 1;
inline constexpr std::uint32_t kParamBool = 2;
inline constexpr std::uint32_t kParamNumber = 4;
inline constexpr std::uint32_t kParamSecret = 8;

struct QelFileParam {
    std::uint32_t flags;
    const wchar_t* text;  // the text the value was made from; not owned
    std::uint32_t number;
    std::uint32_t boolean;
    ProtectedBlob* blob;  // with kParamSecret
};

// True for the keys whose values are secret (case ignored), whatever their length. The ANSI form also answers true
// for a key it cannot convert.
bool QelFileParam_IsSecretKey(const char* key);
bool QelFileParam_IsSecretKeyW(const wchar_t* key);

// Always 0; a failed protection leaves the secret without a blob.
QcoStatus QelFileParam_FromString(const wchar_t* text, const wchar_t* key, QelFileParam* out);
QcoStatus QelFileParam_FromProtected(const ProtectedBlob* blob, const void* unused, QelFileParam* out);
// 0; 2304 when the text is neither a boolean text nor the number 0 or 1.
QcoStatus QelFileParam_ParseBool(const wchar_t* text, std::uint32_t* value);
// 0; 2305 on a character that is no digit or on overflow. "0x" leads a hexadecimal number.
QcoStatus QelFileParam_ParseNumber(const wchar_t* text, std::uint32_t* value);
