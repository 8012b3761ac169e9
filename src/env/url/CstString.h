// The wide text class of the URL and host helpers: a tokenizer that keeps empty tokens, strict number
// conversions, a narrow copy in the ANSI code page, and two reversible codings for putting any text into URLs
// and names (percent coding of the UTF-8 bytes, and dash coding, which writes '-' where percent coding writes
// '%'). A value type for one thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

// What the text operations raise: the HRESULT says why (E_INVALIDARG for malformed numbers and positions).
class CstStringError : public std::exception {
public:
    explicit CstStringError(HRESULT code) : code_(code) {}
    HRESULT Code() const { return code_; }
    const char* what() const noexcept override { return "text operation failed"; }

private:
    HRESULT code_;
};

// The platform's reference-counted wide string has no equal in this tool chain; the standard one serves.
using CStringW = std::wstring;

class CstString : public CStringW {
public:
    CstString() = default;
    CstString(const std::wstring& text) : std::wstring(text) {}  // NOLINT(google-explicit-constructor)
    CstString(const wchar_t* text) : std::wstring(text != nullptr ? text : L"") {}  // NOLINT
    CstString(const CstString& other) : std::wstring(other) {}
    CstString& operator=(const CstString& other);
    virtual ~CstString() = default;

    // The next token from `position` up to a delimiter; `position` moves past it, or becomes -1 at the end.
    // Raises E_INVALIDARG for a position outside the text.
    CstString Tokenize(const wchar_t* delimiters, std::int32_t& position) const;
    std::int32_t ToLong(int base) const;
    std::int32_t ToBool() const;
    void SetInt(std::int32_t value);
    // A narrow copy in the ANSI code page, kept until the next call or the object's end; null on failure.
    const char* ToAnsi();
    void FillWithSpaces();
    std::wstring UrlEncode() const;
    std::wstring DashEncode() const;
    std::wstring DashDecode() const;
    static bool DecodeDashEscape(const std::wstring& escape, unsigned char& byte);

private:
    std::unique_ptr<char[]> narrow_;
};

bool HexPairToByte(wchar_t high, wchar_t low, unsigned char& byte);
wchar_t HexDigit(unsigned value);
