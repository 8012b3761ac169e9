#include "lease/CryptOperation.h"

#include <vector>

#include "runtime/Owners.h"
#include "runtime/Trace.h"

namespace lease {
namespace {

constexpr std::uint32_t kNoRecord = 6;

// The library's output as a text of the caller's (empty unless the status is 0); the library's buffer itself is wiped
// and freed. The text is the result the caller asked for: it is the caller's to wipe.
std::string CopyOutWipingLibraryBuffer(std::uint8_t* buffer, std::uint64_t length, KcStatus status) {
    // The library's buffer is wiped and freed also when the copy runs out of memory.
    const struct Release {
        std::uint8_t* buffer;
        std::size_t length;
        ~Release() {
            if (buffer == nullptr) return;
            WipeMemory(buffer, length);
            KCFreeBuffer(buffer);
        }
    } release{buffer, static_cast<std::size_t>(length)};
    std::string text;
    if (status == KcCode::kOk && buffer != nullptr) text.assign(reinterpret_cast<char*>(buffer), length);
    return text;
}

template <typename Verify>
std::uint32_t WithImportedKey(const std::string& keyText, Verify&& verify) {
    KC_KH* key = nullptr;
    const KcStatus imported = KCImportRsaPublicKey(keyText.data(), keyText.size(), &key);
    if (imported != KcCode::kOk) {
        QCO_TRACE_ERROR("ConnectionLease: key import failed: 0x%08X", imported);
        return imported;
    }
    if (key == nullptr) {
        QCO_TRACE_ERROR("ConnectionLease: key import gave no key");
        return kNoRecord;
    }
    const KcStatus status = verify(key);
    KCCloseKeyHandle(key);
    if (status != KcCode::kOk) QCO_TRACE_ERROR("ConnectionLease: verification failed: 0x%08X", status);
    return status;
}

}  // namespace

CryptOperation::CryptOperation(bool createEndpointKey) {
    container = nullptr;
    if (KCInitialize(&container) != KcCode::kOk) {
        container = nullptr;
        return;
    }
    if (!createEndpointKey) return;
    KC_KH* view = nullptr;
    const KcStatus found = KCGetEndpointPublicKeyHandle(&view);
    if (found == KcCode::kNameNotFound) {
        QCO_TRACE_INFO("ConnectionLease: no endpoint key, creating it");
        KC_KH* priv = nullptr;
        KC_KH* pub = nullptr;
        const KcStatus created = KCCreateEndpointKeyPair(&priv, &pub);
        if (created != KcCode::kOk) QCO_TRACE_ERROR("ConnectionLease: endpoint key creation failed: 0x%08X", created);
    } else if (found != KcCode::kOk) {
        QCO_TRACE_ERROR("ConnectionLease: endpoint key lookup failed: 0x%08X", found);
    }
}

CryptOperation::~CryptOperation() {
    if (container != nullptr) KCRelease(container);
}

std::uint32_t CryptOperation::SetConfigText(const std::string& text) {
    return KCSetConfigText(container, text.data(), text.size());
}

std::string CryptOperation::Reserved2() { return {}; }
std::string CryptOperation::Reserved6() { return {}; }

std::string CryptOperation::DecryptBlob(const std::string& wrapped, bool useEndpointKey) {
    std::uint8_t* buffer = nullptr;
    std::uint64_t length = 0;
    const KcStatus status =
        KCPrivateKeyDecryptBlob(container, wrapped.data(), wrapped.size(), &buffer, &length, useEndpointKey ? 1 : 0);
    QCO_TRACE_INFO("ConnectionLease: DecryptBlob: 0x%08X", status);
    return CopyOutWipingLibraryBuffer(buffer, length, status);
}

std::string CryptOperation::DecryptPayload(const std::string& keyText, const std::string& payload) {
    std::uint8_t* buffer = nullptr;
    std::uint64_t length = 0;
    const KcStatus status =
        KCDecryptPayload(keyText.data(), keyText.size(), payload.data(), payload.size(), &buffer, &length);
    QCO_TRACE_INFO("ConnectionLease: DecryptPayload: 0x%08X", status);
    return CopyOutWipingLibraryBuffer(buffer, length, status);
}

std::uint32_t CryptOperation::SetEndpointKeyDocument(const std::string& text, bool flag) {
    return KCSetEndpointKeyDocument(container, text.data(), text.size(), flag ? 1 : 0);
}

std::uint32_t CryptOperation::VerifySignedJson(const std::string& signedText, const std::string& keyText,
                                               std::uint32_t flag) {
    return WithImportedKey(
        keyText, [&](KC_KH* key) { return KCVerifySignedJson(key, signedText.data(), signedText.size(), flag); });
}

std::uint32_t CryptOperation::VerifySessionResult(const std::string& signedText, const std::string& keyText) {
    return WithImportedKey(
        keyText, [&](KC_KH* key) { return KCVerifySessionResult(key, signedText.data(), signedText.size()); });
}

void CryptOperation::GetEndpointKeyId(std::string& out) {
    std::uint32_t size = 0;
    KCGetEndpointKeyId(container, nullptr, &size);
    std::vector<char> buffer(size, '\0');
    if (KCGetEndpointKeyId(container, buffer.empty() ? nullptr : buffer.data(), &size) == KcCode::kOk &&
        !buffer.empty())
        out.assign(buffer.data(), size);
    WipeMemory(buffer.data(), buffer.size());
}

std::uint32_t CryptOperation::Sha256HexString(const std::string& data, std::string& out) {
    char* text = nullptr;
    std::uint64_t length = 0;
    const KcStatus status =
        KCSha256HexString(reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), &text, &length);
    if (status != KcCode::kOk) QCO_TRACE_ERROR("ConnectionLease: hashing failed: 0x%08X", status);
    out.assign(text != nullptr ? text : "", text != nullptr ? length : 0);
    if (text != nullptr) {
        WipeMemory(text, length);
        KCFreeBuffer(text);
    }
    return status;
}

}  // namespace lease
