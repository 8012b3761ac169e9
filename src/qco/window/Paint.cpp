#include "qco/window/QcoPaint.h"

#include <algorithm>
#include <cstring>

#include "qco/QcoMem.h"
#include "qco/QcoPropApi.h"
#include "qco/window/WindowInternal.h"

using namespace qco::window;

namespace {

constexpr DWORD kClipSiblings = 0x04000000;
constexpr UINT kTextFormat = DT_CENTER | DT_VCENTER | DT_WORDBREAK | DT_EXPANDTABS;
static_assert(kTextFormat == 0x55);

SIZE OuterSize(HWND window) {
    RECT rectangle{};
    ::GetWindowRect(window, &rectangle);
    return SIZE{rectangle.right - rectangle.left, rectangle.bottom - rectangle.top};
}

// The text a window shows; `owned` receives a buffer that the caller frees.
const char* TextFor(QcoInstance instance, HWND window, char** owned) {
    *owned = nullptr;
    if (window == QcoWnd_GetControlWindow(instance)) {
        char* text = nullptr;
        QcoDisp_GetMessageText(instance, &text);
        return text;
    }
    if (window != QcoWnd_GetHostWindow(instance)) return nullptr;
    if (QcoDisp_GetUIActive(instance) == 0) return QcoDisp_GetControlWindowText(instance);
    std::uint32_t size = 0;
    if (QcoPropApi_GetPropValueSize(instance, "ControlWindowText", &size) != QcoCode::kOk || size == 0) return nullptr;
    *owned = static_cast<char*>(QcoMem_Calloc(size + 1));
    if (*owned == nullptr) return nullptr;
    (*owned)[0] = 0;
    QcoPropApi_GetPropValue(instance, "ControlWindowText", *owned, size);
    return *owned;
}

// One axis of the engine window's layout: its new offset and extent in the available space.
struct Axis {
    LONG offset;
    LONG extent;
};

Axis LayoutAxis(LONG want, LONG available, bool scroll, LONG child, bool scrollbars, bool* fit) {
    Axis axis{0, available};
    if (want < available) {
        if (!scroll) {
            axis.extent = want;
            if (want > 0) axis.offset = (available - want) / 2;
        } else if (child < available) {
            axis.extent = child;
            if (child > 0) axis.offset = (available - child) / 2;
        }
    } else if (!scrollbars) {
        axis.extent = want;
        *fit = false;
    }
    return axis;
}

}  // namespace

COLORREF QcoPaint_ToColorRef(std::uint32_t color) {
    return RGB((color >> 16) & 0xFF, (color >> 8) & 0xFF, color & 0xFF);
}

std::uint32_t QcoPaint_UnfocusedBorderColor(std::uint32_t color) {
    const std::uint32_t complement = ~color & 0xFFFFFF;
    return complement == 0xFFFFFF ? 0x808080 : complement;
}

