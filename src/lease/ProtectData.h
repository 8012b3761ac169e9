// Data protection for the lease files: protect and unprotect with the user's DPAPI key, mix a text with a fixed
// tag, decode a base64 file text of protected bytes, and read a whole file. All reentrant.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lease {

class IProtectData {
public:
    virtual void MixWithTag(std::string text, std::vector<std::uint8_t>& out) = 0;
    virtual std::uint32_t Protect(const std::vector<std::uint8_t>& data, const std::vector<std::uint8_t>& entropy,
                                  std::vector<std::uint8_t>& out, std::string description) = 0;
    virtual int Unprotect(const std::vector<std::uint8_t>& data, const std::vector<std::uint8_t>& entropy,
                          std::vector<std::uint8_t>& out, std::string name) = 0;

protected:
    ~IProtectData() = default;  // instances are made and destroyed by their concrete type
};

class ProtectData final : public IProtectData {
public:
    ProtectData();
    ~ProtectData() = default;

    void MixWithTag(std::string text, std::vector<std::uint8_t>& out) override;
    // 1 on success (stored callers rely on it), else the thread's last error.
    std::uint32_t Protect(const std::vector<std::uint8_t>& data, const std::vector<std::uint8_t>& entropy,
                          std::vector<std::uint8_t>& out, std::string description) override;
    int Unprotect(const std::vector<std::uint8_t>& data, const std::vector<std::uint8_t>& entropy,
                  std::vector<std::uint8_t>& out, std::string name) override;

private:
    std::string tagText;
};

// 0 with a malloc'd buffer (clear bytes and a zero byte) that the caller frees; else 87, 1168, 8 or the last error.
std::uint32_t DPAPIDecode(const char* text, std::uint8_t** outData, std::uint64_t* outSize);
// 0 after the read (an empty text for a missing file), -1 when reading raised an exception.
int ReadWholeFile(const std::string& path, std::string& out);

}  // namespace lease
