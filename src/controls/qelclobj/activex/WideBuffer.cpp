#include "controls/qelclobj/activex/WideBuffer.h"

#include <oleauto.h>

std::wstring WideFromAnsi(const char* text) {
    if (text == nullptr) return {};
    const int length = ::MultiByteToWideChar(CP_THREAD_ACP, 0, text, -1, nullptr, 0);
    if (length <= 1) return {};
    std::wstring wide(static_cast<size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_THREAD_ACP, 0, text, -1, wide.data(), length);
    wide.resize(static_cast<size_t>(length - 1));
    return wide;
}

BSTR BstrFromAnsi(const char* text) {
    const int length = text != nullptr ? ::MultiByteToWideChar(CP_THREAD_ACP, 0, text, -1, nullptr, 0) : 0;
    if (length <= 0) return ::SysAllocString(L"");
    BSTR result = ::SysAllocStringLen(nullptr, static_cast<UINT>(length - 1));
    if (result != nullptr) ::MultiByteToWideChar(CP_THREAD_ACP, 0, text, -1, result, length);
    return result;
}
