// Window and display members: where the control's windows are, how they look and what the session's and the
// screen's geometry is. The window work is the client object's; the control adds only what its container must
// hear when the control's own window moves or changes size.
#include <algorithm>
#include <climits>

#include "controls/qelclobj/activex/MemberForms.h"
#include "controls/qelclobj/activex/QELClient.h"
#include "qco/QcoDisplay.h"
#include "qco/QcoInstance.h"
#include "qco/SessionOps.h"

namespace {

constexpr LONG kWholeWindow = 0x1;
constexpr LONG kScreenCoordinates = 0x2;
// The largest width or height that any window of the control may be given; a larger one, or a negative one, is
// refused with kWindowTooLarge before any window or container hears of it.
constexpr std::uint32_t kMaxWindowExtent = 65535;

// A coordinate moved by an offset, held to the range of a coordinate: a page may pass any position.
LONG Moved(LONG value, LONG offset) {
    return static_cast<LONG>(std::clamp<long long>(static_cast<long long>(value) + offset, LONG_MIN, LONG_MAX));
}

// The offsets by which the frame of `window`'s style lies outside its client area.
RECT FrameOf(HWND window) {
    RECT frame{};
    ::AdjustWindowRect(&frame, static_cast<DWORD>(::GetWindowLongPtrW(window, GWL_STYLE)), FALSE);
    return frame;
}

}  // namespace

void CQELClient::ReportControlPosition(LONG x, LONG y, LONG flags) {
    HWND window = ControlWindow();
    if (window == nullptr) return;
    POINT origin{x, y};
    if ((flags & kWholeWindow) == 0) {
        const RECT frame = FrameOf(window);
        origin.x = Moved(origin.x, frame.left);
        origin.y = Moved(origin.y, frame.top);
    }
    if ((flags & kScreenCoordinates) != 0) {
        if (HWND parent = ::GetParent(window); parent != nullptr) ::ScreenToClient(parent, &origin);
    }
    if (InPlaceSite() == nullptr) return;
    RECT client{};
    ::GetClientRect(window, &client);
    RECT position{origin.x, origin.y, Moved(origin.x, client.right - client.left),
                  Moved(origin.y, client.bottom - client.top)};
    InPlaceSite()->OnPosRectChange(&position);
}

CQELClient::ControlSizing CQELClient::RequestControlSize(LONG width, LONG height, LONG flags) {
    HWND window = ControlWindow();
    if (window == nullptr) return ControlSizing::kLeftToClientObject;
    RECT current{};
    ::GetWindowRect(window, &current);
    SIZE target{width, height};
    if ((flags & kWholeWindow) == 0) {
        const RECT frame = FrameOf(window);
        target.cx += frame.right - frame.left;
        target.cy += frame.bottom - frame.top;
    }
    if (target.cx == current.right - current.left && target.cy == current.bottom - current.top)
        return ControlSizing::kDone;

    HDC screen = ::GetDC(nullptr);
    const SIZEL extent{::MulDiv(com::kHimetricPerInch, target.cx, ::GetDeviceCaps(screen, LOGPIXELSX)),
                       ::MulDiv(com::kHimetricPerInch, target.cy, ::GetDeviceCaps(screen, LOGPIXELSY))};
    ::ReleaseDC(nullptr, screen);
    if (extent.cx == 0 || extent.cy == 0) return ControlSizing::kDone;
    SetExtentValue(extent);
    SetNaturalExtent(extent);
    if (ClientSite() == nullptr) return ControlSizing::kLeftToClientObject;
    return SUCCEEDED(ClientSite()->RequestNewObjectLayout()) ? ControlSizing::kDone
                                                             : ControlSizing::kLeftToClientObject;
}

namespace {

enum class Axis { Horizontal, Vertical };

// One axis of what `read` gives for a window of `type`: its width or height, or its left or top.
template <typename Value>
HRESULT ReadWindowAxis(CQELClient& control, QELWindowType type, LONG flags, LONG* out, Axis axis,
                       QcoStatus (*read)(QcoInstance, std::uint32_t, std::uint32_t, Value*, Value*)) {
    return GatedGetter(control, out, [&](QcoInstance instance, LONG& value) {
        Value horizontal = 0;
        Value vertical = 0;
        const QcoStatus status =
            read(instance, RawEnum(type), static_cast<std::uint32_t>(flags), &horizontal, &vertical);
        value = static_cast<LONG>(axis == Axis::Horizontal ? horizontal : vertical);
        return status;
    });
}

}  // namespace

