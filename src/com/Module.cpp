#include "com/Module.h"

#include <oleauto.h>

#include <string>

#include "com/ClassFactory.h"
#include "com/Dispatch.h"
#include "com/Registrar.h"

namespace com {
namespace {

Module* g_module = nullptr;

}  // namespace

Module::Module() { g_module = this; }

Module::~Module() {
    if (g_module == this) g_module = nullptr;
}

Module* Module::Get() { return g_module; }

void Module::Init(std::span<const ClassEntry> classes, HINSTANCE instance, const GUID* libraryId) {
    classes_ = classes;
    instance_ = instance;
    ::InterlockedExchangePointer(reinterpret_cast<void**>(&resourceInstance_), instance);
    libraryId_ = libraryId != nullptr ? libraryId : &GUID_NULL;
    for (const ClassEntry& entry : classes_)
        if (entry.classInit != nullptr) entry.classInit();
}

void Module::Term() {
    ReleaseTypeInfos();
    classes_ = {};
}

LONG Module::Lock() { return ::InterlockedIncrement(&locks_); }
LONG Module::Unlock() { return ::InterlockedDecrement(&locks_); }
LONG Module::LockCount() const { return ::InterlockedCompareExchange(const_cast<LONG*>(&locks_), 0, 0); }

HINSTANCE Module::ResourceInstance() const {
    auto* slot = const_cast<HINSTANCE*>(&resourceInstance_);
    return static_cast<HINSTANCE>(
        ::InterlockedCompareExchangePointer(reinterpret_cast<void* volatile*>(slot), nullptr, nullptr));
}

HINSTANCE Module::ExchangeResourceInstance(HINSTANCE instance) {
    return static_cast<HINSTANCE>(
        ::InterlockedExchangePointer(reinterpret_cast<void* volatile*>(&resourceInstance_), instance));
}

HRESULT Module::GetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    for (const ClassEntry& entry : classes_) {
        if (!IsEqualCLSID(*entry.clsid, clsid)) continue;
        ComObject<ClassFactory>* factory = nullptr;
        HRESULT result = ComObject<ClassFactory>::CreateInstance(&factory);
        if (FAILED(result)) return result;
        factory->SetCreator(entry.create);
        result = factory->QueryInterface(iid, out);
        factory->Release();
        return result;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

std::wstring Module::Path() const {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = ::GetModuleFileNameW(instance_, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return {};
    return std::wstring(path, length);
}

HRESULT Module::RegisterClasses() {
    Registrar registrar;
    registrar.AddReplacement(L"MODULE", Path());
    for (const ClassEntry& entry : classes_) {
        const HRESULT result = registrar.RunResource(instance_, entry.scriptResource, true);
        if (FAILED(result)) return result;
    }
    return S_OK;
}

HRESULT Module::UnregisterClasses() {
    Registrar registrar;
    registrar.AddReplacement(L"MODULE", Path());
    for (const ClassEntry& entry : classes_) {
        const HRESULT result = registrar.RunResource(instance_, entry.scriptResource, false);
        if (FAILED(result)) return result;
    }
    return S_OK;
}

namespace {

// The key under which a type library of another locale is entered for the neutral one as well: the proxies that
// COM's type-library marshaler builds for a dual interface look the library up there, and a library found nowhere
// leaves every interface of it unmarshallable. The entry names the same file.
std::wstring NeutralLocaleKey(const TLIBATTR& attr) {
    wchar_t library[40] = {};
    if (::StringFromGUID2(attr.guid, library, 40) == 0) return {};
    const auto hex = [](unsigned value) {
        std::wstring digits;
        do {
            digits.insert(digits.begin(), L"0123456789abcdef"[value % 16]);
            value /= 16;
        } while (value != 0);
        return digits;
    };
    const std::wstring version = hex(attr.wMajorVerNum) + L"." + hex(attr.wMinorVerNum);
#ifdef _WIN64
    constexpr const wchar_t* kPlatform = L"win64";
#else
    constexpr const wchar_t* kPlatform = L"win32";
#endif
    return std::wstring(L"TypeLib\\") + library + L"\\" + version + L"\\0\\" + kPlatform;
}

}  // namespace

HRESULT Module::RegisterTypeLibrary() {
    const std::wstring path = Path();
    if (path.empty()) return HRESULT_FROM_WIN32(::GetLastError());
    ITypeLib* library = nullptr;
    HRESULT result = ::LoadTypeLibEx(path.c_str(), REGKIND_NONE, &library);
    if (FAILED(result)) return result;
    std::wstring registeredPath = path;
    result = ::RegisterTypeLib(library, registeredPath.data(), nullptr);
    TLIBATTR* attr = nullptr;
    if (SUCCEEDED(result) && SUCCEEDED(library->GetLibAttr(&attr))) {
        const std::wstring neutral = attr->lcid != LOCALE_NEUTRAL ? NeutralLocaleKey(*attr) : std::wstring();
        library->ReleaseTLibAttr(attr);
        if (!neutral.empty()) {
            const LSTATUS written = ::RegSetKeyValueW(HKEY_CLASSES_ROOT, neutral.c_str(), nullptr, REG_SZ, path.c_str(),
                                                      static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t)));
            if (written != ERROR_SUCCESS) result = HRESULT_FROM_WIN32(written);
        }
    }
    library->Release();
    return result;
}

HRESULT Module::UnregisterTypeLibrary() {
    const std::wstring path = Path();
    if (path.empty()) return HRESULT_FROM_WIN32(::GetLastError());
    ITypeLib* library = nullptr;
    HRESULT result = ::LoadTypeLibEx(path.c_str(), REGKIND_NONE, &library);
    if (FAILED(result)) return result;
    TLIBATTR* attr = nullptr;
    result = library->GetLibAttr(&attr);
    if (SUCCEEDED(result)) {
        // The neutral locale's entry first, so that the system's removal finds the version key as it made it. Only
        // this platform's entry goes: the locale's key stays while another platform's build has its entry there.
        if (attr->lcid != LOCALE_NEUTRAL) {
            const std::wstring neutral = NeutralLocaleKey(*attr);
            if (!neutral.empty() && ::RegDeleteKeyW(HKEY_CLASSES_ROOT, neutral.c_str()) == ERROR_SUCCESS) {
                const std::wstring locale = neutral.substr(0, neutral.rfind(L'\\'));
                ::RegDeleteKeyW(HKEY_CLASSES_ROOT, locale.c_str());  // refused while it holds another entry
            }
        }
        result = ::UnRegisterTypeLib(attr->guid, attr->wMajorVerNum, attr->wMinorVerNum, attr->lcid, attr->syskind);
        library->ReleaseTLibAttr(attr);
    }
    library->Release();
    return result;
}

}  // namespace com
