#include "runtime/CodePage.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>

#include "runtime/Owners.h"

namespace {

// Short texts (names, settings) are converted on the stack.
constexpr int kStackUnits = 260;
constexpr UINT kCodePageGb18030 = 54936;

// A heap array that may hold a secret: wiped before it is freed. Empty when memory is short.
template <typename T>
class ScratchArray {
public:
    explicit ScratchArray(std::size_t count) : data_(new (std::nothrow) T[count]), count_(data_ ? count : 0) {}
    ~ScratchArray() {
        WipeMemory(data_, count_ * sizeof(T));
        delete[] data_;
    }
    ScratchArray(const ScratchArray&) = delete;
    ScratchArray& operator=(const ScratchArray&) = delete;

    T* Get() const { return data_; }
    explicit operator bool() const { return data_ != nullptr; }

private:
    T* data_;
    std::size_t count_;
};

// The code pages whose converters refuse every flag: the stateful ISO-2022 and EBCDIC-like families, the GB18030
// pair, ISCII and the UTF encodings.
bool RefusesFlags(UINT codePage) {
    switch (codePage) {
        case 42:
        case 50220:
        case 50221:
        case 50222:
        case 50225:
        case 50227:
        case 50229:
        case 52936:
        case kCodePageGb18030:
        case 65000:
        case 65001: return true;
        default: return codePage >= 57002 && codePage <= 57011;
    }
}

UINT ResolveCodePage(UINT codePage) {
    if (codePage == CP_ACP) return ::GetACP();
    if (codePage == CP_OEMCP) return ::GetOEMCP();
    return codePage;
}

bool IsHighSurrogate(wchar_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

bool IsDoubleByteCodePage(UINT codePage) {
    return codePage == 932 || codePage == 936 || codePage == 949 || codePage == 950 || codePage == 1361;
}

// Length of the start of `text` that ends on a character boundary, for each family of code page.
std::size_t WholeDoubleByteLength(UINT codePage, const unsigned char* text, std::size_t length) {
    std::size_t i = 0;
    while (i < length) {
        if (!::IsDBCSLeadByteEx(codePage, text[i])) {
            ++i;
            continue;
        }
        if (i + 1 >= length) return i;
        i += 2;
    }
    return length;
}

std::size_t WholeGb18030Length(const unsigned char* text, std::size_t length) {
    std::size_t i = 0;
    while (i < length) {
        if (text[i] < 0x81 || text[i] > 0xFE) {
            ++i;
            continue;
        }
        const bool fourBytes = i + 1 < length && text[i + 1] >= 0x30 && text[i + 1] <= 0x39;
        const std::size_t sequence = fourBytes ? 4 : 2;
        if (i + sequence > length) return i;
        i += sequence;
    }
    return length;
}

std::size_t Utf8SequenceLength(unsigned char lead) {
    if (lead >= 0xC0 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF7) return 4;
    if (lead >= 0xF8 && lead <= 0xFB) return 5;
    if (lead >= 0xFC && lead <= 0xFD) return 6;
    return 1;
}

std::size_t WholeUtf8Length(const unsigned char* text, std::size_t length) {
    if (length == 0) return 0;
    std::size_t start = length - 1;
    while (start > 0 && (text[start] & 0xC0) == 0x80) --start;
    return start + Utf8SequenceLength(text[start]) > length ? start : length;
}

// The text of a full wide buffer: the terminated length within `size` units, or `size` when there is none.
int TextLength(const wchar_t* buffer, int size) { return static_cast<int>(::wcsnlen(buffer, size)); }
int TextLength(const char* buffer, int size) { return static_cast<int>(::strnlen(buffer, size)); }

// Converts into a scratch array and keeps as much of the result as fits, cut to whole characters.
void ConvertCutToWide(UINT codePage, DWORD flags, const char* text, int length, wchar_t* buffer, int size) {
    const int needed = ::MultiByteToWideChar(codePage, flags, text, length, nullptr, 0);
    const ScratchArray<wchar_t> whole(needed > 0 ? needed : 1);
    if (needed <= 0 || !whole || ::MultiByteToWideChar(codePage, flags, text, length, whole.Get(), needed) != needed) {
        buffer[0] = L'\0';
        return;
    }
    std::wmemcpy(buffer, whole.Get(), size);
    Cp_TerminateWide(buffer, size);
}

void ConvertCutToMultiByte(UINT codePage, DWORD flags, const wchar_t* text, int length, char* buffer, int size) {
    const int needed = ::WideCharToMultiByte(codePage, flags, text, length, nullptr, 0, nullptr, nullptr);
    const ScratchArray<char> whole(needed > 0 ? needed : 1);
    if (needed <= 0 || !whole ||
        ::WideCharToMultiByte(codePage, flags, text, length, whole.Get(), needed, nullptr, nullptr) != needed) {
        buffer[0] = '\0';
        return;
    }
    std::memcpy(buffer, whole.Get(), size);
    Cp_TerminateMultiByte(codePage, buffer, size);
}

// The UTF-16 stage of the conversions between two 8-bit encodings: the text on the stack when it is short, else
// on the heap; cut at the stack's size when the heap has no room.
template <typename Output>
int ThroughWide(UINT fromCodePage, const char* text, int length, Output&& output) {
    const DWORD flags = Cp_MultiByteFlags(fromCodePage);
    const int units = ::MultiByteToWideChar(fromCodePage, flags, text, length, nullptr, 0);
    if (units <= 0) return output(L"", 0);

    wchar_t stack[kStackUnits];
    int result = 0;
    if (units <= kStackUnits) {
        ::MultiByteToWideChar(fromCodePage, flags, text, length, stack, kStackUnits);
        result = output(stack, units);
    } else if (const ScratchArray<wchar_t> heap(units); heap) {
        ::MultiByteToWideChar(fromCodePage, flags, text, length, heap.Get(), units);
        result = output(heap.Get(), units);
    } else {
        Cp_MultiByteToWide(fromCodePage, text, length, stack, kStackUnits);
        result = output(stack, -1);
    }
    WipeMemory(stack, sizeof(stack));
    return result;
}

}  // namespace

DWORD Cp_MultiByteFlags(UINT codePage) { return RefusesFlags(ResolveCodePage(codePage)) ? 0 : MB_PRECOMPOSED; }

DWORD Cp_WideCharFlags(UINT codePage) { return RefusesFlags(ResolveCodePage(codePage)) ? 0 : WC_NO_BEST_FIT_CHARS; }

int Cp_MultiByteToWide(UINT codePage, const char* text, int length, wchar_t* buffer, int size) {
    const DWORD flags = Cp_MultiByteFlags(codePage);
    if (buffer == nullptr || size <= 0) return ::MultiByteToWideChar(codePage, flags, text, length, nullptr, 0);

    const int count = ::MultiByteToWideChar(codePage, flags, text, length, buffer, size);
    if (count > 0) {
        if (buffer[count - 1] != L'\0') {
            if (count < size) {
                buffer[count] = L'\0';
            } else {
                Cp_TerminateWide(buffer, size);
            }
        }
        return count;
    }
    if (::GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
        ConvertCutToWide(codePage, flags, text, length, buffer, size);
    } else {
        buffer[0] = L'\0';
    }
    return 0;
}

int Cp_WideToMultiByte(UINT codePage, const wchar_t* text, int length, char* buffer, int size) {
    const DWORD flags = Cp_WideCharFlags(codePage);
    if (buffer == nullptr || size <= 0) {
        return ::WideCharToMultiByte(codePage, flags, text, length, nullptr, 0, nullptr, nullptr);
    }

    const int count = ::WideCharToMultiByte(codePage, flags, text, length, buffer, size, nullptr, nullptr);
    if (count > 0) {
        if (buffer[count - 1] != '\0' && count < size) buffer[count] = '\0';
        return count;
    }
    if (::GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
        ConvertCutToMultiByte(codePage, flags, text, length, buffer, size);
    } else {
        buffer[0] = '\0';
    }
    return 0;
}

int Cp_ToUtf8(UINT codePage, const char* text, int length, char* buffer, int size) {
    return ThroughWide(codePage, text, length, [&](const wchar_t* wide, int units) {
        if (units == 0) {
            if (buffer != nullptr && size > 0) buffer[0] = '\0';
            return 0;
        }
        return Cp_WideToMultiByte(CP_UTF8, wide, units, buffer, size);
    });
}

int Cp_Utf8ToCodePage(UINT codePage, const char* text, int length, char* buffer, int size) {
    return ThroughWide(CP_UTF8, text, length, [&](const wchar_t* wide, int units) {
        if (units == 0) {
            if (buffer != nullptr && size > 0) buffer[0] = '\0';
            return 0;
        }
        return Cp_WideToMultiByte(codePage, wide, units, buffer, size);
    });
}

namespace {

// The shared frame of the appending forms: where the current text ends, or -1 when the buffer is full (it is then
// cut safely).
template <typename Char, typename Cut>
int AppendOffset(Char* buffer, int size, Cut&& cut) {
    const int used = TextLength(buffer, size);
    if (used < size) return used;
    cut();
    return -1;
}

}  // namespace

int Cp_AppendMultiByteToWide(UINT codePage, const char* text, int length, wchar_t* buffer, int size) {
    if (buffer == nullptr || size <= 0) return Cp_MultiByteToWide(codePage, text, length, nullptr, 0);
    const int used = AppendOffset(buffer, size, [&] { Cp_TerminateWide(buffer, size); });
    return used < 0 ? 0 : Cp_MultiByteToWide(codePage, text, length, buffer + used, size - used);
}

int Cp_AppendWideToMultiByte(UINT codePage, const wchar_t* text, int length, char* buffer, int size) {
    if (buffer == nullptr || size <= 0) return Cp_WideToMultiByte(codePage, text, length, nullptr, 0);
    const int used = AppendOffset(buffer, size, [&] { Cp_TerminateMultiByte(codePage, buffer, size); });
    return used < 0 ? 0 : Cp_WideToMultiByte(codePage, text, length, buffer + used, size - used);
}

int Cp_AppendToUtf8(UINT codePage, const char* text, int length, char* buffer, int size) {
    if (buffer == nullptr || size <= 0) return Cp_ToUtf8(codePage, text, length, nullptr, 0);
    const int used = AppendOffset(buffer, size, [&] { Cp_TerminateMultiByte(CP_UTF8, buffer, size); });
    return used < 0 ? 0 : Cp_ToUtf8(codePage, text, length, buffer + used, size - used);
}

int Cp_AppendUtf8ToCodePage(UINT codePage, const char* text, int length, char* buffer, int size) {
    if (buffer == nullptr || size <= 0) return Cp_Utf8ToCodePage(codePage, text, length, nullptr, 0);
    const int used = AppendOffset(buffer, size, [&] { Cp_TerminateMultiByte(codePage, buffer, size); });
    return used < 0 ? 0 : Cp_Utf8ToCodePage(codePage, text, length, buffer + used, size - used);
}

int Cp_AppendWide(const wchar_t* text, int length, wchar_t* buffer, int size) {
    if (buffer == nullptr || size <= 0) return Cp_CopyWide(text, length, nullptr, 0);
    const int used = AppendOffset(buffer, size, [&] { Cp_TerminateWide(buffer, size); });
    return used < 0 ? 0 : Cp_CopyWide(text, length, buffer + used, size - used);
}

int Cp_CopyWide(const wchar_t* text, int length, wchar_t* buffer, int size) {
    if (text == nullptr) length = 0;
    if (length < 0) length = static_cast<int>(std::wcslen(text)) + 1;
    const bool terminated = length > 0 && text[length - 1] == L'\0';

    if (buffer == nullptr || size <= 0) return terminated ? length : length + 1;

    if (length < size || (length == size && terminated)) {
        if (length > 0) std::wmemcpy(buffer, text, length);
        if (!terminated) buffer[length] = L'\0';
        return length;
    }
    std::wmemcpy(buffer, text, size);
    Cp_TerminateWide(buffer, size);
    return size;
}

int Cp_TerminateWide(wchar_t* buffer, int size) {
    if (buffer == nullptr) return 0;
    if (size < 1) size = static_cast<int>(std::wcslen(buffer)) + 1;
    buffer[size - 1] = L'\0';
    int length = TextLength(buffer, size);
    if (length > 0 && IsHighSurrogate(buffer[length - 1])) buffer[--length] = L'\0';
    return length;
}

int Cp_TerminateMultiByte(UINT codePage, char* buffer, int size) {
    if (buffer == nullptr) return 0;
    if (size < 1) size = static_cast<int>(std::strlen(buffer)) + 1;
    buffer[size - 1] = '\0';

    auto* const text = reinterpret_cast<unsigned char*>(buffer);
    const std::size_t length = TextLength(buffer, size);
    const UINT resolved = ResolveCodePage(codePage);
    std::size_t whole = length;
    if (IsDoubleByteCodePage(resolved)) {
        whole = WholeDoubleByteLength(resolved, text, length);
    } else if (resolved == kCodePageGb18030) {
        whole = WholeGb18030Length(text, length);
    } else if (resolved == CP_UTF8) {
        whole = WholeUtf8Length(text, length);
    }
    buffer[whole] = '\0';
    return static_cast<int>(whole);
}

std::wstring Cp_ToWideString(UINT codePage, std::string_view text) {
    if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX)) return {};
    const int length = static_cast<int>(text.size());
    const int needed = ::MultiByteToWideChar(codePage, 0, text.data(), length, nullptr, 0);
    if (needed <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(needed), L'\0');
    if (::MultiByteToWideChar(codePage, 0, text.data(), length, wide.data(), needed) != needed) return {};
    return wide;
}

std::string Cp_ToMultiByteString(UINT codePage, std::wstring_view text) {
    if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX)) return {};
    const int length = static_cast<int>(text.size());
    const int needed = ::WideCharToMultiByte(codePage, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return {};
    std::string narrow(static_cast<std::size_t>(needed), '\0');
    if (::WideCharToMultiByte(codePage, 0, text.data(), length, narrow.data(), needed, nullptr, nullptr) != needed)
        return {};
    return narrow;
}

char* Cp_WideToAnsiAlloc(const wchar_t* text) {
    if (text == nullptr) return nullptr;
    const DWORD flags = Cp_WideCharFlags(CP_ACP);
    const int size = ::WideCharToMultiByte(CP_ACP, flags, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return nullptr;
    auto* const copy = static_cast<char*>(std::malloc(size));
    if (copy == nullptr) return nullptr;
    if (::WideCharToMultiByte(CP_ACP, flags, text, -1, copy, size, nullptr, nullptr) != size) {
        std::free(copy);
        return nullptr;
    }
    return copy;
}

void Wstr_ToLower(wchar_t* text) {
    if (text == nullptr) return;
    ::CharLowerBuffW(text, static_cast<DWORD>(std::wcslen(text)));
}
