#include "env/system/HashUtility.h"

#include <windows.h>
#include <bcrypt.h>

#include <vector>

#include "env/system/DebugTrace.h"

namespace VelmoraUtility {

namespace {

DWORD ReadDwordProperty(BCRYPT_ALG_HANDLE algorithm, const wchar_t* name, bool& ok) {
    DWORD value = 0;
    ULONG written = 0;
    ok = BCRYPT_SUCCESS(
        ::BCryptGetProperty(algorithm, name, reinterpret_cast<PUCHAR>(&value), sizeof(value), &written, 0));
    return value;
}

}  // namespace

std::string HashUtility::calculateSha256HashString(const std::string& bytes) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
        ENV_TRACE_W(L"BCryptOpenAlgorithmProvider failed\n");
        return {};
    }
    bool ok = false;
    const DWORD objectLength = ReadDwordProperty(algorithm, BCRYPT_OBJECT_LENGTH, ok);
    if (!ok) {
        ENV_TRACE_W(L"BCryptGetProperty BCRYPT_OBJECT_LENGTH failed\n");
        ::BCryptCloseAlgorithmProvider(algorithm, 0);
        return {};
    }
    const DWORD digestLength = ReadDwordProperty(algorithm, BCRYPT_HASH_LENGTH, ok);
    if (!ok) {
        ENV_TRACE_W(L"BCryptGetProperty BCRYPT_HASH_LENGTH failed\n");
        ::BCryptCloseAlgorithmProvider(algorithm, 0);
        return {};
    }

    std::vector<UCHAR> hashObject(objectLength, 0);
    std::vector<UCHAR> digest(digestLength, 0);
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (!BCRYPT_SUCCESS(::BCryptCreateHash(algorithm, &hash, hashObject.data(), objectLength, nullptr, 0, 0))) {
        ENV_TRACE_W(L"BCryptCreateHash failed\n");
        ::BCryptCloseAlgorithmProvider(algorithm, 0);
        return {};
    }
    std::string text;
    if (!BCRYPT_SUCCESS(::BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                                         static_cast<ULONG>(bytes.size()), 0))) {
        ENV_TRACE_W(L"BCryptHashData failed\n");
    } else if (!BCRYPT_SUCCESS(::BCryptFinishHash(hash, digest.data(), digestLength, 0))) {
        ENV_TRACE_W(L"BCryptFinishHash failed\n");
    } else {
        static constexpr char kDigits[] = "0123456789abcdef";
        for (UCHAR byte : digest) {
            text += kDigits[byte >> 4];
            text += kDigits[byte & 0xF];
        }
    }
    ::BCryptDestroyHash(hash);
    ::BCryptCloseAlgorithmProvider(algorithm, 0);
    return text;
}

}  // namespace VelmoraUtility
