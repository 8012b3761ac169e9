// The lease manager's object-style access to the key library: byte strings in and out, the container held for
// the object's life, and every library buffer wiped before it goes back. One thread uses an object at a time.
#pragma once

#include <cstdint>
#include <string>

#include "lease/keylib/KeyLib.h"

namespace lease {

class ICryptOperation {
public:
    virtual ~ICryptOperation() = default;
    virtual std::uint32_t SetConfigText(const std::string& text) = 0;
    virtual std::string Reserved2() = 0;
    virtual std::string DecryptBlob(const std::string& wrapped, bool useEndpointKey) = 0;
    virtual std::string DecryptPayload(const std::string& keyText, const std::string& payload) = 0;
    virtual std::uint32_t SetEndpointKeyDocument(const std::string& text, bool flag) = 0;
    virtual std::string Reserved6() = 0;
    virtual std::uint32_t VerifySignedJson(const std::string& signedText, const std::string& keyText,
                                           std::uint32_t flag) = 0;
    virtual std::uint32_t VerifySessionResult(const std::string& signedText, const std::string& keyText) = 0;
    virtual void GetEndpointKeyId(std::string& out) = 0;
    virtual std::uint32_t Sha256HexString(const std::string& data, std::string& out) = 0;
};

class CryptOperation final : public ICryptOperation {
public:
    explicit CryptOperation(bool createEndpointKey);
    ~CryptOperation() override;
    CryptOperation(const CryptOperation&) = delete;
    CryptOperation& operator=(const CryptOperation&) = delete;

    std::uint32_t SetConfigText(const std::string& text) override;
    std::string Reserved2() override;
    std::string DecryptBlob(const std::string& wrapped, bool useEndpointKey) override;
    std::string DecryptPayload(const std::string& keyText, const std::string& payload) override;
    std::uint32_t SetEndpointKeyDocument(const std::string& text, bool flag) override;
    std::string Reserved6() override;
    std::uint32_t VerifySignedJson(const std::string& signedText, const std::string& keyText,
                                   std::uint32_t flag) override;
    std::uint32_t VerifySessionResult(const std::string& signedText, const std::string& keyText) override;
    void GetEndpointKeyId(std::string& out) override;
    std::uint32_t Sha256HexString(const std::string& data, std::string& out) override;

private:
    kcLayer* container = nullptr;
};

}  // namespace lease
