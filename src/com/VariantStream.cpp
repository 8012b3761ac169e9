#include "com/VariantStream.h"

#include <cstdint>
#include <cstring>

namespace com {
namespace {

constexpr std::uint32_t kNullText = 0xFFFFFFFF;

// The bytes of a scalar type's value; 0 for a type without a value, -1 for one that is not written.
int ScalarSize(VARTYPE type) {
    switch (type) {
        case VT_EMPTY:
        case VT_NULL: return 0;
        case VT_I1:
        case VT_UI1: return 1;
        case VT_I2:
        case VT_UI2:
        case VT_BOOL: return 2;
        case VT_I4:
        case VT_UI4:
        case VT_INT:
        case VT_UINT:
        case VT_R4:
        case VT_ERROR: return 4;
        case VT_I8:
        case VT_UI8:
        case VT_R8:
        case VT_CY:
        case VT_DATE: return 8;
        default: return -1;
    }
}

}  // namespace

HRESULT ReadExactly(IStream* stream, void* buffer, ULONG size) {
    ULONG read = 0;
    const HRESULT result = stream->Read(buffer, size, &read);
    if (FAILED(result)) return result;
    return read == size ? S_OK : E_FAIL;
}

HRESULT WriteExactly(IStream* stream, const void* buffer, ULONG size) {
    ULONG written = 0;
    const HRESULT result = stream->Write(buffer, size, &written);
    if (FAILED(result)) return result;
    return written == size ? S_OK : STG_E_MEDIUMFULL;
}

HRESULT WriteVariant(IStream* stream, const VARIANT& value) {
    if (stream == nullptr) return E_POINTER;
    const VARTYPE type = value.vt;
    if (type == VT_BSTR) {
        HRESULT result = WriteExactly(stream, &type, sizeof type);
        if (FAILED(result)) return result;
        const std::uint32_t bytes = value.bstrVal != nullptr ? ::SysStringByteLen(value.bstrVal) : kNullText;
        result = WriteExactly(stream, &bytes, sizeof bytes);
        if (FAILED(result) || value.bstrVal == nullptr) return result;
        return WriteExactly(stream, value.bstrVal, bytes);
    }
    const int size = ScalarSize(type);
    if (size < 0) return DISP_E_BADVARTYPE;
    HRESULT result = WriteExactly(stream, &type, sizeof type);
    if (FAILED(result) || size == 0) return result;
    // Every scalar lies at the start of the value union.
    return WriteExactly(stream, &value.llVal, static_cast<ULONG>(size));
}

HRESULT ReadVariant(IStream* stream, VARIANT* value) {
    if (stream == nullptr || value == nullptr) return E_POINTER;
    // A scalar shorter than the value union leaves the rest zero.
    std::memset(value, 0, sizeof *value);
    ::VariantInit(value);
    VARTYPE type = VT_EMPTY;
    HRESULT result = ReadExactly(stream, &type, sizeof type);
    if (FAILED(result)) return result;
    if (type == VT_BSTR) {
        std::uint32_t bytes = 0;
        result = ReadExactly(stream, &bytes, sizeof bytes);
        if (FAILED(result)) return result;
        if (bytes == kNullText) {
            value->vt = VT_BSTR;
            value->bstrVal = nullptr;
            return S_OK;
        }
        if (bytes > kMaxStreamTextBytes || bytes % sizeof(wchar_t) != 0) return E_FAIL;
        BSTR text = ::SysAllocStringByteLen(nullptr, bytes);
        if (text == nullptr) return E_OUTOFMEMORY;
        result = ReadExactly(stream, text, bytes);
        if (FAILED(result)) {
            ::SysFreeString(text);
            return result;
        }
        value->vt = VT_BSTR;
        value->bstrVal = text;
        return S_OK;
    }
    const int size = ScalarSize(type);
    if (size < 0) return E_FAIL;
    if (size > 0) {
        result = ReadExactly(stream, &value->llVal, static_cast<ULONG>(size));
        if (FAILED(result)) return result;
    }
    value->vt = type;
    return S_OK;
}

}  // namespace com
