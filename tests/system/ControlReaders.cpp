// What a container hands the control when it loads it: the saved state as a stream, and a page's parameters as a
// property bag. The bag's texts are the outside bytes here; names and values both come from the page.
#include <windows.h>
#include <objbase.h>
#include <ocidl.h>
#include <oleauto.h>

#include <cwchar>
#include <string>
#include <utility>
#include <vector>

#include "Readers.h"
#include "controls/qelclobj/activex/QELClient.h"
#include "controls/qelclobj/activex/QdqelComModule.h"

namespace system_test {
namespace {

std::wstring Wide(const std::string& text) {
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0) ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

// A page's parameters, one "name=value" a line, as a host's property bag of either kind offers them.
class TextBag final : public IPropertyBag, public IPropertyBag2 {
public:
    explicit TextBag(const std::string& text) {
        std::size_t start = 0;
        while (start <= text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            const std::string line = text.substr(start, end - start);
            const std::size_t equals = line.find('=');
            if (equals != std::string::npos)
                pairs_.emplace_back(Wide(line.substr(0, equals)), Wide(line.substr(equals + 1)));
            start = end + 1;
        }
    }

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IPropertyBag)) {
            *out = static_cast<IPropertyBag*>(this);
        } else if (IsEqualIID(iid, IID_IPropertyBag2)) {
            *out = static_cast<IPropertyBag2*>(this);
        } else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        return S_OK;
    }
    // The bag lives on the reader's stack and outlives every call.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }

    // IPropertyBag
    STDMETHODIMP Read(LPCOLESTR name, VARIANT* value, IErrorLog*) override {
        if (name == nullptr || value == nullptr) return E_POINTER;
        const std::wstring* text = Find(name);
        if (text == nullptr) return E_INVALIDARG;
        return Give(*text, value);
    }
    STDMETHODIMP Write(LPCOLESTR, VARIANT*) override { return E_NOTIMPL; }

    // IPropertyBag2
    STDMETHODIMP Read(ULONG count, PROPBAG2* infos, IErrorLog*, VARIANT* values, HRESULT* codes) override {
        if (infos == nullptr || values == nullptr || codes == nullptr) return E_POINTER;
        for (ULONG i = 0; i < count; ++i) {
            ::VariantInit(&values[i]);
            const std::wstring* text = infos[i].pstrName != nullptr ? Find(infos[i].pstrName) : nullptr;
            codes[i] = text != nullptr ? Give(*text, &values[i]) : E_INVALIDARG;
        }
        return S_OK;
    }
    STDMETHODIMP Write(ULONG, PROPBAG2*, VARIANT*) override { return E_NOTIMPL; }
    STDMETHODIMP CountProperties(ULONG* count) override {
        if (count == nullptr) return E_POINTER;
        *count = static_cast<ULONG>(pairs_.size());
        return S_OK;
    }
    STDMETHODIMP GetPropertyInfo(ULONG first, ULONG count, PROPBAG2* infos, ULONG* described) override {
        if (infos == nullptr || described == nullptr) return E_POINTER;
        *described = 0;
        for (ULONG i = first; i < pairs_.size() && *described < count; ++i) {
            const std::wstring& name = pairs_[i].first;
            const std::size_t bytes = (name.size() + 1) * sizeof(wchar_t);
            auto* copy = static_cast<wchar_t*>(::CoTaskMemAlloc(bytes));
            if (copy == nullptr) return E_OUTOFMEMORY;
            std::wmemcpy(copy, name.c_str(), name.size() + 1);
            infos[*described] = PROPBAG2{PROPBAG2_TYPE_DATA, VT_BSTR, 0, 0, copy, {}};
            ++*described;
        }
        return S_OK;
    }
    STDMETHODIMP LoadObject(LPCOLESTR, DWORD, IUnknown*, IErrorLog*) override { return E_NOTIMPL; }

private:
    const std::wstring* Find(const wchar_t* name) const {
        for (const auto& [key, text] : pairs_)
            if (_wcsicmp(key.c_str(), name) == 0) return &text;
        return nullptr;
    }
    static HRESULT Give(const std::wstring& text, VARIANT* value) {
        ::VariantClear(value);
        value->vt = VT_BSTR;
        value->bstrVal = ::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        return value->bstrVal != nullptr ? S_OK : E_OUTOFMEMORY;
    }

    std::vector<std::pair<std::wstring, std::wstring>> pairs_;
};

// One control for all rounds of a reader, made in its set-up and released in its tear-down.
struct LoadedControl {
    IUnknown* control = nullptr;

