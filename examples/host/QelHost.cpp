// qelhost: a small script host that, unlike a console script host, hears the events of the controls that its
// script creates. It runs one JScript file; the script reaches the host through the object "Host":
//
//   Host.CreateControl(progId[, src])
//                               the control, in a container window of its own, its events advised to the host; with
//                               `src`, the control then gets the page parameter "SRC", as a page's object tag gives it
//   Host.Echo(text)             one line on standard output
//   Host.Argument(index)        the arguments after the script's name; Host.ArgumentCount tells how many
//   Host.Quit(code)             ends the run with that exit code once the script returns
//   Host.CloseControls()        lets go of every control, as a page that navigates away does: its events, its
//                               container and its frame; a control the script no longer holds ends there
//   Host.Wait(milliseconds)     pumps messages for that long; events that come meanwhile are printed and handed to
//                               the script's functions as at any other time
//
// Each event prints a line "event NAME(arguments)" and then calls the script's function of the same name, when the
// script has one. Each control sits in the system's ATL container window "AtlAxWin" in a frame of its own, so that
// it has a window as on a page. The host pumps messages on its one thread until the script quits; with no quit
// after the timeout (seconds, /timeout:N before the script, 120 by default) it exits 3. A script error exits 2. Before
// it ends it checks the process's heaps (under Wine's heap checks that finds a write into freed memory): a damaged
// heap prints "heap damaged" and exits 5.
#include <windows.h>
#include <activscp.h>
#include <objbase.h>
#include <ocidl.h>
#include <oleauto.h>

#include <cstdio>
#include <cwchar>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr int kExitScriptError = 2;
constexpr int kExitTimedOut = 3;
constexpr int kExitUsage = 4;
constexpr int kExitHeapDamaged = 5;
constexpr DWORD kDefaultTimeoutSeconds = 120;
constexpr wchar_t kTimeoutSwitch[] = L"/timeout:";
constexpr std::size_t kTimeoutSwitchChars = std::size(kTimeoutSwitch) - 1;
constexpr int kFrameWidth = 680;
constexpr int kFrameHeight = 520;

void Print(const std::wstring& line) {
    const int bytes =
        ::WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()), nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()), text.data(), bytes, nullptr,
                              nullptr);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::wstring Describe(const VARIANT& value) {
    VARIANT text;
    ::VariantInit(&text);
    std::wstring result = L"?";
    if (value.vt == VT_BSTR) {
        result = L"\"" + std::wstring(value.bstrVal != nullptr ? value.bstrVal : L"") + L"\"";
    } else if (SUCCEEDED(::VariantChangeType(&text, const_cast<VARIANT*>(&value), VARIANT_ALPHABOOL, VT_BSTR))) {
        result = text.bstrVal != nullptr ? text.bstrVal : L"";
    }
    ::VariantClear(&text);
    return result;
}

// A plain IDispatch whose members are found by name through a table of the subclass.
class NamedDispatch : public IDispatch {
public:
    virtual ~NamedDispatch() = default;
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) || Answers(iid)
                   ? static_cast<IDispatch*>(this)
                   : nullptr;
        if (*out == nullptr) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++references_; }
    STDMETHODIMP_(ULONG) Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }
    STDMETHODIMP GetTypeInfoCount(UINT* count) override {
        if (count != nullptr) *count = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }

protected:
    virtual bool Answers(REFIID) const { return false; }

private:
    ULONG references_ = 1;
};

