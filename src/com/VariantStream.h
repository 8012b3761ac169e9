// VARIANTs in a stream, in this library's own format: the type as 16 bits, then the value's bytes (little-endian as
// in memory), or for a text its length in bytes as 32 bits (0xFFFFFFFF for a null text) and its UTF-16 units.
// Only the scalar types and texts are written; other types are refused. Any thread.
#pragma once

#include <windows.h>
#include <objidl.h>
#include <oleauto.h>

namespace com {

// The longest text that a read accepts, in bytes; a longer one is taken for damage.
inline constexpr ULONG kMaxStreamTextBytes = 16u * 1024 * 1024;

HRESULT WriteVariant(IStream* stream, const VARIANT& value);
// Reads one value into `value`, which the caller clears; E_FAIL for a cut or damaged value.
HRESULT ReadVariant(IStream* stream, VARIANT* value);

// Exactly `size` bytes, or E_FAIL (a cut stream) / the stream's failure.
HRESULT ReadExactly(IStream* stream, void* buffer, ULONG size);
HRESULT WriteExactly(IStream* stream, const void* buffer, ULONG size);

}  // namespace com
