// In-place activation of a windowed control: the site's window context, the control's window as a child of the
// site's window, UI activation as the frame's active object, the position and clip rectangles, and the window's
// default messages (painting, focus and mouse activation).
#include <olectl.h>

#include "com/Control.h"
#include "com/Module.h"
#include "com/WindowClass.h"

namespace com {
namespace {

// The control's window class; a window of it holds it.
SharedWindowClass g_windowClass(L"ComControlWindow", CS_DBLCLKS, reinterpret_cast<LPCWSTR>(IDC_ARROW));

template <typename I>
void ReleaseAndClear(I*& pointer) {
    if (pointer != nullptr) {
        pointer->Release();
        pointer = nullptr;
    }
}

}  // namespace

HRESULT Control::InPlaceActivate(LONG verb, const RECT* position) {
    if (clientSite_ == nullptr) return E_UNEXPECTED;
    if (!inPlaceActive_) {
        if (inPlaceSite_ == nullptr) {
            clientSite_->QueryInterface(IID_IOleInPlaceSiteEx, reinterpret_cast<void**>(&inPlaceSiteEx_));
            if (inPlaceSiteEx_ != nullptr) {
                inPlaceSite_ = inPlaceSiteEx_;
                inPlaceSite_->AddRef();
            } else if (FAILED(
                           clientSite_->QueryInterface(IID_IOleInPlaceSite, reinterpret_cast<void**>(&inPlaceSite_)))) {
                return E_FAIL;
            }
        }
        if (inPlaceSite_->CanInPlaceActivate() != S_OK) return E_FAIL;
        inPlaceActive_ = true;
        if (inPlaceSiteEx_ != nullptr) {
            BOOL noRedraw = FALSE;
            inPlaceSiteEx_->OnInPlaceActivateEx(&noRedraw, 0);
        } else {
            inPlaceSite_->OnInPlaceActivate();
        }
    }

    ReleaseAndClear(frame_);
    ReleaseAndClear(document_);
    RECT placed = position != nullptr ? *position : position_;
    RECT clip = placed;
    OLEINPLACEFRAMEINFO frameInfo{};
    frameInfo.cb = sizeof frameInfo;
    if (SUCCEEDED(inPlaceSite_->GetWindowContext(&frame_, &document_, &placed, &clip, &frameInfo)) &&
        position != nullptr)
        placed = *position;

    HWND parent = nullptr;
    if (FAILED(inPlaceSite_->GetWindow(&parent)) || parent == nullptr) {
        InPlaceDeactivate();
        return E_FAIL;
    }
    if (window_ == nullptr) {
        const HRESULT created = CreateControlWindow(parent, placed);
        if (FAILED(created)) {
            InPlaceDeactivate();
            return created;
        }
    } else if (::GetParent(window_) != parent) {
        ::SetParent(window_, parent);
    }
    SetObjectRects(&placed, &clip);
    ::ShowWindow(window_, SW_SHOW);

    if (verb == OLEIVERB_UIACTIVATE) return UIActivate();
    return S_OK;
}

HRESULT Control::UIActivate() {
    if (!uiActive_) {
        uiActive_ = true;
        inPlaceSite_->OnUIActivate();
        auto* active = static_cast<IOleInPlaceActiveObject*>(this);
        if (frame_ != nullptr) {
            frame_->SetActiveObject(active, nullptr);
            frame_->SetBorderSpace(nullptr);
        }
        if (document_ != nullptr) {
            document_->SetActiveObject(active, nullptr);
            document_->SetBorderSpace(nullptr);
        }
        clientSite_->ShowObject();
    }
    const HWND focus = ::GetFocus();
    if (window_ != nullptr && focus != window_ && !::IsChild(window_, focus)) ::SetFocus(window_);
    return S_OK;
}

HRESULT Control::CreateControlWindow(HWND parent, const RECT& position) {
    if (!g_windowClass.Retain(&WindowProc)) return HRESULT_FROM_WIN32(::GetLastError());
    const HWND window =
        ::CreateWindowExW(class_.windowExStyle, g_windowClass.Name(), L"", class_.windowStyle, position.left,
                          position.top, position.right - position.left, position.bottom - position.top, parent, nullptr,
                          Module::Get()->Instance(), this);
    if (window == nullptr) {
        const DWORD error = ::GetLastError();
        // A window that failed in WM_CREATE was counted at WM_NCCREATE and uncounted at WM_NCDESTROY.
        g_windowClass.Release();
        return error != 0 ? HRESULT_FROM_WIN32(error) : E_FAIL;
    }
    g_windowClass.Release();
    return S_OK;
}

void Control::DestroyControlWindow() {
    DestroyOnItsThread(window_, [](HWND window) { ::SetWindowLongPtrW(window, GWLP_USERDATA, 0); });
    window_ = nullptr;
}

LRESULT CALLBACK Control::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* self = static_cast<Control*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        self->window_ = window;
        // The window runs the module's code until its end, also when its control has gone before it.
        g_windowClass.Retain(&WindowProc);
        Module::Get()->Lock();
    }
    auto* self = reinterpret_cast<Control*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_NCDESTROY) {
        ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        if (self != nullptr && self->window_ == window) self->window_ = nullptr;
        const LRESULT result = ::DefWindowProcW(window, message, wParam, lParam);
        g_windowClass.Release();
        Module::Get()->Unlock();
        return result;
    }
    if (self == nullptr) {
        // A window whose control went away on another thread ends here, on its own.
        if (message == DetachedWindowMessage()) {
            ::DestroyWindow(window);
            return 0;
        }
        return ::DefWindowProcW(window, message, wParam, lParam);
    }
    LRESULT result = 0;
    if (self->ProcessWindowMessage(window, message, wParam, lParam, &result)) return result;
    return self->HandleMessage(message, wParam, lParam);
}

