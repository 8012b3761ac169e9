/*
 * Implements the wide text class: tokens, number conversions, an ANSI copy, and percent and dash
 * coding. Both codings work on UTF-8 bytes, and DashEncode is UrlEncode with the escape sign
 * exchanged. ToAnsi keeps its result in narrow_, which the methods here that change the text
 * reset. Malformed numbers and positions raise CstStringError.
 */
#include "env/url/CstString.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cwchar>
#include <string>

#include "runtime/CodePage.h"
#include "runtime/Format.h"

namespace {

constexpr wchar_t kHexDigits[] = L"0123456789ABCDEF";

// Takes upper-case digits alone, the form HexDigit writes; a lower-case escape such as "-2d" is
// therefore left as plain text by DashDecode.
int HexValue(wchar_t digit) {
    if (digit >= L'0' && digit <= L'9') return digit - L'0';
    if (digit >= L'A' && digit <= L'F') return digit - L'A' + 10;
    return -1;
}

bool IsAsciiAlphanumeric(unsigned char byte) {
    return (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
}

}  // namespace

CstString& CstString::operator=(const CstString& other) {
    if (this != &other) {
        std::wstring::operator=(other);
        // The narrow copy belongs to the old text, so a pointer from an earlier ToAnsi ends here.
        narrow_.reset();
    }
    return *this;
}

CstString CstString::Tokenize(const wchar_t* delimiters, std::int32_t& position) const {
    if (position < 0 || static_cast<std::size_t>(position) > size()) throw CstStringError(E_INVALIDARG);
    // Reached by an empty text or after a final delimiter. "a..b" split at "." gives "a", "" and
    // "b" with positions 2, 3 and -1; "a." gives "a" and "". Passing the -1 back in raises an
    // error.
    if (static_cast<std::size_t>(position) == size()) {
        position = -1;
        return CstString();
    }
    const std::size_t start = static_cast<std::size_t>(position);
    const std::size_t delimiter = find_first_of(delimiters, start);
    if (delimiter == npos) {
        position = -1;
        return CstString(substr(start));
    }
    position = static_cast<std::int32_t>(delimiter + 1);
    return CstString(substr(start, delimiter - start));
}

std::int32_t CstString::ToLong(int base) const {
    const wchar_t* text = c_str();
    wchar_t* end = nullptr;
    // wcstol does not clear errno, and LONG_MAX and LONG_MIN are also valid results, so the range
    // test below needs both the value and a fresh errno.
    errno = 0;
    const long value = std::wcstol(text, &end, base);
    if (end == text) throw CstStringError(E_INVALIDARG);
    if ((value == LONG_MAX || value == LONG_MIN) && errno == ERANGE) throw CstStringError(E_INVALIDARG);
    return static_cast<std::int32_t>(value);
}

std::int32_t CstString::ToBool() const {
    const std::int32_t value = ToLong(10);
    if (value != 0 && value != 1) throw CstStringError(E_INVALIDARG);
    return value;
}

void CstString::SetInt(std::int32_t value) {
    wchar_t text[50];
    FormatBoundedW(text, L"%i", value);
    assign(text);
    narrow_.reset();
}

const char* CstString::ToAnsi() {
    narrow_.reset();
    const int length = static_cast<int>(size());
    // WideCharToMultiByte refuses a length of 0, so empty text skips it. With an explicit length
    // the count has no terminator, hence the extra byte below.
    const int needed = length == 0 ? 0 : ::WideCharToMultiByte(CP_ACP, 0, data(), length, nullptr, 0, nullptr, nullptr);
    if (length != 0 && needed <= 0) return nullptr;
    std::unique_ptr<char[]> copy(new (std::nothrow) char[static_cast<std::size_t>(needed) + 1]);
    if (!copy) return nullptr;
    if (needed != 0 && ::WideCharToMultiByte(CP_ACP, 0, data(), length, copy.get(), needed, nullptr, nullptr) != needed)
        return nullptr;
    copy[static_cast<std::size_t>(needed)] = '\0';
    narrow_ = std::move(copy);
    return narrow_.get();
}

void CstString::FillWithSpaces() {
    assign(size(), L' ');
    narrow_.reset();
}

std::wstring CstString::UrlEncode() const {
    const std::string bytes = Cp_ToMultiByteString(CP_UTF8, *this);
    std::wstring encoded;
    for (unsigned char byte : bytes) {
        // Everything but ASCII letters and digits is escaped, even '-': "a-b" becomes "a%2Db".
        // DashEncode relies on this, as each '-' in its output then starts an escape.
        if (IsAsciiAlphanumeric(byte)) {
            encoded += static_cast<wchar_t>(byte);
        } else {
            encoded += L'%';
            encoded += HexDigit(byte >> 4);
            encoded += HexDigit(byte);
        }
    }
    return encoded;
}

std::wstring CstString::DashEncode() const {
    std::wstring encoded = UrlEncode();
    for (wchar_t& c : encoded)
        if (c == L'%') c = L'-';
    return encoded;
}

// Collects bytes first and converts at the end, because one character may span several escapes:
// "-C3-A9" is a single letter. A '-' without two hex digits after it stays as it is.
std::wstring CstString::DashDecode() const {
    std::string bytes;
    for (std::size_t i = 0; i < size(); ++i) {
        const wchar_t c = (*this)[i];
        unsigned char byte = 0;
        if (c == L'-' && DecodeDashEscape(substr(i, 3), byte)) {
            bytes += static_cast<char>(byte);
            // Skips the two digits; the loop's own step passes the '-'.
            i += 2;
        } else {
            bytes += static_cast<char>(c & 0xFF);
        }
    }
    return Cp_ToWideString(CP_UTF8, bytes);
}

bool CstString::DecodeDashEscape(const std::wstring& escape, unsigned char& byte) {
    if (escape.size() != 3 || escape[0] != L'-') return false;
    return HexPairToByte(escape[1], escape[2], byte);
}

bool HexPairToByte(wchar_t high, wchar_t low, unsigned char& byte) {
    const int first = HexValue(high);
    const int second = HexValue(low);
    if (first < 0 || second < 0) return false;
    byte = static_cast<unsigned char>(first * 16 + second);
    return true;
}

wchar_t HexDigit(unsigned value) { return kHexDigits[value & 0xF]; }