// Wine's and Windows' own ATL container window, "AtlAxWin", from atl.dll: the host's controls live in it, so that
// each gets its window as on a page.
class Container {
public:
    bool Load() {
        atl_ = ::LoadLibraryW(L"atl.dll");
        if (atl_ == nullptr) return false;
        init_ = reinterpret_cast<Init>(reinterpret_cast<void*>(::GetProcAddress(atl_, "AtlAxWinInit")));
        attach_ = reinterpret_cast<Attach>(reinterpret_cast<void*>(::GetProcAddress(atl_, "AtlAxAttachControl")));
        return init_ != nullptr && attach_ != nullptr && init_();
    }
    ~Container() {
        CloseAll();
        if (atl_ != nullptr) ::FreeLibrary(atl_);
    }
    void CloseAll() {
        std::vector<IUnknown*> sites;
        std::vector<HWND> frames;
        sites.swap(sites_);
        frames.swap(frames_);
        for (IUnknown* site : sites) site->Release();
        for (HWND frame : frames) ::DestroyWindow(frame);
    }
    // A frame of its own with the control in its container; false when the container refused it.
    bool Embed(IUnknown* control, const std::wstring& title) {
        static const ATOM frameClass = [] {
            WNDCLASSW type{};
            type.lpfnWndProc = ::DefWindowProcW;
            type.hInstance = ::GetModuleHandleW(nullptr);
            type.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
            type.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
            type.lpszClassName = L"QelHostFrame";
            return ::RegisterClassW(&type);
        }();
        if (frameClass == 0) return false;
        HWND frame =
            ::CreateWindowExW(0, L"QelHostFrame", title.c_str(), WS_OVERLAPPEDWINDOW | WS_VISIBLE, CW_USEDEFAULT,
                              CW_USEDEFAULT, kFrameWidth, kFrameHeight, nullptr, nullptr, nullptr, nullptr);
        if (frame == nullptr) return false;
        frames_.push_back(frame);
        RECT area{};
        ::GetClientRect(frame, &area);
        HWND box = ::CreateWindowExW(0, L"AtlAxWin", L"", WS_CHILD | WS_VISIBLE, 0, 0, area.right, area.bottom, frame,
                                     nullptr, nullptr, nullptr);
        IUnknown* site = nullptr;
        if (box == nullptr || FAILED(attach_(control, box, &site))) return false;
        if (site != nullptr) sites_.push_back(site);
        return true;
    }

private:
    using Init = BOOL(WINAPI*)();
    using Attach = HRESULT(WINAPI*)(IUnknown*, HWND, IUnknown**);
    HMODULE atl_ = nullptr;
    Init init_ = nullptr;
    Attach attach_ = nullptr;
    std::vector<HWND> frames_;
    std::vector<IUnknown*> sites_;
};

// A page's parameters with the one parameter "SRC", as a browser hands a page's object tag to its control.
class SrcBag final : public IPropertyBag2 {
public:
    explicit SrcBag(const wchar_t* src) : src_(src) {}
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IPropertyBag2) ? static_cast<IPropertyBag2*>(this)
                                                                                   : nullptr;
        return *out != nullptr ? S_OK : E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP Read(ULONG count, PROPBAG2*, IErrorLog*, VARIANT* values, HRESULT* codes) override {
        for (ULONG i = 0; i < count; ++i) {
            values[i].vt = VT_BSTR;
            values[i].bstrVal = ::SysAllocString(src_.c_str());
            codes[i] = values[i].bstrVal != nullptr ? S_OK : E_OUTOFMEMORY;
        }
        return S_OK;
    }
    STDMETHODIMP Write(ULONG, PROPBAG2*, VARIANT*) override { return E_NOTIMPL; }
    STDMETHODIMP CountProperties(ULONG* count) override {
        *count = 1;
        return S_OK;
    }
    STDMETHODIMP GetPropertyInfo(ULONG first, ULONG, PROPBAG2* infos, ULONG* given) override {
        *given = first == 0 ? 1 : 0;
        if (first != 0) return S_OK;
        infos[0] = PROPBAG2{};
        infos[0].vt = VT_BSTR;
        infos[0].pstrName = static_cast<LPOLESTR>(::CoTaskMemAlloc(sizeof L"SRC"));
        if (infos[0].pstrName == nullptr) return E_OUTOFMEMORY;
        std::wcscpy(infos[0].pstrName, L"SRC");
        return S_OK;
    }
    STDMETHODIMP LoadObject(LPCOLESTR, DWORD, IUnknown*, IErrorLog*) override { return E_NOTIMPL; }

private:
    std::wstring src_;
};

class Host;

