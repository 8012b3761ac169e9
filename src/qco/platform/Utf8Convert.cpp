#include "qco/platform/Utf8Convert.h"

#include <windows.h>

#include "qco/QcoMem.h"

namespace {

// Through UTF-16, as the system converts between two code pages.
std::int32_t ConvertAlloc(UINT from, UINT to, const char* text, char** copy) {
    if (text == nullptr || copy == nullptr) return E_INVALIDARG;
    *copy = nullptr;
    const int wideLength = ::MultiByteToWideChar(from, 0, text, -1, nullptr, 0);
    if (wideLength <= 0) return HRESULT_FROM_WIN32(::GetLastError());
    auto* wide = static_cast<wchar_t*>(QcoMem_Calloc(static_cast<std::size_t>(wideLength) * sizeof(wchar_t)));
    if (wide == nullptr) return E_OUTOFMEMORY;
    ::MultiByteToWideChar(from, 0, text, -1, wide, wideLength);
    std::int32_t result = 0;
    const int length = ::WideCharToMultiByte(to, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 0) {
        result = HRESULT_FROM_WIN32(::GetLastError());
    } else if (auto* out = static_cast<char*>(QcoMem_Calloc(static_cast<std::size_t>(length)))) {
        ::WideCharToMultiByte(to, 0, wide, -1, out, length, nullptr, nullptr);
        *copy = out;
    } else {
        result = E_OUTOFMEMORY;
    }
    QcoMem_Free(wide);
    return result;
}

}  // namespace

std::int32_t AnsiToUtf8Alloc(const char* text, char** copy) { return ConvertAlloc(CP_ACP, CP_UTF8, text, copy); }

std::int32_t Utf8ToAnsiAlloc(const char* text, char** copy) { return ConvertAlloc(CP_UTF8, CP_ACP, text, copy); }
