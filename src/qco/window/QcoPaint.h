// Painting of the client-object window and the host window: background, border, texts, and the layout of the
// engine window inside the client-object window. Apartment thread only.
#pragma once

#include <windows.h>

#include <cstdint>

#include "qco/QcoRecords.h"

std::uint32_t QcoPaint_Paint(QcoInstance instance, HWND window, HDC dc, const RECT* rectangle);
std::uint32_t QcoPaint_EraseBackground(QcoInstance instance, HDC dc, HWND window);
// The rectangle has inclusive right and bottom coordinates.
std::uint32_t QcoPaint_LayoutEngineWindow(QcoInstance instance, RECT* area, std::uint32_t scale);
std::uint32_t QcoPaint_DrawBorder(QcoInstance instance, HDC dc, const RECT* rectangle, std::uint32_t width);
std::uint32_t QcoPaint_DrawText(QcoInstance instance, HWND window, HDC dc, const RECT* rectangle, std::uint32_t scale);
std::uint32_t QcoPaint_SetClipSiblings(QcoInstance instance, std::uint32_t on);
std::uint32_t QcoPaint_SetClipChildren(QcoInstance instance, std::uint32_t on);
// The platform colour of a display-record colour (red in bits 16-23): red and blue exchanged.
COLORREF QcoPaint_ToColorRef(std::uint32_t color);
// The border colour while the focus is outside the session: the complement, grey for black.
std::uint32_t QcoPaint_UnfocusedBorderColor(std::uint32_t color);