STDMETHODIMP CQELClient::GetWindowWidth(QELWindowType type, LONG flags, LONG* width) {
    return ReadWindowAxis(*this, type, flags, width, Axis::Horizontal, QcoDisp_GetWindowSize);
}

STDMETHODIMP CQELClient::GetWindowHeight(QELWindowType type, LONG flags, LONG* height) {
    return ReadWindowAxis(*this, type, flags, height, Axis::Vertical, QcoDisp_GetWindowSize);
}

STDMETHODIMP CQELClient::GetWindowXPosition(QELWindowType type, LONG flags, LONG* x) {
    return ReadWindowAxis(*this, type, flags, x, Axis::Horizontal, QcoDisp_GetWindowPosition);
}

STDMETHODIMP CQELClient::GetWindowYPosition(QELWindowType type, LONG flags, LONG* y) {
    return ReadWindowAxis(*this, type, flags, y, Axis::Vertical, QcoDisp_GetWindowPosition);
}

STDMETHODIMP CQELClient::SetWindowSize(QELWindowType type, LONG width, LONG height, LONG flags, LONG* code) {
    if (const HRESULT refused = ZoneGate(); refused != S_OK) return refused;
    // The container sizes the control's own window; only when it will not does the client object do it. A size
    // that no window may have goes to the client object, which refuses it, so that the extent stays as it was.
    const bool fits =
        static_cast<std::uint32_t>(width) <= kMaxWindowExtent && static_cast<std::uint32_t>(height) <= kMaxWindowExtent;
    if (RawEnum(type) == WindowTypeControl && fits &&
        RequestControlSize(width, height, flags) == ControlSizing::kDone) {
        if (code != nullptr) *code = 0;
        return S_OK;
    }
    const QcoStatus status =
        QcoDisp_SetWindowSize(instance_, RawEnum(type), static_cast<std::uint32_t>(width),
                              static_cast<std::uint32_t>(height), static_cast<std::uint32_t>(flags));
    if (code != nullptr) *code = static_cast<LONG>(status);
    return ReturnError(status);
}

STDMETHODIMP CQELClient::SetWindowPosition(QELWindowType type, LONG x, LONG y, LONG flags, LONG* code) {
    return GatedWithCode(*this, code, [&](QcoInstance instance) {
        if (RawEnum(type) == WindowTypeControl) ReportControlPosition(x, y, flags);
        return QcoDisp_SetWindowPosition(instance, RawEnum(type), x, y, static_cast<std::uint32_t>(flags));
    });
}

STDMETHODIMP CQELClient::DisplayWindow(QELWindowType type, LONG* code) {
    const std::uint32_t kind = RawEnum(type);
    return GatedWithCode(*this, code, [kind](QcoInstance instance) { return QcoDisp_DisplayWindow(instance, kind); });
}

STDMETHODIMP CQELClient::HideWindow(QELWindowType type, LONG* code) {
    const std::uint32_t kind = RawEnum(type);
    return GatedWithCode(*this, code, [kind](QcoInstance instance) { return QcoDisp_HideWindow(instance, kind); });
}

STDMETHODIMP CQELClient::UndockWindow(LONG* code) { return GatedWithCode(*this, code, QcoDisp_UndockWindow); }
STDMETHODIMP CQELClient::DockWindow(LONG* code) { return GatedWithCode(*this, code, QcoDisp_DockWindow); }
STDMETHODIMP CQELClient::PlaceWindowOnTop(LONG* code) { return GatedWithCode(*this, code, QcoDisp_PlaceWindowOnTop); }
STDMETHODIMP CQELClient::PlaceWindowOnBottom(LONG* code) {
    return GatedWithCode(*this, code, QcoDisp_PlaceWindowOnBottom);
}
STDMETHODIMP CQELClient::MinimizeWindow(LONG* code) { return GatedWithCode(*this, code, QcoDisp_MinimizeWindow); }
STDMETHODIMP CQELClient::MaximizeWindow(LONG* code) { return GatedWithCode(*this, code, QcoDisp_MaximizeWindow); }
STDMETHODIMP CQELClient::RestoreWindow(LONG* code) { return GatedWithCode(*this, code, QcoDisp_RestoreWindow); }
STDMETHODIMP CQELClient::ShowTitleBar(LONG* code) { return GatedWithCode(*this, code, QcoDisp_ShowTitleBar); }
STDMETHODIMP CQELClient::HideTitleBar(LONG* code) { return GatedWithCode(*this, code, QcoDisp_HideTitleBar); }
STDMETHODIMP CQELClient::EnableSizingBorder(LONG* code) {
    return GatedWithCode(*this, code, QcoDisp_EnableSizingBorder);
}
STDMETHODIMP CQELClient::DisableSizingBorder(LONG* code) {
    return GatedWithCode(*this, code, QcoDisp_DisableSizingBorder);
}
STDMETHODIMP CQELClient::FullScreenWindow(LONG* code) { return GatedWithCode(*this, code, QcoDisp_FullScreenWindow); }
STDMETHODIMP CQELClient::FocusWindow(LONG* code) { return GatedWithCode(*this, code, QcoDisp_FocusWindow); }
STDMETHODIMP CQELClient::DeleteWindow(LONG* code) { return GatedWithCode(*this, code, QcoDisp_DeleteWindow); }

