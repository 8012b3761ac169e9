/*
 * Turns launch parameter text into typed values and decides from the key's name whether a value is
 * secret. QelFileParam_FromString tries the boolean and the number reading one after the other, so
 * one text can carry several flags, and for a secret key it also puts a copy into the protected
 * store. The two parsers share the helpers below with it and write their output only on success.
 */
#include "qco/platform/QelFileParam.h"

#include <windows.h>

#include <cstring>
#include <cwchar>
#include <iterator>
#include <cwctype>
#include <new>
#include <string>

#include "runtime/SecMem.h"

namespace {

// Compared as whole names, so "Address" is secret but "AddressList" is not; only kSecretPrefix
// matches by the beginning of a key.
constexpr const wchar_t* kSecretKeys[] = {
    L"Password", L"ClearPassword", L"ProxyPassword", L"AltProxyPassword", L"AUTHPassword", L"QELSOCKSrfc1929Password",
    L"Address",  L"LogonTicket",   L"Domain",
};
constexpr wchar_t kSecretPrefix[] = L"QVDAuthInfo";
constexpr std::size_t kSecretPrefixLength = 11;
static_assert(std::size(kSecretPrefix) - 1 == kSecretPrefixLength);

struct BoolText {
    const wchar_t* text;
    std::uint32_t value;
};
constexpr BoolText kBoolTexts[] = {{L"True", 1}, {L"Yes", 1}, {L"On", 1}, {L"False", 0}, {L"No", 0}, {L"Off", 0}};

bool BoolFromText(const wchar_t* text, std::uint32_t* value) {
    for (const BoolText& entry : kBoolTexts) {
        if (::_wcsicmp(text, entry.text) == 0) {
            *value = entry.value;
            return true;
        }
    }
    return false;
}

int DigitValue(wchar_t c, std::uint32_t base) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (base == 16 && c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (base == 16 && c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

}  // namespace

bool QelFileParam_IsSecretKeyW(const wchar_t* key) {
    if (key == nullptr) return false;
    for (const wchar_t* secret : kSecretKeys) {
        if (::_wcsicmp(key, secret) == 0) return true;
    }
    return ::_wcsnicmp(key, kSecretPrefix, kSecretPrefixLength) == 0;
}

bool QelFileParam_IsSecretKey(const char* key) {
    if (key == nullptr) return false;
    // The whole key decides, however long it is. A key that cannot be read counts as secret, so that its value
    // stays out of every trace.
    const int length = ::MultiByteToWideChar(CP_ACP, 0, key, -1, nullptr, 0);
    if (length <= 0) return true;
    try {
        std::wstring wide(static_cast<std::size_t>(length), L'\0');
        if (::MultiByteToWideChar(CP_ACP, 0, key, -1, wide.data(), length) != length) return true;
        return QelFileParam_IsSecretKeyW(wide.c_str());
    } catch (const std::bad_alloc&) {
        // Running out of memory is answered like an unreadable key: secret, with no exception
        // leaving the function.
        return true;
    }
}

QcoStatus QelFileParam_ParseNumber(const wchar_t* text, std::uint32_t* value) {
    if (text == nullptr || value == nullptr) return QcoCode::kNotANumber;
    std::uint32_t base = 10;
    if (text[0] == L'0' && (text[1] == L'x' || text[1] == L'X')) {
        base = 16;
        text += 2;
    }
    // Checked in 64 bits, so that every value past 32 bits is an overflow, not only those that wrap below.
    std::uint64_t result = 0;
    for (; *text != L'\0'; ++text) {
        const int digit = DigitValue(*text, base);
        if (digit < 0) return QcoCode::kNotANumber;
        result = result * base + static_cast<std::uint32_t>(digit);
        // Tested after each digit, so the result is at most 4294967295 before the next step and
        // the 64-bit product cannot wrap. "4294967295" passes; "4294967296" fails on its last
        // digit.
        if (result > UINT32_MAX) return QcoCode::kNotANumber;
    }
    *value = static_cast<std::uint32_t>(result);
    return QcoCode::kOk;
}

QcoStatus QelFileParam_ParseBool(const wchar_t* text, std::uint32_t* value) {
    if (text == nullptr || value == nullptr) return QcoCode::kNotABoolean;
    if (BoolFromText(text, value)) return QcoCode::kOk;
    std::uint32_t number = 0;
    // Takes the number in either base: "0x1" gives 1, while "2" is a valid number but no boolean.
    if (QelFileParam_ParseNumber(text, &number) != QcoCode::kOk || number > 1) return QcoCode::kNotABoolean;
    *value = number;
    return QcoCode::kOk;
}

QcoStatus QelFileParam_FromString(const wchar_t* text, const wchar_t* key, QelFileParam* out) {
    if (out == nullptr) return QcoCode::kOk;
    *out = QelFileParam{kParamText, text, 0, 0, nullptr};
    // A null text leaves kParamText as the only flag, whatever the key is.
    if (text == nullptr) return QcoCode::kOk;

    std::uint32_t number = 0;
    const bool isNumber = QelFileParam_ParseNumber(text, &number) == QcoCode::kOk;
    // The readings add up: "1" ends with text, boolean and number (1 + 2 + 4 = 7), "Yes" with text
    // and boolean (3), and "25" with text and number (5).
    if (BoolFromText(text, &out->boolean)) {
        out->flags |= kParamBool;
    } else if (isNumber && number < 2) {
        out->boolean = number;
        out->flags |= kParamBool;
    }
    if (isNumber) {
        out->number = number;
        out->flags |= kParamNumber;
    }
    if (key == nullptr || !QelFileParam_IsSecretKeyW(key)) return QcoCode::kOk;

    // The store wipes what it copies from, so it gets a scratch copy and the caller's text stays.
    const std::size_t bytes = (std::wcslen(text) + 1) * sizeof(wchar_t);
    void* scratch = SecMem_Alloc(static_cast<std::uint32_t>(bytes), kSecMemModeProtectMemory);
    if (scratch != nullptr) {
        std::memcpy(scratch, text, bytes);
        // The scratch copy is freed here only when no blob came back; after a successful lock this
        // function does not touch it again.
        out->blob = SecMem_Lock(scratch);
        if (out->blob == nullptr) SecMem_Free(scratch);
    }
    // Set even when no blob could be made, so a failed protection never turns the value back into
    // plain text for readers of the flags. A secret "1" ends with 2 + 4 + 8 = 14.
    out->flags = (out->flags | kParamSecret) & ~kParamText;
    return QcoCode::kOk;
}

QcoStatus QelFileParam_FromProtected(const ProtectedBlob* blob, const void* /*unused*/, QelFileParam* out) {
    if (out == nullptr) return QcoCode::kOk;
    *out = QelFileParam{kParamSecret, nullptr, 0, 0, blob != nullptr ? SecMem_Adopt(blob) : nullptr};
    return QcoCode::kOk;
}
