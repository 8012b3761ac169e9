#include "lease/ProtectData.h"

#include <winsock2.h>
#include <windows.h>
#include <wincrypt.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>

#include "lease/LeaseUtil.h"
#include "runtime/Owners.h"
#include "runtime/Trace.h"

namespace lease {
namespace {

// Data mixed with it must read the same in every build.
constexpr char kTagText[] = "6f1c2e8a-4b7d-4e93-a0d5-9c3f7b21e648";
static_assert(sizeof(kTagText) == 37);

DATA_BLOB BlobOf(const std::vector<std::uint8_t>& bytes) {
    return DATA_BLOB{static_cast<DWORD>(bytes.size()), const_cast<BYTE*>(bytes.data())};
}

}  // namespace

ProtectData::ProtectData() : tagText(kTagText) {}

void ProtectData::MixWithTag(std::string text, std::vector<std::uint8_t>& out) {
    if (text.empty() || tagText.empty()) return;
    const std::size_t count = std::max(text.size(), tagText.size());
    for (std::size_t i = 0; i < count; ++i)
        out.push_back(static_cast<std::uint8_t>(text[i % text.size()] ^ tagText[i % tagText.size()]));
}

std::uint32_t ProtectData::Protect(const std::vector<std::uint8_t>& data, const std::vector<std::uint8_t>& entropy,
                                   std::vector<std::uint8_t>& out, std::string description) {
    // Nothing to protect is a refusal of its own: the thread's last error may read 0, or 1, which is success here.
    if (data.empty()) return ERROR_INVALID_PARAMETER;
    const std::wstring wide(description.begin(), description.end());
    DATA_BLOB input = BlobOf(data);
    DATA_BLOB extra = BlobOf(entropy);
    DATA_BLOB result{};
    if (::CryptProtectData(&input, wide.c_str(), entropy.empty() ? nullptr : &extra, nullptr, nullptr, 0, &result) !=
        TRUE) {
        const DWORD error = ::GetLastError();
        return error == ERROR_SUCCESS || error == 1 ? ERROR_INVALID_PARAMETER : error;
    }
    const UniqueLocal protectedBytes(result.pbData);
    out.assign(result.pbData, result.pbData + result.cbData);
    return 1;
}

int ProtectData::Unprotect(const std::vector<std::uint8_t>& data, const std::vector<std::uint8_t>& entropy,
                           std::vector<std::uint8_t>& out, std::string) {
    if (!entropy.empty() && data.empty()) return 0;
    DATA_BLOB input = BlobOf(data);
    DATA_BLOB extra = BlobOf(entropy);
    DATA_BLOB result{};
    LPWSTR description = nullptr;
    const BOOL ok =
        ::CryptUnprotectData(&input, &description, entropy.empty() ? nullptr : &extra, nullptr, nullptr, 0, &result);
    if (description != nullptr) ::LocalFree(description);
    if (!ok) return ok;
    // The platform's clear bytes are wiped and freed also when the copy runs out of memory.
    struct WipedLocal {
        DATA_BLOB blob;
        ~WipedLocal() {
            WipeMemory(blob.pbData, blob.cbData);
            ::LocalFree(blob.pbData);
        }
    } clear{result};
    out.assign(clear.blob.pbData, clear.blob.pbData + clear.blob.cbData);
    return ok;
}

std::uint32_t DPAPIDecode(const char* text, std::uint8_t** outData, std::uint64_t* outSize) {
    if (outData == nullptr || outSize == nullptr || text == nullptr) return ERROR_INVALID_PARAMETER;
    DWORD size = 0;
    if (!::CryptStringToBinaryA(text, 0, CRYPT_STRING_BASE64_ANY, nullptr, &size, nullptr, nullptr)) {
        QCO_TRACE_INFO("Ornvex: DPAPIDecode: not base64: %lu", ::GetLastError());
        return ERROR_NOT_FOUND;
    }
    std::vector<std::uint8_t> clear;
    // The clear bytes are wiped on every way out.
    struct WipeClear {
        std::vector<std::uint8_t>& bytes;
        ~WipeClear() { WipeMemory(bytes.data(), bytes.size()); }
    } wipe{clear};
    try {
        ProtectData protector;
        std::vector<std::uint8_t> protectedBytes(size);
        if (!::CryptStringToBinaryA(text, 0, CRYPT_STRING_BASE64_ANY, protectedBytes.data(), &size, nullptr, nullptr))
            return ERROR_NOT_FOUND;
        protectedBytes.resize(size);
        if (!protector.Unprotect(protectedBytes, {}, clear, "DPAPIDecode")) {
            const DWORD error = ::GetLastError();
            QCO_TRACE_INFO("Ornvex: DPAPIDecode: unprotect failed: %lu", error);
            return error != 0 ? error : ERROR_INVALID_DATA;  // when the platform leaves no reason
        }
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    auto* result = static_cast<std::uint8_t*>(std::malloc(clear.size() + 1));
    if (result == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
    if (!clear.empty()) std::memcpy(result, clear.data(), clear.size());
    result[clear.size()] = 0;
    *outData = result;
    *outSize = clear.size();
    return 0;
}

int ReadWholeFile(const std::string& path, std::string& out) {
    try {
        std::ifstream in(Utf8ToUtf16(path).c_str(), std::ios::binary);
        out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return 0;
    } catch (const std::exception&) {
        return -1;
    }
}

}  // namespace lease
