// The entry points that belong to no single key kind: buffers, the hex digest, the lease-keys extraction and the
// container's texts.
#include "lease/keylib/KeyLibCore.h"

#include <wincrypt.h>

#include <cstdlib>
#include <cstring>

#include "lease/keylib/KeyLibCore.h"
#include "runtime/Trace.h"

namespace lease {

KcStatus KCFreeBuffer(void* buffer) {
    std::free(buffer);
    return KcCode::kOk;
}

KcStatus KCSha256HexString(const std::uint8_t* data, std::uint64_t length, char** text, std::uint64_t* textLength) {
    if (text == nullptr) return KcCode::kInvalidParameter3;
    if (textLength == nullptr) return KcCode::kInvalidParameter4;
    std::vector<std::uint8_t> digest;
    const KcStatus status = KCHashSha256(data, static_cast<std::size_t>(length), digest);
    if (status != KcCode::kOk) return status;
    *text = nullptr;

    constexpr DWORD kFlags = CRYPT_STRING_HEXRAW | CRYPT_STRING_NOCRLF;
    DWORD size = 0;
    if (!::CryptBinaryToStringA(digest.data(), static_cast<DWORD>(digest.size()), kFlags, nullptr, &size)) {
        QCO_TRACE_ERROR("Ornvex: CryptBinaryToStringA size failed: %lu", ::GetLastError());
        return KcCode::kUnsuccessful;
    }
    auto* buffer = static_cast<char*>(std::malloc(size));
    if (buffer == nullptr) return KcCode::kUnsuccessful;
    if (!::CryptBinaryToStringA(digest.data(), static_cast<DWORD>(digest.size()), kFlags, buffer, &size)) {
        QCO_TRACE_ERROR("Ornvex: CryptBinaryToStringA failed: %lu", ::GetLastError());
        std::free(buffer);
        return KcCode::kUnsuccessful;
    }
    *text = buffer;
    *textLength = size;
    return KcCode::kOk;
}

KcStatus KCGetConnectionLeaseKeys(const char* text, std::uint64_t length, char** keyText,
                                  std::uint64_t* keyTextLength) {
    if (text == nullptr) return KcCode::kInvalidParameter1;
    if (length == 0) return KcCode::kInvalidParameter2;
    if (keyText == nullptr) return KcCode::kInvalidParameter3;
    if (keyTextLength == nullptr) return KcCode::kInvalidParameter4;
    return KCGuard([&]() -> KcStatus {
        OrderedJson document = OrderedJson::parse(std::string(text, static_cast<std::size_t>(length)));
        // The library's non-const access: a missing member is an empty array, element 0 of it null.
        const std::string first = document["connectionLeaseKeys"][0].dump();
        auto* buffer = static_cast<char*>(std::malloc(first.size() + 1));
        if (buffer == nullptr) return KcCode::kUnsuccessful;
        std::memcpy(buffer, first.c_str(), first.size() + 1);
        *keyText = buffer;
        *keyTextLength = first.size();
        return KcCode::kOk;
    });
}

// The setters copy caller text; running out of memory on the way is a status, not an exception.
KcStatus KCSetConfigText(kcLayer* container, const char* text, std::uint64_t length) {
    if (container == nullptr) return KcCode::kInvalidParameter1;
    return KCGuard([&] {
        container->configText.assign(text != nullptr ? text : "", text != nullptr ? length : 0);
        return KcCode::kOk;
    });
}

KcStatus KCSetAuxText(kcLayer* container, const char* text, std::uint64_t length) {
    if (container == nullptr) return KcCode::kInvalidParameter1;
    return KCGuard([&] {
        container->auxText.assign(text != nullptr ? text : "", text != nullptr ? length : 0);
        return KcCode::kOk;
    });
}

KcStatus KCSetEndpointKeyDocument(kcLayer* container, const char* text, std::uint64_t length, std::uint32_t flag) {
    if (container == nullptr) return KcCode::kInvalidParameter1;
    return KCGuard([&] {
        std::string& target = flag != 0 ? container->persistedKeyText : container->endpointKeyDocument;
        WipeMemory(target.data(), target.size());
        target.assign(text != nullptr ? text : "", text != nullptr ? length : 0);
        container->useRegistryKeyId = flag != 0 ? 1 : 0;
        return KcCode::kOk;
    });
}

}  // namespace lease