// The events of one control: each is printed and handed to the script's function of the event's name.
class EventSink final : public NamedDispatch {
public:
    EventSink(Host& host, const IID& events, ITypeInfo* names) : host_(host), events_(events), names_(names) {
        names_->AddRef();
    }
    ~EventSink() override { names_->Release(); }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override;

private:
    bool Answers(REFIID iid) const override { return IsEqualIID(iid, events_) != FALSE; }

    Host& host_;
    IID events_;
    ITypeInfo* names_;
};

// The script's "Host" object.
class Host final : public NamedDispatch {
public:
    enum Member : DISPID { kEcho = 1, kCreateControl, kQuit, kArgument, kArgumentCount, kCloseControls, kWait };

    Host(std::vector<std::wstring> arguments, Container& container)
        : arguments_(std::move(arguments)), container_(container) {}

    void SetScript(IActiveScript* script) { script_ = script; }
    bool QuitAsked() const { return quitAsked_; }
    int ExitCode() const { return exitCode_; }
    void Fail(int code) {
        exitCode_ = code;
        quitAsked_ = true;
    }

    // Calls the script's global function `name`, when it has one, with the event's arguments.
    void CallScript(const std::wstring& name, DISPPARAMS* params) {
        IDispatch* globals = nullptr;
        if (script_ == nullptr || FAILED(script_->GetScriptDispatch(nullptr, &globals)) || globals == nullptr) return;
        LPOLESTR member = const_cast<LPOLESTR>(name.c_str());
        DISPID id = DISPID_UNKNOWN;
        if (SUCCEEDED(globals->GetIDsOfNames(IID_NULL, &member, 1, LOCALE_USER_DEFAULT, &id))) {
            DISPPARAMS none{nullptr, nullptr, 0, 0};
            globals->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, params != nullptr ? params : &none,
                            nullptr, nullptr, nullptr);
        }
        globals->Release();
    }

    void Disconnect() {
        std::vector<std::pair<IConnectionPoint*, DWORD>> connections;
        connections.swap(connections_);
        for (auto& [point, cookie] : connections) {
            point->Unadvise(cookie);
            point->Release();
        }
    }

    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
        static const struct {
            const wchar_t* name;
            DISPID id;
        } kMembers[] = {
            {L"Echo", kEcho},         {L"CreateControl", kCreateControl}, {L"Quit", kQuit},
            {L"Argument", kArgument}, {L"ArgumentCount", kArgumentCount}, {L"CloseControls", kCloseControls},
            {L"Wait", kWait}};
        HRESULT result = S_OK;
        for (UINT i = 0; i < count; ++i) {
            ids[i] = DISPID_UNKNOWN;
            for (const auto& member : kMembers)
                if (i == 0 && _wcsicmp(names[0], member.name) == 0) ids[0] = member.id;
            if (ids[i] == DISPID_UNKNOWN) result = DISP_E_UNKNOWNNAME;
        }
        return result;
    }

    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                        UINT*) override {
        VARIANT argument;
        ::VariantInit(&argument);
        const bool given = params != nullptr && params->cArgs > 0;
        switch (id) {
            case kEcho:
                if (!given) return DISP_E_BADPARAMCOUNT;
                Print(params->rgvarg[params->cArgs - 1].vt == VT_BSTR
                          ? std::wstring(params->rgvarg[params->cArgs - 1].bstrVal)
                          : Describe(params->rgvarg[params->cArgs - 1]));
                return S_OK;
            case kQuit:
                exitCode_ = 0;
                if (given && SUCCEEDED(::VariantChangeType(&argument, &params->rgvarg[params->cArgs - 1], 0, VT_I4)))
                    exitCode_ = argument.lVal;
                quitAsked_ = true;
                return S_OK;
            case kArgumentCount:
                if (result == nullptr) return E_POINTER;
                result->vt = VT_I4;
                result->lVal = static_cast<LONG>(arguments_.size());
                return S_OK;
            case kArgument: {
                if (!given || result == nullptr) return DISP_E_BADPARAMCOUNT;
                if (FAILED(::VariantChangeType(&argument, &params->rgvarg[params->cArgs - 1], 0, VT_I4)))
                    return DISP_E_TYPEMISMATCH;
                const LONG index = argument.lVal;
                result->vt = VT_BSTR;
                result->bstrVal = index >= 0 && static_cast<size_t>(index) < arguments_.size()
                                      ? ::SysAllocString(arguments_[static_cast<size_t>(index)].c_str())
                                      : ::SysAllocString(L"");
                return S_OK;
            }
            case kCloseControls:
                Disconnect();
                container_.CloseAll();
                return S_OK;
            case kWait: {
                if (!given) return DISP_E_BADPARAMCOUNT;
                if (FAILED(::VariantChangeType(&argument, &params->rgvarg[params->cArgs - 1], 0, VT_I4)))
                    return DISP_E_TYPEMISMATCH;
                Pump(static_cast<DWORD>(argument.lVal > 0 ? argument.lVal : 0));
                return S_OK;
            }
            case kCreateControl: {
                if (!given || result == nullptr) return DISP_E_BADPARAMCOUNT;
                if (FAILED(::VariantChangeType(&argument, &params->rgvarg[params->cArgs - 1], 0, VT_BSTR)))
                    return DISP_E_TYPEMISMATCH;
                VARIANT src;
                ::VariantInit(&src);
                if (params->cArgs > 1 &&
                    FAILED(::VariantChangeType(&src, &params->rgvarg[params->cArgs - 2], 0, VT_BSTR))) {
                    ::VariantClear(&argument);
                    return DISP_E_TYPEMISMATCH;
                }
                IDispatch* control = nullptr;
                const HRESULT created =
                    CreateControl(argument.bstrVal, src.vt == VT_BSTR ? src.bstrVal : nullptr, &control);
                ::VariantClear(&argument);
                ::VariantClear(&src);
                if (FAILED(created)) return created;
                result->vt = VT_DISPATCH;
                result->pdispVal = control;
                return S_OK;
            }
            default: return DISP_E_MEMBERNOTFOUND;
        }
    }

