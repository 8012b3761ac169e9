// VARIANTs through a stream: every scalar type and texts come back as they went, and a cut, damaged or oversized
// value is refused rather than read past.
#include <gtest/gtest.h>
#include <windows.h>
#include <oleauto.h>

#include <cstdint>
#include <string>
#include <vector>

#include "com/VariantStream.h"

namespace {

IStream* StreamOf(const std::vector<std::uint8_t>& bytes) {
    IStream* stream = nullptr;
    EXPECT_EQ(S_OK, ::CreateStreamOnHGlobal(nullptr, TRUE, &stream));
    if (!bytes.empty()) stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr);
    const LARGE_INTEGER start{};
    stream->Seek(start, STREAM_SEEK_SET, nullptr);
    return stream;
}

std::vector<std::uint8_t> BytesOf(IStream* stream) {
    STATSTG stat{};
    stream->Stat(&stat, STATFLAG_NONAME);
    std::vector<std::uint8_t> bytes(static_cast<size_t>(stat.cbSize.QuadPart));
    const LARGE_INTEGER start{};
    stream->Seek(start, STREAM_SEEK_SET, nullptr);
    ULONG read = 0;
    stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
    return bytes;
}

}  // namespace

TEST(VariantStream, ValuesComeBackWithTheirTypes) {
    std::vector<VARIANT> values(7);
    for (VARIANT& v : values) ::VariantInit(&v);
    values[0].vt = VT_I4, values[0].lVal = -5;
    values[1].vt = VT_UI4, values[1].ulVal = 5080;
    values[2].vt = VT_BOOL, values[2].boolVal = VARIANT_TRUE;
    values[3].vt = VT_I8, values[3].llVal = -(1LL << 40);
    values[4].vt = VT_BSTR, values[4].bstrVal = ::SysAllocString(L"Adresse \u00e9t\u00e9 \u65e5");
    values[5].vt = VT_BSTR, values[5].bstrVal = nullptr;
    values[6].vt = VT_EMPTY;

    IStream* stream = StreamOf({});
    for (const VARIANT& v : values) ASSERT_EQ(S_OK, com::WriteVariant(stream, v));
    const LARGE_INTEGER start{};
    stream->Seek(start, STREAM_SEEK_SET, nullptr);
    for (const VARIANT& expected : values) {
        VARIANT read;
        ASSERT_EQ(S_OK, com::ReadVariant(stream, &read));
        EXPECT_EQ(expected.vt, read.vt);
        if (expected.vt == VT_BSTR) {
            EXPECT_EQ(expected.bstrVal == nullptr, read.bstrVal == nullptr);
            if (expected.bstrVal != nullptr && read.bstrVal != nullptr) {
                EXPECT_EQ(std::wstring(expected.bstrVal), std::wstring(read.bstrVal));
            }
        } else {
            EXPECT_EQ(expected.llVal, read.llVal) << "type " << expected.vt;
        }
        ::VariantClear(&read);
    }
    VARIANT beyond;
    EXPECT_EQ(E_FAIL, com::ReadVariant(stream, &beyond));
    stream->Release();
    for (VARIANT& v : values) ::VariantClear(&v);
}

TEST(VariantStream, TextsAreLengthAndUnits) {
    VARIANT text;
    ::VariantInit(&text);
    text.vt = VT_BSTR;
    text.bstrVal = ::SysAllocString(L"ab");
    IStream* stream = StreamOf({});
    ASSERT_EQ(S_OK, com::WriteVariant(stream, text));
    EXPECT_EQ((std::vector<std::uint8_t>{8, 0, 4, 0, 0, 0, 'a', 0, 'b', 0}), BytesOf(stream));
    stream->Release();
    ::VariantClear(&text);
}

TEST(VariantStream, DamagedValuesAreRefused) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    const Case cases[] = {
        {"cut type", {8}},
        {"cut number", {3, 0, 1, 2}},
        {"cut text", {8, 0, 6, 0, 0, 0, 'a', 0}},
        {"odd text length", {8, 0, 3, 0, 0, 0, 'a', 0, 'b'}},
        {"oversized text", {8, 0, 0, 0, 0, 0x40, 'a', 0}},
        {"type never written", {9, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        IStream* stream = StreamOf(c.bytes);
        VARIANT value;
        EXPECT_EQ(E_FAIL, com::ReadVariant(stream, &value)) << c.what;
        EXPECT_EQ(VT_EMPTY, value.vt) << c.what;
        stream->Release();
    }
}

TEST(VariantStream, TypesWithoutAFormatAreNotWritten) {
    VARIANT object;
    ::VariantInit(&object);
    object.vt = VT_UNKNOWN;
    object.punkVal = nullptr;
    IStream* stream = StreamOf({});
    EXPECT_EQ(DISP_E_BADVARTYPE, com::WriteVariant(stream, object));
    EXPECT_TRUE(BytesOf(stream).empty());
    stream->Release();
}