STDMETHODIMP CQELClient::NewWindow(LONG x, LONG y, LONG width, LONG height, LONG flags, LONG* code) {
    return GatedWithCode(*this, code, [&](QcoInstance instance) {
        return QcoDisp_NewWindow(instance, x, y, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                                 static_cast<std::uint32_t>(flags));
    });
}

STDMETHODIMP CQELClient::IsWindowDocked(VARIANT_BOOL* docked) {
    if (const HRESULT refused = ZoneGate(); refused != S_OK) return refused;
    // Docked is the answer also when the state cannot be read: a control without windows counts as docked.
    std::uint32_t state = 1;
    const QcoStatus status = QcoInst_GetState(instance_, qco::kStateDocked, &state);
    if (docked != nullptr) *docked = ToVariantBool(state == 1);
    return ReturnError(status);
}

namespace {

enum class Geometry { Width, Height, ColorDepth };

template <typename Read>
HRESULT ReadGeometry(CQELClient& control, LONG* out, Geometry which, Read&& read) {
    return GatedGetter(control, out, [&](QcoInstance instance, LONG& value) {
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::uint32_t depth = 0;
        const QcoStatus status = read(instance, &width, &height, &depth);
        value = static_cast<LONG>(which == Geometry::Width ? width : which == Geometry::Height ? height : depth);
        return status;
    });
}

}  // namespace

STDMETHODIMP CQELClient::GetScreenWidth(LONG* width) {
    return ReadGeometry(*this, width, Geometry::Width, QcoDisp_GetScreenMetrics);
}
STDMETHODIMP CQELClient::GetScreenHeight(LONG* height) {
    return ReadGeometry(*this, height, Geometry::Height, QcoDisp_GetScreenMetrics);
}
STDMETHODIMP CQELClient::GetScreenColorDepth(LONG* depth) {
    return ReadGeometry(*this, depth, Geometry::ColorDepth, QcoDisp_GetScreenMetrics);
}
STDMETHODIMP CQELClient::GetSessionWidth(LONG* width) {
    return ReadGeometry(*this, width, Geometry::Width, QcoGetSessionGeometry);
}
STDMETHODIMP CQELClient::GetSessionHeight(LONG* height) {
    return ReadGeometry(*this, height, Geometry::Height, QcoGetSessionGeometry);
}
STDMETHODIMP CQELClient::GetSessionColorDepth(LONG* depth) {
    return ReadGeometry(*this, depth, Geometry::ColorDepth, QcoGetSessionGeometry);
}

STDMETHODIMP CQELClient::SetSessionSize(LONG depth, LONG width, LONG height, LONG singleMonitor, LONG* code) {
    // Unlike its neighbours, a refused call also hands its code out.
    if (const HRESULT refused = ZoneGate(); refused != S_OK) {
        if (code != nullptr) *code = static_cast<LONG>(QcoCode::kRefusedByZone);
        return refused;
    }
    const QcoStatus status =
        QcoSetSessionSize(instance_, static_cast<std::uint32_t>(depth), static_cast<std::uint32_t>(width),
                          static_cast<std::uint32_t>(height), static_cast<std::uint32_t>(singleMonitor));
    // The wanted size is kept whatever the engine said; the colour depth is not a property.
    put_DesiredHRes(width);
    put_DesiredVRes(height);
    if (code != nullptr) *code = static_cast<LONG>(status);
    return ReturnError(status);
}

STDMETHODIMP CQELClient::GetEngineWndHandle(INT64* window) {
    // Not gated: a page of any zone may learn where the session draws. Like the other getters it writes the
    // handle only through a pointer it was given.
    HWND handle = nullptr;
    const QcoStatus status = QcoGetEngineWndHandle(instance_, &handle);
    if (window != nullptr) *window = static_cast<INT64>(reinterpret_cast<INT_PTR>(handle));
    return ReturnError(status);
}