bool Control::ProcessWindowMessage(HWND, UINT, WPARAM, LPARAM, LRESULT*) { return false; }

LRESULT Control::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_PAINT: {
            PAINTSTRUCT paint{};
            const HDC dc = ::BeginPaint(window_, &paint);
            if (dc != nullptr) {
                DrawInfo info{dc, {}, DVASPECT_CONTENT, false};
                ::GetClientRect(window_, &info.bounds);
                OnDraw(info);
            }
            ::EndPaint(window_, &paint);
            return 0;
        }
        case WM_SETFOCUS:
        case WM_KILLFOCUS: {
            const bool gained = message == WM_SETFOCUS;
            if (gained && inPlaceActive_ && !uiActive_) InPlaceActivate(OLEIVERB_UIACTIVATE, nullptr);
            IOleControlSite* controlSite = nullptr;
            if (clientSite_ != nullptr &&
                SUCCEEDED(clientSite_->QueryInterface(IID_IOleControlSite, reinterpret_cast<void**>(&controlSite)))) {
                controlSite->OnFocus(gained ? TRUE : FALSE);
                controlSite->Release();
            }
            break;
        }
        case WM_MOUSEACTIVATE:
            if (inPlaceActive_ && !uiActive_) InPlaceActivate(OLEIVERB_UIACTIVATE, nullptr);
            break;
        default: break;
    }
    // Notifications that a parent reflects to the control, and everything else, get the default handling.
    return ::DefWindowProcW(window_, message, wParam, lParam);
}

// IOleWindow, IOleInPlaceObject(Windowless)

STDMETHODIMP Control::GetWindow(HWND* window) {
    if (window == nullptr) return E_POINTER;
    *window = window_;
    return window_ != nullptr ? S_OK : E_FAIL;
}

STDMETHODIMP Control::ContextSensitiveHelp(BOOL) { return E_NOTIMPL; }

