// Base64url without padding (the URL-safe alphabet of RFC 4648), the form of every byte string in lease texts.
// The decoder is lenient on purpose: a byte outside the alphabet decodes like "A" and "=" is not padding, because
// stored lease texts and peers rely on it. Only a length that leaves one character over a group of four fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lease/keylib/KeyLib.h"
#include "runtime/Owners.h"

namespace lease {

KcStatus OrnvGetEncodedBase64UrlSize(const std::uint8_t* data, std::size_t length, std::size_t* size);
// Needs room for the text and a terminating zero; stores that size.
KcStatus OrnvEncodeBase64Url(const std::uint8_t* data, std::size_t length, char* buffer, std::size_t* size);
KcStatus OrnvGetDecodedBase64UrlSize(const char* text, std::size_t length, std::size_t* size);
KcStatus OrnvDecodeBase64Url(const char* text, std::size_t length, std::uint8_t* buffer, std::size_t* size);

// Throw std::system_error carrying the status (87 for empty data, 0xC000000D for empty text).
void Base64UrlEncode(const std::vector<std::uint8_t>& data, std::string& text);
void Base64UrlDecode(std::string_view text, std::vector<std::uint8_t>& data);
// The same for key material: the bytes go straight into a buffer that is wiped when it goes.
void Base64UrlDecode(std::string_view text, WipedBuffer& data);
// The decoded bytes in a malloc buffer that the caller frees, also after a failed decode that left one there.
KcStatus Base64UrlDecode(const char* text, std::size_t length, std::uint8_t** data, std::size_t* dataLength);

}  // namespace lease