    void Start() {
        g_qdqelModule.Init({}, ::GetModuleHandleW(nullptr), &LIBID_QDQELLib);
        g_qdqelModule.InitProcess();
        ::CoInitialize(nullptr);
        CQELClient::Create(nullptr, IID_IUnknown, reinterpret_cast<void**>(&control));
    }
    // The release waits for the loader thread that each load through the second kind of bag starts.
    void Stop() {
        if (control != nullptr) control->Release();
        control = nullptr;
        ::CoUninitialize();
        g_qdqelModule.TermProcess();
        g_qdqelModule.Term();
    }
    template <typename Interface>
    Interface* Query(REFIID iid) const {
        Interface* object = nullptr;
        if (control != nullptr) control->QueryInterface(iid, reinterpret_cast<void**>(&object));
        return object;
    }
    void SetProp(const wchar_t* name, const wchar_t* value) const {
        IQELClient* client = Query<IQELClient>(IID_IQELClient);
        if (client == nullptr) return;
        BSTR key = ::SysAllocString(name);
        BSTR text = ::SysAllocString(value);
        client->SetProp(key, text);
        ::SysFreeString(key);
        ::SysFreeString(text);
        client->Release();
    }
};

LoadedControl& Control() {
    static LoadedControl control;
    return control;
}

// The state that a control of a host off the allow-list saves: its property map, then the named properties.
std::string SavedState() {
    LoadedControl& control = Control();
    control.SetProp(L"Title", L"Payroll");
    control.SetProp(L"Domain", L"corp");
    control.SetProp(L"DesiredHRES", L"1024");
    control.SetProp(L"TWIMode", L"On");
    IPersistStreamInit* persist = control.Query<IPersistStreamInit>(IID_IPersistStreamInit);
    IStream* stream = nullptr;
    std::string bytes;
    if (persist != nullptr && ::CreateStreamOnHGlobal(nullptr, TRUE, &stream) == S_OK &&
        persist->Save(stream, FALSE) == S_OK) {
        HGLOBAL memory = nullptr;
        ::GetHGlobalFromStream(stream, &memory);
        STATSTG status{};
        stream->Stat(&status, STATFLAG_NONAME);
        if (const void* data = ::GlobalLock(memory)) {
            bytes.assign(static_cast<const char*>(data), static_cast<std::size_t>(status.cbSize.QuadPart));
            ::GlobalUnlock(memory);
        }
    }
    if (stream != nullptr) stream->Release();
    if (persist != nullptr) persist->Release();
    return bytes;
}

OutsideReader StreamReader() {
    OutsideReader reader;
    reader.name = "control stream";
    // The format's type words and text lengths at their limits.
    reader.tokens = {std::string("\x08\x00", 2),         std::string("\x03\x00", 2),
                     std::string("\xff\xff\xff\xff", 4), std::string("\x00\x00\x00\x01", 4),
                     std::string("\x00\x0e\x00\x00", 4), std::string("\x0b\x00\xff\xff", 4),
                     std::string("\x0c\x00", 2)};
    reader.setUp = [] { Control().Start(); };
    reader.makeSeeds = [] { return std::vector<std::string>{SavedState()}; };
    reader.read = [](const std::uint8_t* data, std::size_t length) {
        IPersistStreamInit* persist = Control().Query<IPersistStreamInit>(IID_IPersistStreamInit);
        IStream* stream = nullptr;
        if (persist != nullptr && ::CreateStreamOnHGlobal(nullptr, TRUE, &stream) == S_OK) {
            stream->Write(data, static_cast<ULONG>(length), nullptr);
            const LARGE_INTEGER start{};
            stream->Seek(start, STREAM_SEEK_SET, nullptr);
            persist->Load(stream);
            stream->Release();
        }
        if (persist != nullptr) persist->Release();
    };
    reader.tearDown = [] { Control().Stop(); };
    return reader;
}

// Names that start a session or fetch a launch file are left out of the seeds: what they set off is not a reading
// of the bag.
OutsideReader PropertyBagReader() {
    OutsideReader reader;
    reader.name = "property bag text";
    reader.seeds = {"Title=Payroll\nDomain=corp\nDesiredHRES=1024\nDesiredVRES=768\nTWIMode=On\n",
                    "Width=640\nHeight=480\nBorder=1\nSessionGroupId=Team\nClientVersion=1.0\n",
                    "Username=alice\nInitialProgram=#Desk\nDesiredColor=8\nAudioBandwidthLimit=2\n"};
    reader.tokens = {
        "=", "\n", "\r", "Title=", "Width=", "SessionId=", "ClientName=", "-1", "0x", "\xc3\xa9", "\xef\xbf\xbd"};
    reader.setUp = [] { Control().Start(); };
    reader.read = [](const std::uint8_t* data, std::size_t length) {
        TextBag bag(std::string(reinterpret_cast<const char*>(data), length));
        if (IPersistPropertyBag* persist = Control().Query<IPersistPropertyBag>(IID_IPersistPropertyBag)) {
            persist->Load(&bag, nullptr);
            persist->Release();
        }
        if (IPersistPropertyBag2* persist = Control().Query<IPersistPropertyBag2>(IID_IPersistPropertyBag2)) {
            persist->Load(&bag, nullptr);
            persist->Release();
        }
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
    };
    reader.tearDown = [] { Control().Stop(); };
    return reader;
}

}  // namespace

std::vector<OutsideReader> ControlReaders() { return {StreamReader(), PropertyBagReader()}; }

}  // namespace system_test