STDMETHODIMP Control::InPlaceDeactivate() {
    if (!inPlaceActive_) return S_OK;
    UIDeactivate();
    inPlaceActive_ = false;
    DestroyControlWindow();
    if (inPlaceSiteEx_ != nullptr) {
        inPlaceSiteEx_->OnInPlaceDeactivateEx(TRUE);
    } else if (inPlaceSite_ != nullptr) {
        inPlaceSite_->OnInPlaceDeactivate();
    }
    ReleaseAndClear(frame_);
    ReleaseAndClear(document_);
    return S_OK;
}

STDMETHODIMP Control::UIDeactivate() {
    if (!uiActive_) return S_OK;
    uiActive_ = false;
    if (document_ != nullptr) document_->SetActiveObject(nullptr, nullptr);
    if (frame_ != nullptr) frame_->SetActiveObject(nullptr, nullptr);
    if (inPlaceSite_ != nullptr) inPlaceSite_->OnUIDeactivate(FALSE);
    return S_OK;
}

STDMETHODIMP Control::SetObjectRects(LPCRECT position, LPCRECT clip) {
    if (position == nullptr || clip == nullptr) return E_POINTER;
    position_ = *position;
    if (window_ == nullptr) return S_OK;
    // Only the part inside the clip rectangle shows; the system owns a region once it is set.
    RECT visible{};
    ::IntersectRect(&visible, position, clip);
    if (::EqualRect(&visible, position)) {
        ::SetWindowRgn(window_, nullptr, TRUE);
    } else {
        const HRGN region = ::CreateRectRgn(visible.left - position->left, visible.top - position->top,
                                            visible.right - position->left, visible.bottom - position->top);
        if (region != nullptr && ::SetWindowRgn(window_, region, TRUE) == 0) ::DeleteObject(region);
    }
    ::SetWindowPos(window_, nullptr, position->left, position->top, position->right - position->left,
                   position->bottom - position->top, SWP_NOZORDER | SWP_NOACTIVATE);
    return S_OK;
}

STDMETHODIMP Control::ReactivateAndUndo() { return E_NOTIMPL; }

// The control always has a window of its own, so no message comes through the site.
STDMETHODIMP Control::OnWindowMessage(UINT, WPARAM, LPARAM, LRESULT*) { return S_FALSE; }

STDMETHODIMP Control::GetDropTarget(IDropTarget**) { return E_NOTIMPL; }

// IOleInPlaceActiveObject

STDMETHODIMP Control::TranslateAccelerator(LPMSG) { return S_FALSE; }

STDMETHODIMP Control::OnFrameWindowActivate(BOOL) { return S_OK; }

STDMETHODIMP Control::OnDocWindowActivate(BOOL) { return S_OK; }

STDMETHODIMP Control::ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) { return S_OK; }

STDMETHODIMP Control::EnableModeless(BOOL) { return S_OK; }

HRESULT Control::ShowPropertyFrame(HWND owner) {
    // A container that shows property frames of its own, with its extended pages, is asked first.
    IOleControlSite* controlSite = nullptr;
    if (clientSite_ != nullptr &&
        SUCCEEDED(clientSite_->QueryInterface(IID_IOleControlSite, reinterpret_cast<void**>(&controlSite)))) {
        const HRESULT shown = controlSite->ShowPropertyFrame();
        controlSite->Release();
        if (SUCCEEDED(shown)) return shown;
    }
    CAUUID pages{};
    HRESULT result = GetPages(&pages);
    if (FAILED(result)) return result;
    LPOLESTR caption = nullptr;
    GetUserType(USERCLASSTYPE_SHORT, &caption);
    IUnknown* self = Identity();
    result = ::OleCreatePropertyFrame(owner, 0, 0, caption, 1, &self, pages.cElems, pages.pElems,
                                      ::GetUserDefaultLCID(), 0, nullptr);
    ::CoTaskMemFree(caption);
    ::CoTaskMemFree(pages.pElems);
    return result;
}

}  // namespace com