private:
    // Creates the control, advises a sink on its event interface (found through the control's type library), puts
    // the control in a container window and, with `src`, loads the page parameter "SRC" into it.
    HRESULT CreateControl(const wchar_t* progId, const wchar_t* src, IDispatch** out) {
        CLSID clsid{};
        HRESULT result = ::CLSIDFromProgID(progId, &clsid);
        if (SUCCEEDED(result))
            result =
                ::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, reinterpret_cast<void**>(out));
        if (FAILED(result)) return result;
        Advise(*out);
        if (!container_.Embed(*out, progId)) Print(L"the container did not take the control");
        if (src != nullptr) {
            IPersistPropertyBag2* persist = nullptr;
            SrcBag bag(src);
            if (FAILED((*out)->QueryInterface(IID_IPersistPropertyBag2, reinterpret_cast<void**>(&persist))) ||
                FAILED(persist->Load(&bag, nullptr)))
                Print(L"the control did not take its SRC");
            if (persist != nullptr) persist->Release();
        }
        return S_OK;
    }

    // Dispatches messages for `milliseconds`.
    static void Pump(DWORD milliseconds) {
        const ULONGLONG end = ::GetTickCount64() + milliseconds;
        for (ULONGLONG now = ::GetTickCount64(); now < end; now = ::GetTickCount64()) {
            ::MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT);
            MSG message;
            while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                ::TranslateMessage(&message);
                ::DispatchMessageW(&message);
            }
        }
    }

    void Advise(IDispatch* control) {
        IConnectionPointContainer* container = nullptr;
        if (FAILED(control->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container))))
            return;
        ITypeInfo* own = nullptr;
        ITypeLib* library = nullptr;
        UINT index = 0;
        if (SUCCEEDED(control->GetTypeInfo(0, LOCALE_USER_DEFAULT, &own)) &&
            SUCCEEDED(own->GetContainingTypeLib(&library, &index))) {
            IEnumConnectionPoints* points = nullptr;
            if (SUCCEEDED(container->EnumConnectionPoints(&points))) {
                IConnectionPoint* point = nullptr;
                while (points->Next(1, &point, nullptr) == S_OK) {
                    IID events{};
                    ITypeInfo* names = nullptr;
                    if (SUCCEEDED(point->GetConnectionInterface(&events)) &&
                        !IsEqualIID(events, IID_IPropertyNotifySink) &&
                        SUCCEEDED(library->GetTypeInfoOfGuid(events, &names))) {
                        auto* sink = new EventSink(*this, events, names);
                        DWORD cookie = 0;
                        if (SUCCEEDED(point->Advise(sink, &cookie))) {
                            point->AddRef();
                            connections_.emplace_back(point, cookie);
                        }
                        sink->Release();
                        names->Release();
                    }
                    point->Release();
                }
                points->Release();
            }
        }
        if (library != nullptr) library->Release();
        if (own != nullptr) own->Release();
        container->Release();
    }

    std::vector<std::wstring> arguments_;
    Container& container_;
    IActiveScript* script_ = nullptr;
    std::vector<std::pair<IConnectionPoint*, DWORD>> connections_;
    bool quitAsked_ = false;
    int exitCode_ = 0;
};

