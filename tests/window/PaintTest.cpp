#include <cstdio>
#include <cstdlib>
#include <vector>

#include "WindowFixture.h"
#include "qco/QcoDisplay.h"
#include "qco/window/QcoPaint.h"

namespace {

using Paint = WindowTest;

COLORREF PixelOf(HWND window, int x, int y) {
    HDC dc = ::GetDC(window);
    const COLORREF pixel = ::GetPixel(dc, x, y);
    ::ReleaseDC(window, dc);
    return pixel;
}

// Writes the screen to a bitmap file when QCO_WINDOW_SCREENSHOT names one, so that a person can look at it.
void SaveScreen() {
    const char* path = std::getenv("QCO_WINDOW_SCREENSHOT");
    if (path == nullptr) return;
    const int width = ::GetSystemMetrics(SM_CXSCREEN) / 2, height = ::GetSystemMetrics(SM_CYSCREEN) / 2;
    HDC screen = ::GetDC(nullptr);
    HDC memory = ::CreateCompatibleDC(screen);
    HBITMAP bitmap = ::CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ old = ::SelectObject(memory, bitmap);
    ::BitBlt(memory, 0, 0, width, height, screen, 0, 0, SRCCOPY);
    BITMAPINFOHEADER info{sizeof info, width, height, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    const int stride = (width * 3 + 3) & ~3;
    std::vector<unsigned char> bits(static_cast<std::size_t>(stride) * height);
    ::GetDIBits(memory, bitmap, 0, height, bits.data(), reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
    BITMAPFILEHEADER file{0x4D42, static_cast<DWORD>(sizeof(BITMAPFILEHEADER) + sizeof info + bits.size()), 0, 0,
                          sizeof(BITMAPFILEHEADER) + sizeof info};
    if (FILE* out = std::fopen(path, "wb")) {
        std::fwrite(&file, sizeof file, 1, out);
        std::fwrite(&info, sizeof info, 1, out);
        std::fwrite(bits.data(), 1, bits.size(), out);
        std::fclose(out);
    }
    ::SelectObject(memory, old);
    ::DeleteObject(bitmap);
    ::DeleteDC(memory);
    ::ReleaseDC(nullptr, screen);
}

}  // namespace

TEST(PaintColours, TheBorderOutsideTheSessionTakesTheComplementAndBlackTurnsGrey) {
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {
        {0x000000, 0x808080}, {0xFF0000, 0x00FFFF}, {0x123456, 0xEDCBA9}, {0xFFFFFF, 0x000000}};
    for (const auto& [color, unfocused] : cases) EXPECT_EQ(QcoPaint_UnfocusedBorderColor(color), unfocused);
    EXPECT_EQ(QcoPaint_ToColorRef(0xFF0000), RGB(0xFF, 0, 0));
    EXPECT_EQ(QcoPaint_ToColorRef(0x0000FF), RGB(0, 0, 0xFF));
}

TEST_F(Paint, TheHostShowsTheBorderAndTheWindowItsBackgroundAndMessage) {
    HWND host = MakeHost(240, 140);
    QcoDisp_SetBorderWidth(instance_, 3);
    QcoDisp_SetBorderColor(instance_, 0xFF0000);
    QcoDisp_SetBackgroundColor(instance_, 0x00C000);
    QcoDisp_SetTextColor(instance_, 0x000080);
    ASSERT_EQ(QcoWnd_AttachHostWindow(instance_, host, 240, 140), QcoCode::kOk);
    HWND window = QcoWnd_GetControlWindow(instance_);
    QcoDisp_StoreMessage(instance_, "Connecting to the server");
    ::SetForegroundWindow(host);
    ::InvalidateRect(host, nullptr, TRUE);
    ::InvalidateRect(window, nullptr, TRUE);
    ::UpdateWindow(host);
    ::UpdateWindow(window);
    Pump(200);
    SaveScreen();

    // The border ring, three pixels wide, in the border colour.
    for (int inset = 0; inset < 3; ++inset) {
        EXPECT_EQ(PixelOf(host, inset, 70), RGB(0xFF, 0, 0)) << inset;
        EXPECT_EQ(PixelOf(host, 120, 139 - inset), RGB(0xFF, 0, 0)) << inset;
    }
    // The client-object window: background in its colour, the message in the lower half in the text colour.
    EXPECT_EQ(PixelOf(window, 2, 2), RGB(0, 0xC0, 0));
    EXPECT_EQ(PixelOf(window, 117, 20), RGB(0, 0xC0, 0));
    int textPixels = 0, upperTextPixels = 0;
    for (int y = 0; y < 134; ++y)
        for (int x = 0; x < 234; ++x)
            if (PixelOf(window, x, y) == RGB(0, 0, 0x80)) {
                ++textPixels;
                if (y < 67) ++upperTextPixels;
            }
    EXPECT_GT(textPixels, 20);
    EXPECT_EQ(upperTextPixels, 0);
}

TEST_F(Paint, AnEngineWindowSmallerThanTheWindowIsCentredAndKeepsItsSize) {
    EngineProcess process;
    ConnectEngine(process.window());
    HWND host = MakeHost(1010, 810);
    QcoDisp_SetBorderWidth(instance_, 5);
    ASSERT_EQ(QcoWnd_AttachHostWindow(instance_, host, 1010, 810), QcoCode::kOk);
    HWND window = QcoWnd_GetControlWindow(instance_);
    ASSERT_EQ(::GetAncestor(process.window(), GA_PARENT), window);
    RECT client{};
    ::GetClientRect(window, &client);
    ASSERT_EQ(client.right, 1000);
    ASSERT_EQ(client.bottom, 800);

    ::InvalidateRect(window, nullptr, TRUE);
    ::UpdateWindow(window);
    RECT placed{};
    ASSERT_TRUE(PumpUntil([&] {
        ::GetWindowRect(process.window(), &placed);
        ::MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&placed), 2);
        return placed.left == 100;
    }));
    EXPECT_EQ(placed.top, 100);
    EXPECT_EQ(placed.right - placed.left, 800);
    EXPECT_EQ(placed.bottom - placed.top, 600);

    // While another component holds the window maximised, painting leaves the engine window alone.
    ::SetPropA(host, qco::kClientMaximizedProperty, reinterpret_cast<HANDLE>(1));
    ::SetWindowPos(process.window(), nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    ::InvalidateRect(window, nullptr, TRUE);
    ::UpdateWindow(window);
    Pump(100);
    ::GetWindowRect(process.window(), &placed);
    ::MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&placed), 2);
    EXPECT_EQ(placed.left, 0);
    ::RemovePropA(host, qco::kClientMaximizedProperty);
}

TEST_F(Paint, AWindowWithNothingToUpdatePaintsNothing) {
    ASSERT_EQ(QcoWnd_CreateWindow(instance_, 0, 0, 200, 100, 1), QcoCode::kOk);
    HWND window = QcoWnd_GetControlWindow(instance_);
    ::UpdateWindow(window);
    ::ValidateRect(window, nullptr);
    EXPECT_EQ(QcoPaint_Paint(instance_, window, nullptr, nullptr), 0u);
}
