#include "Pal/Win32/Pal_Win32_Wmi.h"

#include <objbase.h>
#include <wbemidl.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "runtime/net/NetStub.h"

namespace {

constexpr const char* kModule = "QEL_ENG";

// Releases a COM interface at the end of a scope.
template <typename Interface>
class ComRef {
public:
    ComRef() = default;
    ~ComRef() {
        if (pointer_ != nullptr) pointer_->Release();
    }
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;

    Interface* operator->() const { return pointer_; }
    Interface* Get() const { return pointer_; }
    Interface** Put() { return &pointer_; }

private:
    Interface* pointer_ = nullptr;
};

class Variant {
public:
    Variant() { ::VariantInit(&value_); }
    ~Variant() { ::VariantClear(&value_); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;

    VARIANT* Put() { return &value_; }
    const VARIANT& Get() const { return value_; }

private:
    VARIANT value_;
};

// Out of memory while building the query text reaches the caller as std::bad_alloc.
std::wstring QueryText(const wchar_t* className) { return std::wstring(L"SELECT * FROM ") + className; }

void NothingToDo() {}

bool ToAnsi(const VARIANT& value, std::string* text) {
    const BSTR wide = value.bstrVal;
    const int wideLength = static_cast<int>(::SysStringLen(wide));
    if (wideLength == 0) {
        text->clear();
        return true;
    }
    const int needed = ::WideCharToMultiByte(CP_ACP, 0, wide, wideLength, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return false;
    text->assign(static_cast<std::size_t>(needed), '\0');
    return ::WideCharToMultiByte(CP_ACP, 0, wide, wideLength, text->data(), needed, nullptr, nullptr) == needed;
}

// One query over a class: runs it, calls `accepted` once the query runs, then hands the property of the first
// object (or of every object, with `all`) to `take`, which answers whether it could use it. True when one could.
template <typename Take, typename Accepted = void (*)()>
bool ForEachProperty(IWbemServices* services, const char* operation, const wchar_t* className,
                     const wchar_t* propertyName, bool all, Take take, Accepted accepted = NothingToDo) {
    const std::wstring query = QueryText(className);
    ComRef<IEnumWbemClassObject> enumerator;
    BSTR language = ::SysAllocString(L"WQL");
    BSTR text = ::SysAllocString(query.c_str());
    HRESULT result = E_OUTOFMEMORY;
    if (language != nullptr && text != nullptr) {
        result = services->ExecQuery(language, text, WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr,
                                     enumerator.Put());
    }
    ::SysFreeString(language);
    ::SysFreeString(text);
    if (FAILED(result) || enumerator.Get() == nullptr) {
        NET_TRACE(kModule, "%s: ExecQuery(%S) error 0x%x, pEnumerator 0x%p", operation, className,
                  static_cast<unsigned>(result), static_cast<void*>(enumerator.Get()));
        return false;
    }
    accepted();

    bool any = false;
    for (;;) {
        ComRef<IWbemClassObject> object;
        ULONG returned = 0;
        result = enumerator->Next(static_cast<LONG>(WBEM_INFINITE), 1, object.Put(), &returned);
        if (FAILED(result) || returned == 0) {
            if (!any) {
                NET_TRACE(kModule, "%s: Next() error 0x%x, uReturn %d", operation, static_cast<unsigned>(result),
                          static_cast<int>(returned));
            }
            return any;
        }
        if (propertyName == nullptr) return true;  // the instance itself is the answer

        Variant value;
        result = object->Get(propertyName, 0, value.Put(), nullptr, nullptr);
        const bool taken = SUCCEEDED(result) && take(value.Get());
        if (!taken) {
            NET_TRACE(kModule, "%s: Get(%S) error 0x%x, type %d", operation, propertyName,
                      static_cast<unsigned>(result), static_cast<int>(value.Get().vt));
        }
        any = any || taken;
        if (!all) return taken;
    }
}

}  // namespace

Vlm_Wmi::~Vlm_Wmi() {
    if (locator_ != nullptr) locator_->Release();
    locator_ = nullptr;
    if (services_ != nullptr) services_->Release();
    services_ = nullptr;
    connected_ = false;
    if (comInitialized_) ::CoUninitialize();
}

bool Vlm_Wmi::Vlm_Wmi_Connect() {
    if (connected_) return true;
    if (!comInitialized_) {
        // A thread already in the multithreaded apartment is asked there; COM that this object began, it ends.
        const HRESULT init = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        if (FAILED(init) && init != RPC_E_CHANGED_MODE) return false;
        comInitialized_ = SUCCEEDED(init);
    }
    // The process's security is set once; every later connection finds it set.
    const HRESULT security = ::CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                                    RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
    if (FAILED(security) && security != RPC_E_TOO_LATE) return false;
    if (locator_ == nullptr && FAILED(::CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER,
                                                         IID_IWbemLocator, reinterpret_cast<void**>(&locator_)))) {
        locator_ = nullptr;
        return false;
    }
    if (services_ == nullptr) {
        BSTR name = ::SysAllocString(L"ROOT\\cimv2");
        const HRESULT result =
            name == nullptr ? E_OUTOFMEMORY
                            : locator_->ConnectServer(name, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services_);
        ::SysFreeString(name);
        if (FAILED(result)) {
            services_ = nullptr;
            return false;
        }
    }
    if (FAILED(::CoSetProxyBlanket(services_, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                                   RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE))) {
        return false;
    }
    connected_ = true;
    return true;
}

bool Vlm_Wmi::Vlm_Wmi_HasInstance(const wchar_t* className) {
    if (className == nullptr || !Vlm_Wmi_Connect()) return false;
    return ForEachProperty(services_, "Vlm_Wmi::Vlm_Wmi_HasInstance", className, nullptr, false,
                           [](const VARIANT&) { return true; });
}

bool Vlm_Wmi::Vlm_Wmi_QueryIntProperty(const wchar_t* className, const wchar_t* propertyName, std::int32_t* value) {
    if (className == nullptr || propertyName == nullptr || value == nullptr || !Vlm_Wmi_Connect()) return false;
    return ForEachProperty(services_, "Vlm_Wmi::Vlm_Wmi_QueryIntProperty", className, propertyName, false,
                           [&](const VARIANT& answer) {
                               if (answer.vt != VT_I4) return false;
                               *value = answer.lVal;
                               return true;
                           });
}

bool Vlm_Wmi::Vlm_Wmi_QueryIntProperties(const wchar_t* className, const wchar_t* propertyName,
                                         std::vector<std::uint32_t>* values) {
    if (className == nullptr || propertyName == nullptr || values == nullptr || !Vlm_Wmi_Connect()) return false;
    return ForEachProperty(
        services_, "Vlm_Wmi::Vlm_Wmi_QueryIntProperties", className, propertyName, true,
        [&](const VARIANT& answer) {
            if (answer.vt != VT_I4) return false;
            values->push_back(static_cast<std::uint32_t>(answer.lVal));
            return true;
        },
        [&] { values->clear(); });
}

bool Vlm_Wmi::Vlm_Wmi_QueryIntArrayProperty(const wchar_t* className, const wchar_t* propertyName,
                                            std::int32_t* value) {
    if (className == nullptr || propertyName == nullptr || value == nullptr || !Vlm_Wmi_Connect()) return false;
    return ForEachProperty(services_, "Vlm_Wmi::Vlm_Wmi_QueryIntArrayProperty", className, propertyName, false,
                           [&](const VARIANT& answer) {
                               return answer.vt == (VT_ARRAY | VT_I4) &&
                                      Pal_Wmi_FirstArrayElement(answer.parray, value);
                           });
}

bool Vlm_Wmi::Vlm_Wmi_QueryStringProperty(const wchar_t* className, const wchar_t* propertyName, std::string* value) {
    if (className == nullptr || propertyName == nullptr || value == nullptr || !Vlm_Wmi_Connect()) return false;
    return ForEachProperty(services_, "Vlm_Wmi::Vlm_Wmi_QueryStringProperty", className, propertyName, false,
                           [&](const VARIANT& answer) {
                               if (answer.vt != VT_BSTR) return false;
                               std::string text;
                               if (!ToAnsi(answer, &text)) {
                                   NET_TRACE(kModule, "%s: WideCharToMultiByte() error 0x%x, for property %S",
                                             "Vlm_Wmi::Vlm_Wmi_QueryStringProperty",
                                             static_cast<unsigned>(::GetLastError()), propertyName);
                                   return false;
                               }
                               *value = Pal_Wmi_TrimText(std::move(text));
                               return true;
                           });
}

bool Pal_Wmi_FirstArrayElement(SAFEARRAY* array, std::int32_t* value) {
    if (array == nullptr || ::SafeArrayGetDim(array) < 1) return false;
    LONG lower = 0;
    LONG upper = -1;
    if (FAILED(::SafeArrayGetLBound(array, 1, &lower)) || FAILED(::SafeArrayGetUBound(array, 1, &upper))) {
        return false;
    }
    // An empty array has no element 0 to hand out, and that is not an answer.
    if (lower > 0 || upper < 0) return false;
    LONG index = 0;
    std::int32_t element = 0;
    if (FAILED(::SafeArrayGetElement(array, &index, &element))) return false;
    *value = element;
    return true;
}

std::string Pal_Wmi_TrimText(std::string text) {
    const auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    std::size_t end = text.size();
    while (end > 0 && isSpace(text[end - 1])) --end;
    std::size_t begin = 0;
    while (begin < end && isSpace(text[begin])) ++begin;
    return text.substr(begin, end - begin);
}

// Each question has a connection of its own, made and released on the calling thread: a connection belongs to the
// apartment of the thread that made it, and callers ask from several threads.
std::uint32_t Pal_Wmi_HasInstance(const wchar_t* className) {
    Vlm_Wmi wmi;
    return wmi.Vlm_Wmi_HasInstance(className) ? 1 : 0;
}

std::uint32_t Pal_Wmi_QueryIntProperty(const wchar_t* className, const wchar_t* propertyName, std::int32_t* value) {
    Vlm_Wmi wmi;
    return wmi.Vlm_Wmi_QueryIntProperty(className, propertyName, value) ? 1 : 0;
}

std::uint32_t Pal_Wmi_QueryIntArrayProperty(const wchar_t* className, const wchar_t* propertyName,
                                            std::int32_t* value) {
    Vlm_Wmi wmi;
    return wmi.Vlm_Wmi_QueryIntArrayProperty(className, propertyName, value) ? 1 : 0;
}

std::uint32_t Pal_Wmi_QueryStringProperty(const wchar_t* className, const wchar_t* propertyName, char** value) {
    if (value == nullptr) return 0;
    std::string text;
    Vlm_Wmi wmi;
    if (!wmi.Vlm_Wmi_QueryStringProperty(className, propertyName, &text)) return 0;
    *value = static_cast<char*>(std::malloc(text.size() + 1));
    if (*value == nullptr) return 0;
    std::memcpy(*value, text.c_str(), text.size() + 1);
    return 1;
}
