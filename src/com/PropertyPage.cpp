#include "com/PropertyPage.h"

#include <cwchar>

#include "com/Module.h"
#include "com/WindowClass.h"

namespace com {
namespace {

// Marks a page's dialog that holds the module, from its WM_INITDIALOG to its WM_NCDESTROY.
constexpr const wchar_t* kModuleHold = L"ComPageHoldsModule";

void DetachPage(HWND window) { ::SetWindowLongPtrW(window, DWLP_USER, 0); }

HINSTANCE Resources() { return Module::Get()->ResourceInstance(); }

// The size of the page's dialog in pixels, from a hidden copy of it.
SIZE DialogSize(int dialog, DLGPROC procedure, LPARAM parameter) {
    SIZE size{0, 0};
    const HWND probe =
        ::CreateDialogParamW(Resources(), MAKEINTRESOURCEW(dialog), ::GetDesktopWindow(), procedure, parameter);
    if (probe == nullptr) return size;
    RECT bounds{};
    ::GetWindowRect(probe, &bounds);
    ::DestroyWindow(probe);
    size.cx = bounds.right - bounds.left;
    size.cy = bounds.bottom - bounds.top;
    return size;
}

}  // namespace

LPOLESTR LoadTaskString(int id) {
    const wchar_t* text = nullptr;
    const int length = ::LoadStringW(Resources(), static_cast<UINT>(id), reinterpret_cast<LPWSTR>(&text), 0);
    if (length <= 0 || text == nullptr) return nullptr;
    auto* copy = static_cast<LPOLESTR>(::CoTaskMemAlloc((static_cast<size_t>(length) + 1) * sizeof(wchar_t)));
    if (copy == nullptr) return nullptr;
    std::wmemcpy(copy, text, static_cast<size_t>(length));
    copy[length] = L'\0';
    return copy;
}

PropertyPage::PropertyPage(const PageResources& resources) : resources_(resources) {}

PropertyPage::~PropertyPage() {
    // The page is going: its dialog, whichever thread ends it, no longer reaches it.
    if (window_ != nullptr && ::IsWindow(window_)) DetachPage(window_);
    DestroyOnItsThread(window_, &DetachPage);
    ReleaseObjects();
    if (site_ != nullptr) site_->Release();
}

void PropertyPage::ReleaseObjects() {
    for (IUnknown* object : objects_) object->Release();
    objects_.clear();
}

void PropertyPage::SetDirty(bool dirty) {
    if (dirty_ == dirty) return;
    dirty_ = dirty;
    if (site_ != nullptr) site_->OnStatusChange(dirty ? PROPPAGESTATUS_DIRTY : PROPPAGESTATUS_CLEAN);
}

STDMETHODIMP PropertyPage::SetPageSite(IPropertyPageSite* site) {
    if (site != nullptr) site->AddRef();
    if (site_ != nullptr) site_->Release();
    site_ = site;
    return S_OK;
}

STDMETHODIMP PropertyPage::Activate(HWND parent, LPCRECT rect, BOOL) {
    if (rect == nullptr) return E_POINTER;
    if (window_ != nullptr) return E_UNEXPECTED;
    window_ = ::CreateDialogParamW(Resources(), MAKEINTRESOURCEW(resources_.dialog), parent, &DialogProc,
                                   reinterpret_cast<LPARAM>(this));
    if (window_ == nullptr) return HRESULT_FROM_WIN32(::GetLastError());
    ::MoveWindow(window_, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, TRUE);
    return S_OK;
}

STDMETHODIMP PropertyPage::Deactivate() {
    DestroyOnItsThread(window_, &DetachPage);
    window_ = nullptr;
    return S_OK;
}

STDMETHODIMP PropertyPage::GetPageInfo(PROPPAGEINFO* info) {
    if (info == nullptr) return E_POINTER;
    info->cb = sizeof *info;
    info->pszTitle = LoadTaskString(resources_.title);
    info->size = DialogSize(resources_.dialog, &DialogProc, 0);
    info->pszHelpFile = LoadTaskString(resources_.helpFile);
    info->pszDocString = LoadTaskString(resources_.docString);
    info->dwHelpContext = 0;
    return S_OK;
}

STDMETHODIMP PropertyPage::SetObjects(ULONG count, IUnknown** objects) {
    if (count > 0 && objects == nullptr) return E_POINTER;
    ReleaseObjects();
    for (ULONG i = 0; i < count; ++i) {
        if (objects[i] == nullptr) continue;
        objects[i]->AddRef();
        objects_.push_back(objects[i]);
    }
    return S_OK;
}

STDMETHODIMP PropertyPage::Show(UINT command) {
    if (window_ == nullptr) return E_UNEXPECTED;
    ::ShowWindow(window_, static_cast<int>(command));
    return S_OK;
}

STDMETHODIMP PropertyPage::Move(LPCRECT rect) {
    if (rect == nullptr) return E_POINTER;
    if (window_ == nullptr) return E_UNEXPECTED;
    ::MoveWindow(window_, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, TRUE);
    return S_OK;
}

STDMETHODIMP PropertyPage::IsPageDirty() { return dirty_ ? S_OK : S_FALSE; }

STDMETHODIMP PropertyPage::Help(LPCOLESTR) { return E_NOTIMPL; }

STDMETHODIMP PropertyPage::TranslateAccelerator(MSG* message) {
    if (message == nullptr) return E_POINTER;
    if (window_ == nullptr) return S_FALSE;
    return ::IsDialogMessageW(window_, message) ? S_OK : S_FALSE;
}

INT_PTR CALLBACK PropertyPage::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        // The probe that measures the page has no page behind it.
        if (lParam == 0) return TRUE;
        ::SetWindowLongPtrW(window, DWLP_USER, lParam);
        reinterpret_cast<PropertyPage*>(lParam)->window_ = window;
        // The dialog runs the module's code until its end, also when its page has gone before it.
        if (::SetPropW(window, kModuleHold, reinterpret_cast<HANDLE>(1))) Module::Get()->Lock();
    }
    if (message == WM_NCDESTROY && ::RemovePropW(window, kModuleHold) != nullptr) {
        if (auto* page = reinterpret_cast<PropertyPage*>(::GetWindowLongPtrW(window, DWLP_USER)); page != nullptr) {
            INT_PTR ignored = FALSE;
            page->OnPageMessage(message, wParam, lParam, &ignored);
            page->window_ = nullptr;
        }
        Module::Get()->Unlock();
        return FALSE;
    }
    auto* page = reinterpret_cast<PropertyPage*>(::GetWindowLongPtrW(window, DWLP_USER));
    if (page == nullptr) {
        // A dialog whose page went away on another thread ends here, on its own.
        if (message == DetachedWindowMessage()) {
            ::DestroyWindow(window);
            return TRUE;
        }
        return FALSE;
    }
    if (message == WM_STYLECHANGING && wParam == static_cast<WPARAM>(GWL_EXSTYLE)) {
        // The frame moves the keyboard focus into the page's controls.
        reinterpret_cast<STYLESTRUCT*>(lParam)->styleNew |= WS_EX_CONTROLPARENT;
        return TRUE;
    }
    INT_PTR result = FALSE;
    if (page->OnPageMessage(message, wParam, lParam, &result)) return result;
    if (message == WM_NCDESTROY) page->window_ = nullptr;
    return FALSE;
}

}  // namespace com
