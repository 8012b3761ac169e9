// Counted hexadecimal text and the password scrambler.
//
// A password that the property store keeps scrambled is stored as printable counted hex text: four lower-case hex
// digits of a 16-bit count, then two digits per byte, then a terminator. The scrambled form's count is the clear
// length plus one, and its first byte is the key of a reversible byte chain. The chain hides a value from a casual
// look; it is not a cipher. The letter form uses a fixed key and writes two capital letters per byte.
//
// Every function signals a bad size or a malformed count by the result 0 and then writes nothing to its output
// (the encoder chains its input in place all the same). Digits outside "0123456789abcdef" read as 0. The functions
// keep no state beyond the digit table, which is built once; any thread may call them.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

// Scrambles `clear` in place and writes its counted hex form with a terminator: 6 + 2 x length characters, or 0
// when the output cannot hold them and the terminator (2 x length + 7 bytes).
std::uint32_t PwScramble_Encode(void* clear, std::uint16_t length, char* out, std::uint16_t outSize);
// The clear bytes (not terminated), or 0.
std::uint32_t PwScramble_Decode(const char* text, std::uint16_t textLength, void* out, std::uint16_t outSize);

// The fixed-key letter form: 2 x length characters and a terminator into `out` (2 x length + 1 bytes).
std::uint32_t PwScramble_EncodeLetters(const void* bytes, std::uint16_t length, char* out);
// Half the text length of bytes, terminated (room for that and one byte more); 0 for a text under two characters.
std::uint32_t PwScramble_DecodeLetters(const char* text, std::uint16_t textLength, void* out);

// The chain in place. A key of 0 is drawn from the tick count and stored back. Both return 0.
std::uint32_t PwScramble_ChainInPlace(std::uint8_t* key, void* bytes, std::uint16_t length);
std::uint32_t PwScramble_UnchainInPlace(std::uint8_t key, void* bytes, std::uint16_t length);

// The bytes of counted hex text, or 0 when the count exceeds the output or the text.
std::uint32_t Hex_DecodeCounted(const char* text, std::uint16_t textLength, void* out, std::uint16_t outSize);
// Both inputs one after the other as counted hex text with a terminator: 4 + 2 x total characters, or 0 when the
// output cannot hold them and the terminator (2 x total + 5 bytes).
std::uint32_t Hex_EncodeCounted2(const void* first, std::uint16_t firstLength, const void* second,
                                 std::uint16_t secondLength, char* out, std::uint16_t outSize);

void Hex_InitTable();
void* Mem_Fill(void* destination, int value, std::size_t count);
DWORD Clock_GetTickCount();
