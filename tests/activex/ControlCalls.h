// The calls that a test makes of a registered control as a page would: a new control, its stored texts and error
// texts, properties put and read by DISPID, and the error object a failed call leaves on the thread. Each takes
// the control it asks; none keeps a reference.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <string>
#include <vector>

#include "controls/qelclobj/activex/qdqel_h.h"

// A BSTR that the test owns, made of a text or of raw bytes.
class Bstr {
public:
    explicit Bstr(const std::wstring& text) : text_(::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
    Bstr(const void* bytes, UINT size) : text_(::SysAllocStringByteLen(static_cast<const char*>(bytes), size)) {}
    ~Bstr() { ::SysFreeString(text_); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    operator BSTR() const { return text_; }

private:
    BSTR text_;
};

// A new control through its registered class, released by the caller; null, with a failure, when none is made.
inline IQELClient* NewControl() {
    IQELClient* control = nullptr;
    EXPECT_EQ(S_OK, ::CoCreateInstance(CLSID_QELClient, nullptr, CLSCTX_INPROC_SERVER, IID_IQELClient,
                                       reinterpret_cast<void**>(&control)));
    return control;
}

// The description of the thread's error object, which it takes away.
inline std::wstring TakeErrorText() {
    IErrorInfo* error = nullptr;
    if (::GetErrorInfo(0, &error) != S_OK || error == nullptr) return L"(no error object)";
    BSTR description = nullptr;
    error->GetDescription(&description);
    error->Release();
    std::wstring text = description != nullptr ? description : L"";
    ::SysFreeString(description);
    return text;
}

// Whether the last call left an error object on the thread; takes it away.
inline bool HasErrorObject() {
    IErrorInfo* error = nullptr;
    const bool has = ::GetErrorInfo(0, &error) == S_OK && error != nullptr;
    if (error != nullptr) error->Release();
    return has;
}

inline HRESULT PutProperty(IDispatch* control, DISPID id, VARIANT value) {
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{&value, &named, 1, 1};
    return control->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
}

inline HRESULT GetProperty(IDispatch* control, DISPID id, VARIANT* value) {
    DISPPARAMS params{nullptr, nullptr, 0, 0};
    return control->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &params, value, nullptr, nullptr);
}

// Sets a stored property by name, and expects the control to take it.
inline void SetStored(IQELClient* control, const wchar_t* name, const wchar_t* value) {
    const Bstr key(name);
    const Bstr text(value);
    EXPECT_EQ(S_OK, control->SetProp(key, text)) << name;
}

// The stored text of a property, or "(not stored)".
inline std::wstring StoredText(IQELClient* control, const wchar_t* name) {
    const Bstr key(name);
    BSTR value = nullptr;
    const HRESULT result = control->GetPropValue(key, &value);
    std::wstring text = result == S_OK && value != nullptr ? value : L"(not stored)";
    ::SysFreeString(value);
    return text;
}

// The names of the stored properties, in the control's order.
inline std::vector<std::wstring> StoredNames(IQELClient* control) {
    std::vector<std::wstring> names;
    LONG count = 0;
    control->GetPropCount(&count);
    for (LONG i = 0; i < count; ++i) {
        BSTR name = nullptr;
        if (control->GetPropNameByIndex(i, &name) == S_OK) names.emplace_back(name);
        ::SysFreeString(name);
    }
    return names;
}

// The control's own text for a status code.
inline std::wstring ErrorMessageOf(IQELClient* control, LONG code) {
    BSTR text = nullptr;
    EXPECT_EQ(S_OK, control->GetErrorMessage(code, &text));
    std::wstring result = text != nullptr ? text : L"";
    ::SysFreeString(text);
    return result;
}

// The code of the control's last error; -1, which is no code of the control's, when it answers none.
inline LONG LastErrorOf(IQELClient* control) {
    LONG code = -1;
    control->GetLastError(&code);
    return code;
}