std::uint32_t QcoPaint_EraseBackground(QcoInstance instance, HDC dc, HWND window) {
    RECT client{};
    ::GetClientRect(window, &client);
    const std::uint32_t color =
        QcoInst_GetDisplay(instance) != nullptr ? QcoDisp_GetBackgroundColor(instance) : 0xFFFFFF;
    LOGBRUSH description{BS_SOLID, QcoPaint_ToColorRef(color), 0};
    if (HBRUSH brush = ::CreateBrushIndirect(&description); brush != nullptr) {
        ::FillRect(dc, &client, brush);
        ::DeleteObject(brush);
    } else {
        ::FillRect(dc, &client, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
    }
    return 1;
}

std::uint32_t QcoPaint_Paint(QcoInstance instance, HWND window, HDC dc, const RECT* rectangle) {
    if (rectangle == nullptr && !::GetUpdateRect(window, nullptr, FALSE)) return 0;
    PAINTSTRUCT paint{};
    const bool began = dc == nullptr;
    if (began) {
        dc = ::BeginPaint(window, &paint);
        if (dc == nullptr) return 0;
    }
    RECT client{};
    ::GetClientRect(window, &client);
    const LONG cw = client.right, ch = client.bottom;
    RECT area{};
    LONG rw = cw, rh = ch;
    if (rectangle != nullptr) {
        area = *rectangle;
        rw = area.right - area.left;
        rh = area.bottom - area.top;
    } else {
        area = RECT{client.left, client.top, client.right - 1, client.bottom - 1};
    }
    std::uint32_t scale = 1;
    if (cw != 0 && ch != 0 && rw > cw && rh > ch) scale = std::max<std::uint32_t>(1, std::min(rw / cw, rh / ch));

    if (began && window == QcoWnd_GetControlWindow(instance)) {
        HWND host = QcoWnd_GetHostWindow(instance);
        if (host == nullptr || ::GetPropA(host, qco::kClientMaximizedProperty) == nullptr)
            QcoPaint_LayoutEngineWindow(instance, &area, scale);
    }
    if (window == QcoWnd_GetHostWindow(instance)) {
        const std::uint32_t pen = QcoDisp_GetBorderWidth(instance) * scale;
        if (pen != 0) {
            std::uint32_t color = QcoDisp_GetBorderColor(instance);
            if (QcoWnd_IsFocusInSession(instance) == 0) color = QcoPaint_UnfocusedBorderColor(color);
            if (HPEN borderPen = ::CreatePen(PS_INSIDEFRAME, static_cast<int>(pen), QcoPaint_ToColorRef(color))) {
                HGDIOBJ old = ::SelectObject(dc, borderPen);
                QcoPaint_DrawBorder(instance, dc, &area, pen);
                ::InflateRect(&area, -static_cast<int>(pen), -static_cast<int>(pen));
                ::SelectObject(dc, old);
                ::DeleteObject(borderPen);
            }
        }
    }
    QcoPaint_DrawText(instance, window, dc, &area, scale);
    if (began) ::EndPaint(window, &paint);
    return 1;
}

std::uint32_t QcoPaint_DrawBorder(QcoInstance, HDC dc, const RECT* rectangle, std::uint32_t width) {
    const LONG l = rectangle->left, t = rectangle->top, r = rectangle->right, b = rectangle->bottom;
    const auto w = static_cast<LONG>(width);
    const LONG half = w / 2;
    LONG l2 = l, t2 = t, r2 = r, b2 = b;
    if (half != 0) {
        l2 = l + half;
        t2 = t + half;
        r2 = r - (w - 1) / 2;
        b2 = b - (w - 1) / 2;
    }
    const POINT points[] = {{l, t2}, {r, t2}, {r2, t}, {r2, b}, {r, b2}, {l, b2}, {l2, b}, {l2, t}};
    ::Polyline(dc, points, 8);
    return 1;
}

std::uint32_t QcoPaint_DrawText(QcoInstance instance, HWND window, HDC dc, const RECT* rectangle, std::uint32_t) {
    char* owned = nullptr;
    const char* text = TextFor(instance, window, &owned);
    if (text != nullptr && text[0] != 0) {
        const COLORREF oldText = ::SetTextColor(dc, QcoPaint_ToColorRef(QcoDisp_GetTextColor(instance)));
        const COLORREF oldBack = ::SetBkColor(dc, QcoPaint_ToColorRef(QcoDisp_GetBackgroundColor(instance)));
        RECT textArea = *rectangle;
        textArea.top += (textArea.bottom - textArea.top) / 2;
        ::DrawTextA(dc, text, -1, &textArea, kTextFormat);
        ::SetTextColor(dc, oldText);
        ::SetBkColor(dc, oldBack);
    }
    if (owned != nullptr) QcoMem_Free(owned);
    return 1;
}

std::uint32_t QcoPaint_LayoutEngineWindow(QcoInstance instance, RECT* area, std::uint32_t scale) {
    HWND engine = QcoWnd_GetEngineWindow(instance);
    HWND control = QcoWnd_GetControlWindow(instance);
    if (area == nullptr || engine == nullptr || control == nullptr || QcoInst_GetLaunchMode(instance) == 1 ||
        !::IsWindow(engine) || !::IsWindowVisible(engine) || ::IsIconic(control) || scale != 1)
        return 1;

    const LONG availW = area->right - area->left + 1, availH = area->bottom - area->top + 1;
    bool fit = true, hScroll = false, vScroll = false;
    LONG cw = 0, ch = 0;
    const SIZE engineSize = OuterSize(engine);
    const LONG ew = engineSize.cx, eh = engineSize.cy;
    HWND child = QcoWnd_GetEngineChildWindow(instance);
    if (child != nullptr && ::IsWindow(child)) {
        HWND host = QcoWnd_GetHostWindow(instance);
        if (QcoInst_IsSessionConnected(instance)) {
            QcoWnd_ChangeStyle(control, WS_CLIPCHILDREN, 0);
            if (host != nullptr) QcoWnd_ChangeStyle(host, WS_CLIPCHILDREN, 0);
        } else {
            QcoWnd_ChangeStyle(control, 0, WS_CLIPCHILDREN);
            if (host != nullptr) QcoWnd_ChangeStyle(host, 0, WS_CLIPCHILDREN);
        }
        QcoWnd_ChangeStyle(control, kClipSiblings, 0);
        const SIZE childSize = OuterSize(child);
        cw = childSize.cx;
        ch = childSize.cy;
        int low = 0, high = 0;
        if (::GetScrollRange(engine, SB_HORZ, &low, &high) && ew <= high) {
            cw = high + 1;
            hScroll = true;
        }
        if (::GetScrollRange(engine, SB_VERT, &low, &high) && eh <= high) {
            ch = high + 1;
            vScroll = true;
        }
    }
    RECT engineRect{}, controlRect{};
    ::GetWindowRect(engine, &engineRect);
    ::GetWindowRect(control, &controlRect);
    const LONG curX = engineRect.left - controlRect.left, curY = engineRect.top - controlRect.top;

    LONG w = ew, h = eh;
    if (ew != 0 && eh != 0 && cw != 0 && ch != 0) {
    } else if (ew == 0 && eh == 0 && cw != 0 && ch != 0) {
        w = cw;
        h = ch;
    } else {
        fit = false;
    }
    const bool scrollbars = QcoDisp_GetScrollbars(instance) == 1;
    const Axis across = LayoutAxis(w, availW, hScroll, cw, scrollbars, &fit);
    const Axis down = LayoutAxis(h, availH, vScroll, ch, scrollbars, &fit);
    bool sizeAllowed = fit;
    if (QcoDisp_GetAutoAppResize(instance) == 1 && QcoInst_IsLoggedOn(instance)) sizeAllowed = false;

    if (across.offset != curX || down.offset != curY || across.extent != w || down.extent != h) {
        ::SetWindowPos(engine, nullptr, across.offset, down.offset, across.extent, down.extent,
                       sizeAllowed ? SWP_NOZORDER | SWP_NOACTIVATE : SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOSIZE);
    }
    *area = RECT{across.offset, down.offset, across.offset + across.extent - 1, down.offset + down.extent - 1};
    return 1;
}

std::uint32_t QcoPaint_SetClipSiblings(QcoInstance instance, std::uint32_t on) {
    HWND control = QcoWnd_GetControlWindow(instance);
    if (control != nullptr) QcoWnd_ChangeStyle(control, on == 1 ? kClipSiblings : 0, on == 1 ? 0 : kClipSiblings);
    return 1;
}

std::uint32_t QcoPaint_SetClipChildren(QcoInstance instance, std::uint32_t on) {
    for (HWND window : {QcoWnd_GetControlWindow(instance), QcoWnd_GetHostWindow(instance)})
        if (window != nullptr) QcoWnd_ChangeStyle(window, on == 1 ? WS_CLIPCHILDREN : 0, on == 1 ? 0 : WS_CLIPCHILDREN);
    return 1;
}
