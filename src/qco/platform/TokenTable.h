// The wide-string token table.
//
// The client object works on ANSI text in the process code page while the host speaks UTF-16. A wide text that the
// code page cannot hold is kept whole in this process-wide table and stands in the ANSI world as a 15-character
// token "__QCO%08lX__". Wherever ANSI text goes back to UTF-16 each token is replaced by the text it stands for.
// Tokens stay valid until the library ends, so an ANSI copy of a token can be mapped back at any later time.
//
// All controls and threads share the table; an unnamed mutex guards the list and the counter (waits of 1000 ms).
// When that wait fails, a conversion goes on without the table: text becomes the code page's substitutes, and a
// token stays its 15 characters.
#pragma once

#include <cstdint>

inline constexpr std::uint32_t kWideTokenLength = 15;

// The plain conversion's result (bytes written including the terminator, or the size needed for size 0);
// kWideTokenLength when the output holds a token; 16 when a token is needed but there is no output.
std::uint32_t WideToAnsiToken(const wchar_t* text, char* buffer, std::uint32_t size);

// With a buffer: characters written, not counting the terminator (the output is always terminated). Without a
// buffer (null or size 0): the characters needed, terminator included.
std::uint32_t AnsiTokenToWide(const char* text, wchar_t* buffer, std::uint32_t size);

// The first token within `length` bytes, with kWideTokenLength in *tokenLength; else null and 0.
const char* FindWideToken(const char* bytes, std::uint32_t length, std::uint32_t* tokenLength);

// Creates the table's mutex and seeds the counter once; Term frees every entry and closes the mutex.
void TokenTable_Init();
void TokenTable_Term();
