// Owned ANSI copies of the texts that the control hands to the client object. Many of them are secrets, so a copy
// is overwritten with zeros before it is freed, on every reassignment and at destruction. A failed allocation or
// conversion throws the int kSecureStringFailure; COM methods run their bodies through GuardSecureStrings, which
// answers E_OUTOFMEMORY for it, so that nothing thrown leaves a method.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <cstdint>

inline constexpr int kSecureStringFailure = 1;

class CSecureAnsiString {
public:
    CSecureAnsiString() = default;
    explicit CSecureAnsiString(const BSTR* source);
    explicit CSecureAnsiString(const char* source);
    explicit CSecureAnsiString(const wchar_t* source);
    CSecureAnsiString(const CSecureAnsiString& other);
    ~CSecureAnsiString();

    const char* operator=(const BSTR* source);
    const char* operator=(const char* source);
    const char* operator=(const wchar_t* source);
    CSecureAnsiString& operator=(const CSecureAnsiString& other);

    // The text; null before the first assignment and after a null source.
    const char* Text() const { return text_; }
    operator const char*() const { return text_; }
    std::uint32_t Length() const { return length_; }
    bool IsNull() const { return isNull_ != 0; }

    const char* AssignNarrow(const char* source, std::uint32_t length);
    const char* AssignWide(const wchar_t* source, std::uint32_t length);

private:
    void Wipe();

    char* text_ = nullptr;
    std::uint32_t length_ = 0;
    std::uint32_t isNull_ = 0;
};

// Runs `body` (returning an HRESULT) and answers E_OUTOFMEMORY when a secure string could not be made.
template <typename Body>
HRESULT GuardSecureStrings(Body&& body) noexcept {
    try {
        return body();
    } catch (int) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}
