// The arithmetic the platform's crypto lacks under Wine, done with libgcrypt: RSA with PKCS #1 and OAEP padding,
// P-384 point checks and multiplication, and HMAC. Numbers are big-endian byte strings, left-padded to their width.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace standin {

using Bytes = std::vector<std::uint8_t>;

struct RsaNumbers {
    Bytes n, e, d, p, q;  // d, p and q are empty for a public key
    bool HasPrivate() const { return !d.empty(); }
};

void GcryptInitialise();

std::optional<RsaNumbers> RsaGenerate(unsigned bits);
// Both fill the CRT parts the platform's full private blob carries: d mod (p-1), d mod (q-1), q^-1 mod p.
void RsaCrtParts(const RsaNumbers& key, Bytes& exponent1, Bytes& exponent2, Bytes& coefficient);

// Whether a private key's numbers make one key pair, as the platform's provider checks before it takes a key: n = p q,
// e d = 1 modulo p - 1 and modulo q - 1, and the CRT parts d mod (p-1), d mod (q-1) and q^-1 mod p.
bool RsaPairConsistent(const RsaNumbers& key, const Bytes& exponent1, const Bytes& exponent2, const Bytes& coefficient);

std::optional<Bytes> RsaSignPkcs1(const RsaNumbers& key, const char* hash, const Bytes& digest);
bool RsaVerifyPkcs1(const RsaNumbers& key, const char* hash, const Bytes& digest, const Bytes& signature);
std::optional<Bytes> RsaEncryptOaep(const RsaNumbers& key, const char* hash, const Bytes& label, const Bytes& data);
std::optional<Bytes> RsaDecryptOaep(const RsaNumbers& key, const char* hash, const Bytes& label, const Bytes& data);

// Curves by their key length in bytes: 32 P-256, 48 P-384, 66 P-521.
bool EcPointOnCurve(std::size_t keyLength, const Bytes& x, const Bytes& y);
std::optional<Bytes> EcSharedX(std::size_t keyLength, const Bytes& d, const Bytes& x, const Bytes& y);

// HMAC by hash name ("SHA256", "SHA384", "SHA1", "SHA512"); empty for an unknown name.
Bytes Hmac(const std::wstring& hash, const Bytes& key, const Bytes& data);

}  // namespace standin
