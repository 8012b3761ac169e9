#include "controls/qelclobj/activex/SecureString.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

constexpr std::uint32_t kLongestText = 0x7FFFFFFF;
constexpr std::uint32_t kInvalidLength = 0xFFFFFFFF;

std::uint32_t BoundedLength(const char* text) {
    return text != nullptr ? static_cast<std::uint32_t>(strnlen(text, kLongestText)) : 0;
}

std::uint32_t BoundedLength(const wchar_t* text) {
    return text != nullptr ? static_cast<std::uint32_t>(wcsnlen(text, kLongestText)) : 0;
}

[[noreturn]] void Fail() { throw kSecureStringFailure; }

}  // namespace

CSecureAnsiString::CSecureAnsiString(const BSTR* source) { *this = source; }
CSecureAnsiString::CSecureAnsiString(const char* source) { *this = source; }
CSecureAnsiString::CSecureAnsiString(const wchar_t* source) { *this = source; }

CSecureAnsiString::CSecureAnsiString(const CSecureAnsiString& other) { *this = other; }

CSecureAnsiString::~CSecureAnsiString() { Wipe(); }

const char* CSecureAnsiString::operator=(const BSTR* source) {
    const wchar_t* text = source != nullptr ? *source : nullptr;
    return AssignWide(text, BoundedLength(text));
}

const char* CSecureAnsiString::operator=(const char* source) { return AssignNarrow(source, BoundedLength(source)); }

const char* CSecureAnsiString::operator=(const wchar_t* source) { return AssignWide(source, BoundedLength(source)); }

CSecureAnsiString& CSecureAnsiString::operator=(const CSecureAnsiString& other) {
    if (this == &other) return *this;
    AssignNarrow(other.text_, other.length_);
    isNull_ = other.isNull_;
    return *this;
}

void CSecureAnsiString::Wipe() {
    if (text_ == nullptr) return;
    volatile char* bytes = text_;
    for (std::uint32_t i = 0; i < length_; ++i) bytes[i] = 0;
    std::free(text_);
    text_ = nullptr;
    length_ = 0;
}

const char* CSecureAnsiString::AssignNarrow(const char* source, std::uint32_t length) {
    isNull_ = source == nullptr ? 1 : 0;
    if (length == kInvalidLength) Fail();
    Wipe();
    if (source == nullptr) return text_;
    // A truncating copy: it stops at the source's terminator, and the rest of the block stays zero.
    auto* block = static_cast<char*>(std::calloc(static_cast<size_t>(length) + 1, 1));
    if (block == nullptr) Fail();
    std::memcpy(block, source, strnlen(source, length));
    text_ = block;
    length_ = length;
    return text_;
}

const char* CSecureAnsiString::AssignWide(const wchar_t* source, std::uint32_t length) {
    isNull_ = source == nullptr ? 1 : 0;
    if (length == kInvalidLength) Fail();
    Wipe();
    if (source == nullptr) return text_;
    if (length == 0) {
        text_ = static_cast<char*>(std::calloc(1, 1));
        if (text_ == nullptr) Fail();
        return text_;
    }
    const int needed =
        ::WideCharToMultiByte(CP_THREAD_ACP, 0, source, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    if (needed <= 0) Fail();
    auto* block = static_cast<char*>(std::calloc(static_cast<size_t>(needed) + 1, 1));
    if (block == nullptr) Fail();
    if (::WideCharToMultiByte(CP_THREAD_ACP, 0, source, static_cast<int>(length), block, needed, nullptr, nullptr) <=
        0) {
        std::free(block);
        Fail();
    }
    text_ = block;
    length_ = static_cast<std::uint32_t>(needed);
    return text_;
}
