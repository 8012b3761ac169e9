#include "com/ErrorInfo.h"

#include <oleauto.h>

namespace com {

HRESULT SetError(const wchar_t* description, REFIID iid, const wchar_t* source, HRESULT result) {
    ICreateErrorInfo* create = nullptr;
    if (FAILED(::CreateErrorInfo(&create))) return result;
    create->SetDescription(const_cast<LPOLESTR>(description != nullptr ? description : L""));
    create->SetGUID(iid);
    if (source != nullptr) create->SetSource(const_cast<LPOLESTR>(source));
    IErrorInfo* error = nullptr;
    if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&error)))) {
        ::SetErrorInfo(0, error);
        error->Release();
    }
    create->Release();
    return result;
}

BSTR TakeErrorDescription() {
    IErrorInfo* error = nullptr;
    if (::GetErrorInfo(0, &error) != S_OK || error == nullptr) return nullptr;
    BSTR description = nullptr;
    error->GetDescription(&description);
    error->Release();
    return description;
}

}  // namespace com