STDMETHODIMP EventSink::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) {
    BSTR name = nullptr;
    UINT found = 0;
    if (FAILED(names_->GetNames(id, &name, 1, &found)) || found == 0) return S_OK;
    std::wstring line = L"event " + std::wstring(name) + L"(";
    // The arguments come last first.
    for (UINT i = params != nullptr ? params->cArgs : 0; i-- > 0;) {
        line += Describe(params->rgvarg[i]);
        if (i > 0) line += L", ";
    }
    Print(line + L")");
    host_.CallScript(name, params);
    ::SysFreeString(name);
    return S_OK;
}

class ScriptSite final : public IActiveScriptSite {
public:
    explicit ScriptSite(Host& host) : host_(host) {}
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, __uuidof(IActiveScriptSite))
                   ? static_cast<IActiveScriptSite*>(this)
                   : nullptr;
        return *out != nullptr ? S_OK : E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP GetLCID(LCID* lcid) override {
        *lcid = LOCALE_USER_DEFAULT;
        return S_OK;
    }
    STDMETHODIMP GetItemInfo(LPCOLESTR name, DWORD mask, IUnknown** item, ITypeInfo** type) override {
        if (type != nullptr) *type = nullptr;
        if (item != nullptr) *item = nullptr;
        if (_wcsicmp(name, L"Host") != 0) return TYPE_E_ELEMENTNOTFOUND;
        if ((mask & SCRIPTINFO_IUNKNOWN) != 0 && item != nullptr) {
            *item = static_cast<IDispatch*>(&host_);
            host_.AddRef();
        }
        return S_OK;
    }
    STDMETHODIMP GetDocVersionString(BSTR* version) override {
        *version = ::SysAllocString(L"qelhost");
        return S_OK;
    }
    STDMETHODIMP OnScriptTerminate(const VARIANT*, const EXCEPINFO*) override { return S_OK; }
    STDMETHODIMP OnStateChange(SCRIPTSTATE) override { return S_OK; }
    STDMETHODIMP OnScriptError(IActiveScriptError* error) override {
        EXCEPINFO info{};
        DWORD context = 0;
        ULONG line = 0;
        LONG column = 0;
        error->GetExceptionInfo(&info);
        error->GetSourcePosition(&context, &line, &column);
        wchar_t code[16] = {};
        std::swprintf(code, std::size(code), L"0x%08lX", static_cast<unsigned long>(info.scode));
        const std::wstring text =
            info.bstrDescription != nullptr && *info.bstrDescription != L'\0' ? info.bstrDescription : L"failed";
        Print(L"script error, line " + std::to_wstring(line + 1) + L": " + text + L" (" + code + L")");
        ::SysFreeString(info.bstrSource);
        ::SysFreeString(info.bstrDescription);
        ::SysFreeString(info.bstrHelpFile);
        host_.Fail(kExitScriptError);
        return S_OK;
    }
    STDMETHODIMP OnEnterScript() override { return S_OK; }
    STDMETHODIMP OnLeaveScript() override { return S_OK; }

private:
    Host& host_;
};

bool ReadScript(const wchar_t* path, std::wstring& text) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const int chars = ::MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    text.assign(static_cast<size_t>(chars > 0 ? chars : 0), L'\0');
    if (chars > 0) ::MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(), chars);
    return true;
}

