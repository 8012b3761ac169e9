// Conversions between 8-bit text in a code page and UTF-16, with two rules for every one of them: the conversion
// flags that Windows accepts for the code page are chosen here, and a result that does not fit its buffer is cut so
// that it never ends in a partial character (half of a double-byte character, part of a UTF-8 or GB18030 sequence,
// a lone high surrogate).
//
// Sizes are in bytes for 8-bit text and in UTF-16 units for wide text, terminator included. A length of -1 means
// "up to and including the terminator". Code page 0 is the ANSI code page and 1 the OEM code page. Any thread may
// call these functions; they keep no state. Texts may be secrets: heap copies are wiped before they are freed.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

// The flags that MultiByteToWideChar and WideCharToMultiByte accept for a code page: MB_PRECOMPOSED and
// WC_NO_BEST_FIT_CHARS, or 0 for the code pages that refuse any flag (the stateful and UTF encodings).
DWORD Cp_MultiByteFlags(UINT codePage);
DWORD Cp_WideCharFlags(UINT codePage);

// Returns the converter's count (units written, or needed when the size is 0). A result that fills the buffer
// without a terminator is terminated in place, or cut when the buffer is full; a result that does not fit at all
// is cut and the count is then 0.
int Cp_MultiByteToWide(UINT codePage, const char* text, int length, wchar_t* buffer, int size);

// Returns the converter's count (bytes written, or needed when the size is 0). A result that does not fit is cut
// to whole characters and terminated; the count is then 0.
int Cp_WideToMultiByte(UINT codePage, const wchar_t* text, int length, char* buffer, int size);

// Text in a code page to UTF-8, and UTF-8 to a code page, both through UTF-16; cut as above.
int Cp_ToUtf8(UINT codePage, const char* text, int length, char* buffer, int size);
int Cp_Utf8ToCodePage(UINT codePage, const char* text, int length, char* buffer, int size);

// The appending forms write behind the text already in the buffer, into the room that is left. A buffer that is
// already full (no terminator within its size) is cut safely and the result is 0. With no buffer the result is the
// size that the whole conversion of `text` needs.
int Cp_AppendMultiByteToWide(UINT codePage, const char* text, int length, wchar_t* buffer, int size);
int Cp_AppendWideToMultiByte(UINT codePage, const wchar_t* text, int length, char* buffer, int size);
int Cp_AppendToUtf8(UINT codePage, const char* text, int length, char* buffer, int size);
int Cp_AppendUtf8ToCodePage(UINT codePage, const char* text, int length, char* buffer, int size);
int Cp_AppendWide(const wchar_t* text, int length, wchar_t* buffer, int size);

// Copies `length` units (-1: through the terminator); when they do not fit, copies `size` units and cuts. Returns
// the units copied; with no buffer, the units needed (one more when the input does not end in a terminator).
int Cp_CopyWide(const wchar_t* text, int length, wchar_t* buffer, int size);

// Terminates in the last unit of the buffer (a size below 1 means: its current length + 1), dropping a high
// surrogate left before the terminator. Returns the resulting length.
int Cp_TerminateWide(wchar_t* buffer, int size);

// Terminates in the last byte of the buffer (a size below 1 means: its current length + 1) and removes a
// character of the code page that the terminator cut. Returns the resulting length.
int Cp_TerminateMultiByte(UINT codePage, char* buffer, int size);

// Whole texts between a code page and UTF-16, with no conversion flags: an invalid UTF-8 sequence becomes U+FFFD and
// a character that the code page lacks becomes its default character. Empty when the text is empty or the
// conversion fails.
std::wstring Cp_ToWideString(UINT codePage, std::string_view text);
std::string Cp_ToMultiByteString(UINT codePage, std::wstring_view text);

// A heap copy (free it with std::free) of wide text in the ANSI code page, or null.
char* Cp_WideToAnsiAlloc(const wchar_t* text);

// Lowers every character of a terminated wide text in place.
void Wstr_ToLower(wchar_t* text);
