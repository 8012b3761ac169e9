// The COM error object of the calling thread: a description that a script shows, the interface that failed and the
// source, set before a method returns its failure. ISupportErrorInfo answers for the interfaces that do so.
#pragma once

#include <windows.h>
#include <oaidl.h>

namespace com {

// Sets the thread's error object and returns `result`, so that a method can end in `return SetError(...)`.
HRESULT SetError(const wchar_t* description, REFIID iid, const wchar_t* source, HRESULT result);

// The thread's error object's description, empty when there is none; the object is taken.
BSTR TakeErrorDescription();

// ISupportErrorInfo for an object whose listed interfaces set error objects when they fail.
template <const IID*... kInterfaces>
class SupportErrorInfo : public ISupportErrorInfo {
public:
    STDMETHODIMP InterfaceSupportsErrorInfo(REFIID iid) override {
        return (IsEqualIID(iid, *kInterfaces) || ...) ? S_OK : S_FALSE;
    }
};

}  // namespace com
