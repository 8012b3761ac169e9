// Hexadecimal texts of the client object: bytes to and from pairs of hex digits (channel data), the check that a
// text holds only hex digits, and the reader of number texts that a property may give in decimal or in one of
// three hex forms ("0x1F", "#1F", "1Fh").
//
// Any thread may call these; no shared state, no locks.
#pragma once

#include <cstdint>

#include "runtime/Status.h"

QcoStatus QcoUtil_HexToBytes(const char* hex, std::uint32_t length, std::uint8_t* out, std::uint32_t size,
                             std::uint32_t* count);
QcoStatus QcoUtil_BytesToHex(const std::uint8_t* bytes, std::uint32_t count, char* text, std::uint32_t textSize,
                             std::uint32_t* length);
QcoStatus QcoUtil_CheckHex(const char* text, int length, std::uint32_t* count);
QcoStatus QcoUtil_CheckWideHex(const wchar_t* text, int length, std::uint32_t* count);
QcoStatus QcoUtil_HasZeroByte(const std::uint8_t* bytes, std::uint32_t count, std::uint32_t* flag);
std::uint32_t QcoUtil_ParseNumber(const char* text, std::uint32_t fallback);
