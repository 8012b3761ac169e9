#include "ControlRows.h"

#include <objbase.h>
#include <oleauto.h>

#include <string>
#include <vector>

#include "Control.h"
#include "Measure.h"

namespace bench {
namespace {

constexpr DISPID kTitle = 1073;
constexpr DISPID kSetProp = 7;
constexpr int kBatches = 9;
// Medians of 300 calls a batch are as steady across runs as those of 1000.
constexpr int kCalls = 300;

// One put and one get of the title.
void PutAndGetTitle(IDispatch* control, BSTR title) {
    VARIANT value;
    value.vt = VT_BSTR;
    value.bstrVal = title;
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS put{&value, &named, 1, 1};
    control->Invoke(kTitle, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr, nullptr);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VARIANT result;
    ::VariantInit(&result);
    control->Invoke(kTitle, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr);
    ::VariantClear(&result);
}

// Stores `count` further properties by name through SetProp.
void StoreProperties(IDispatch* control, int count) {
    for (int i = 0; i < count; ++i) {
        VARIANT arguments[2];
        arguments[1].vt = VT_BSTR;
        arguments[1].bstrVal = ::SysAllocString((L"BenchProperty" + std::to_wstring(i)).c_str());
        arguments[0].vt = VT_BSTR;
        arguments[0].bstrVal = ::SysAllocString(L"value");
        DISPPARAMS parameters{arguments, nullptr, 2, 0};
        control->Invoke(kSetProp, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &parameters, nullptr, nullptr,
                        nullptr);
        ::VariantClear(&arguments[0]);
        ::VariantClear(&arguments[1]);
    }
}

double PropertyCall(IDispatch* control, BSTR title) {
    return PerCall(kCalls, [&] { PutAndGetTitle(control, title); });
}

}  // namespace

void PropertyCost() {
    IQELClient* control = NewControl();
    HANDLE mutex = ::CreateMutexW(nullptr, FALSE, nullptr);
    BSTR title = ::SysAllocString(L"Payroll");
    const Figures median = Median(kBatches, [&] {
        return Figures{PropertyCall(control, title), PerCall(kCalls, [&] {
                           ::WaitForSingleObject(mutex, INFINITE);
                           ::ReleaseMutex(mutex);
                       })};
    });
    PrintRatio("property_cost", median, 1e6, "us", "at most 8");
    ::SysFreeString(title);
    ::CloseHandle(mutex);
    control->Release();
}

void PropertyGrowth() {
    IQELClient* few = NewControl();
    IQELClient* many = NewControl();
    StoreProperties(few, 5);
    StoreProperties(many, 170);
    BSTR title = ::SysAllocString(L"Payroll");
    const Figures median = Median(kBatches, [&] {
        return Figures{PropertyCall(many, title), PropertyCall(few, title)};
    });
    PrintRatio("property_growth", median, 1e6, "us", "at most 1.2");
    ::SysFreeString(title);
    few->Release();
    many->Release();
}

void ControlHeap() {
    constexpr int kFurther = 20;
    IQELClient* first = NewControl();
    std::vector<IQELClient*> controls;
    controls.reserve(kFurther);
    const std::size_t before = HeapBytesInUse();
    for (int i = 0; i < kFurther; ++i) controls.push_back(NewControl());
    const std::size_t after = HeapBytesInUse();
    const double each = static_cast<double>(after - before) / kFurther / 1024.0;
    PrintRow("control_kib", each, static_cast<double>(after) / 1024.0, static_cast<double>(before) / 1024.0, "KiB",
             "at most 64");
    for (IQELClient* control : controls) control->Release();
    first->Release();
}

}  // namespace bench