// Pumps until the script quits or the time is up; false on time-out.
bool PumpUntilQuit(const Host& host, DWORD timeoutSeconds) {
    const ULONGLONG until = ::GetTickCount64() + static_cast<ULONGLONG>(timeoutSeconds) * 1000;
    while (!host.QuitAsked()) {
        const ULONGLONG now = ::GetTickCount64();
        if (now >= until) return false;
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(until - now), QS_ALLINPUT);
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
    }
    return true;
}

bool HeapsAreWhole() {
    constexpr DWORD kMostHeaps = 64;
    HANDLE heaps[kMostHeaps];
    const DWORD count = ::GetProcessHeaps(kMostHeaps, heaps);
    for (DWORD i = 0; i < count && i < kMostHeaps; ++i)
        if (!::HeapValidate(heaps[i], 0, nullptr)) return false;
    return true;
}

int Run(const wchar_t* scriptPath, std::vector<std::wstring> arguments, DWORD timeoutSeconds) {
    std::wstring code;
    if (!ReadScript(scriptPath, code)) {
        Print(L"cannot read the script " + std::wstring(scriptPath));
        return kExitUsage;
    }
    CLSID engineClass{};
    IActiveScript* script = nullptr;
    IActiveScriptParse* parse = nullptr;
    if (FAILED(::CLSIDFromProgID(L"JScript", &engineClass)) ||
        FAILED(::CoCreateInstance(engineClass, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IActiveScript),
                                  reinterpret_cast<void**>(&script))) ||
        FAILED(script->QueryInterface(__uuidof(IActiveScriptParse), reinterpret_cast<void**>(&parse)))) {
        if (script != nullptr) script->Release();
        Print(L"no JScript engine");
        return kExitScriptError;
    }
    Container container;
    if (!container.Load()) {
        script->Release();
        parse->Release();
        Print(L"no ATL container (atl.dll)");
        return kExitScriptError;
    }
    auto* host = new Host(std::move(arguments), container);
    ScriptSite site(*host);
    host->SetScript(script);
    parse->InitNew();
    script->SetScriptSite(&site);
    script->AddNamedItem(L"Host", SCRIPTITEM_ISVISIBLE);
    EXCEPINFO failure{};
    const HRESULT parsed = parse->ParseScriptText(code.c_str(), nullptr, nullptr, nullptr, 0, 0, 0, nullptr, &failure);
    if (SUCCEEDED(parsed)) script->SetScriptState(SCRIPTSTATE_CONNECTED);

    int exitCode = host->ExitCode();
    if (FAILED(parsed) && !host->QuitAsked()) {
        exitCode = kExitScriptError;
    } else if (!PumpUntilQuit(*host, timeoutSeconds)) {
        Print(L"timed out after " + std::to_wstring(timeoutSeconds) + L" s");
        exitCode = kExitTimedOut;
    } else {
        exitCode = host->ExitCode();
    }
    host->Disconnect();
    host->SetScript(nullptr);
    script->Close();
    parse->Release();
    script->Release();
    host->Release();
    return exitCode;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    DWORD timeoutSeconds = kDefaultTimeoutSeconds;
    int first = 1;
    if (argc > first && _wcsnicmp(argv[first], kTimeoutSwitch, kTimeoutSwitchChars) == 0) {
        timeoutSeconds = static_cast<DWORD>(std::wcstoul(argv[first] + kTimeoutSwitchChars, nullptr, 10));
        ++first;
    }
    if (argc <= first) {
        Print(L"usage: qelhost [/timeout:SECONDS] SCRIPT.js [ARGUMENTS...]");
        return kExitUsage;
    }
    std::vector<std::wstring> arguments(argv + first + 1, argv + argc);
    ::CoInitialize(nullptr);
    int exitCode = Run(argv[first], std::move(arguments), timeoutSeconds);
    ::CoUninitialize();
    if (!HeapsAreWhole()) {
        Print(L"heap damaged");
        exitCode = kExitHeapDamaged;
    }
    return exitCode;
}
