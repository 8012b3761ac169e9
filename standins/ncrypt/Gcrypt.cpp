/*
 * Does RSA, elliptic-curve and HMAC work by turning byte strings into libgcrypt numbers and
 * S-expressions and the results back into byte strings. GcryptInitialise must run before the other
 * functions, which do not call it themselves. The RSA calls build a key with BuildKey, build the
 * data expression, run the operation and pull the answer out with Extract; the curve calls work on
 * points directly. libgcrypt drops leading zero bytes from numbers, so results that need a fixed
 * width are padded again on the left. Failures come back as an empty value or false, without a
 * reason.
 */
#include "Gcrypt.h"

#include <gcrypt.h>

#include <algorithm>
#include <mutex>

namespace standin {
namespace {

// Owns one S-expression and releases it when it goes out of scope, which is why the early returns
// below need no cleanup. Functions that fill one take it by reference so that there is a single
// owner.
struct Sexp {
    gcry_sexp_t value = nullptr;
    ~Sexp() {
        if (value != nullptr) gcry_sexp_release(value);
    }
};

// Owns one libgcrypt number. The default constructor leaves value null, so a number meant to
// receive a result must be given gcry_mpi_new first.
struct Mpi {
    gcry_mpi_t value = nullptr;
    Mpi() = default;
    explicit Mpi(const Bytes& bytes) {
        gcry_mpi_scan(&value, GCRYMPI_FMT_USG, bytes.empty() ? nullptr : bytes.data(), bytes.size(), nullptr);
        // Falls back to zero if the scan yields nothing, so code after this constructor can use
        // value without a null test.
        if (value == nullptr) value = gcry_mpi_new(0);
    }
    ~Mpi() {
        if (value != nullptr) gcry_mpi_release(value);
    }
    Mpi(const Mpi&) = delete;
    Mpi& operator=(const Mpi&) = delete;
};

// Big-endian bytes of a number, padded to at least width. It never cuts: a 31-byte number with
// width 32 gains one zero in front, while a 33-byte one stays as it is.
Bytes ToBytes(gcry_mpi_t value, std::size_t width = 0) {
    unsigned char* buffer = nullptr;
    std::size_t length = 0;
    if (gcry_mpi_aprint(GCRYMPI_FMT_USG, &buffer, &length, value) != 0) return {};
    Bytes bytes(buffer, buffer + length);
    // The buffer was allocated by libgcrypt and has to go back to its own allocator.
    gcry_free(buffer);
    // An all-zero number prints as one zero byte; a fixed width pads on the left.
    if (width > bytes.size()) bytes.insert(bytes.begin(), width - bytes.size(), 0);
    return bytes;
}

// Finds the list that starts with token, for instance (n ...), and returns the number after it;
// index 0 is the token itself. The result has no leading zeros, so callers pad where width
// matters. Empty if the token or its number is missing.
Bytes Extract(gcry_sexp_t sexp, const char* token) {
    Sexp part;
    part.value = gcry_sexp_find_token(sexp, token, 0);
    if (part.value == nullptr) return {};
    gcry_mpi_t value = gcry_sexp_nth_mpi(part.value, 1, GCRYMPI_FMT_USG);
    if (value == nullptr) return {};
    Bytes bytes = ToBytes(value);
    gcry_mpi_release(value);
    return bytes;
}

bool BuildKey(const RsaNumbers& key, bool wantPrivate, Sexp& out) {
    Mpi n(key.n), e(key.e);
    if (!wantPrivate)
        return gcry_sexp_build(&out.value, nullptr, "(public-key (rsa (n %m) (e %m)))", n.value, e.value) == 0;
    if (!key.HasPrivate()) return false;
    // libgcrypt wants p < q and u = p^-1 mod q.
    Mpi first(key.p), second(key.q);
    // The caller's primes may come in either order, so they are exchanged as needed and u is
    // computed afresh. With p = 11 and q = 7 they are swapped to 7 and 11, and u is 7^-1 mod 11 =
    // 8, because 7 * 8 = 56 = 5 * 11 + 1.
    const bool swap = gcry_mpi_cmp(first.value, second.value) > 0;
    Mpi d(key.d), p(swap ? key.q : key.p), q(swap ? key.p : key.q), u;
    u.value = gcry_mpi_new(0);
    // No inverse exists when the two numbers share a factor, so such a key is refused here.
    if (!gcry_mpi_invm(u.value, p.value, q.value)) return false;
    return gcry_sexp_build(&out.value, nullptr, "(private-key (rsa (n %m) (e %m) (d %m) (p %m) (q %m) (u %m)))",
                           n.value, e.value, d.value, p.value, q.value, u.value) == 0;
}

// Length of the modulus without leading zeros, which is the width of signatures and ciphertexts: a
// 257-byte n that starts with one zero byte gives 256.
std::size_t ModulusLength(const RsaNumbers& key) {
    std::size_t skip = 0;
    while (skip < key.n.size() && key.n[skip] == 0) ++skip;
    return key.n.size() - skip;
}

// Names are matched exactly, in upper case. Null or an unknown name gives null, which the RSA
// functions treat as failure.
const char* GcryptHashName(const char* hash) {
    const std::string name = hash != nullptr ? hash : "";
    if (name == "SHA1") return "sha1";
    if (name == "SHA256") return "sha256";
    if (name == "SHA384") return "sha384";
    if (name == "SHA512") return "sha512";
    return nullptr;
}

const char* CurveName(std::size_t keyLength) {
    switch (keyLength) {
        case 32: return "NIST P-256";
        case 48: return "NIST P-384";
        // 521 bits do not fill whole bytes, so the length is rounded up to 66.
        case 66: return "NIST P-521";
        default: return nullptr;
    }
}

}  // namespace

void GcryptInitialise() {
    static std::once_flag once;
    // libgcrypt wants the version check first and the finished mark last, with settings such as
    // the secure-memory switch in between. With secure memory off, its key material lives in
    // ordinary memory. call_once makes calls from several threads harmless.
    std::call_once(once, [] {
        gcry_check_version(nullptr);
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    });
}

std::optional<RsaNumbers> RsaGenerate(unsigned bits) {
    Sexp parameters, key;
    if (gcry_sexp_build(&parameters.value, nullptr, "(genkey (rsa (nbits %s)))", std::to_string(bits).c_str()) != 0)
        return std::nullopt;
    if (gcry_pk_genkey(&key.value, parameters.value) != 0) return std::nullopt;
    Sexp privateKey;
    // The generated expression holds a public and a private part; the search is narrowed to the
    // private one, which has all five numbers.
    privateKey.value = gcry_sexp_find_token(key.value, "private-key", 0);
    if (privateKey.value == nullptr) return std::nullopt;
    RsaNumbers numbers;
    numbers.n = Extract(privateKey.value, "n");
    numbers.e = Extract(privateKey.value, "e");
    numbers.d = Extract(privateKey.value, "d");
    numbers.p = Extract(privateKey.value, "p");
    numbers.q = Extract(privateKey.value, "q");
    // Restores the fixed widths: for 2048 bits n and d take 256 bytes and each prime 128. The
    // comparison comes before each subtraction because the sizes are unsigned and would wrap. e
    // keeps its natural length.
    const std::size_t width = bits / 8;
    numbers.n.insert(numbers.n.begin(), width > numbers.n.size() ? width - numbers.n.size() : 0, 0);
    numbers.d.insert(numbers.d.begin(), width > numbers.d.size() ? width - numbers.d.size() : 0, 0);
    for (Bytes* prime : {&numbers.p, &numbers.q})
        prime->insert(prime->begin(), width / 2 > prime->size() ? width / 2 - prime->size() : 0, 0);
    return numbers;
}

// Computes the parts from d, p and q in the caller's order of primes. The u that BuildKey makes
// cannot always serve, as it is the inverse of the smaller prime modulo the larger one. Needs a
// private key with both primes present.
void RsaCrtParts(const RsaNumbers& key, Bytes& exponent1, Bytes& exponent2, Bytes& coefficient) {
    Mpi d(key.d), p(key.p), q(key.q), pMinus1, qMinus1, e1, e2, c;
    pMinus1.value = gcry_mpi_new(0);
    qMinus1.value = gcry_mpi_new(0);
    e1.value = gcry_mpi_new(0);
    e2.value = gcry_mpi_new(0);
    c.value = gcry_mpi_new(0);
    gcry_mpi_sub_ui(pMinus1.value, p.value, 1);
    gcry_mpi_sub_ui(qMinus1.value, q.value, 1);
    gcry_mpi_mod(e1.value, d.value, pMinus1.value);
    gcry_mpi_mod(e2.value, d.value, qMinus1.value);
    gcry_mpi_invm(c.value, q.value, p.value);
    // Values modulo p take the width of p, and those modulo q the width of q, as the blob has
    // fixed fields.
    exponent1 = ToBytes(e1.value, key.p.size());
    exponent2 = ToBytes(e2.value, key.q.size());
    coefficient = ToBytes(c.value, key.p.size());
}

// Follows the numbers through in order, returning at the first mismatch. For example p = 11, q =
// 7, n = 77, e = 7, d = 43 passes with exponents 43 mod 10 = 3 and 43 mod 6 = 1 and coefficient 8.
bool RsaPairConsistent(const RsaNumbers& key, const Bytes& exponent1, const Bytes& exponent2,
                       const Bytes& coefficient) {
    if (!key.HasPrivate() || key.p.empty() || key.q.empty()) return false;
    Mpi n(key.n), e(key.e), d(key.d), p(key.p), q(key.q), dp(exponent1), dq(exponent2), qi(coefficient);
    Mpi product, pMinus1, qMinus1, value;
    product.value = gcry_mpi_new(0);
    pMinus1.value = gcry_mpi_new(0);
    qMinus1.value = gcry_mpi_new(0);
    value.value = gcry_mpi_new(0);
    // Keeps p - 1 and q - 1 above zero, since they serve as divisors below.
    if (gcry_mpi_cmp_ui(p.value, 1) <= 0 || gcry_mpi_cmp_ui(q.value, 1) <= 0) return false;
    gcry_mpi_mul(product.value, p.value, q.value);
    if (gcry_mpi_cmp(product.value, n.value) != 0) return false;
    gcry_mpi_sub_ui(pMinus1.value, p.value, 1);
    gcry_mpi_sub_ui(qMinus1.value, q.value, 1);
    // product held p q until here and is now reused for e d.
    gcry_mpi_mul(product.value, e.value, d.value);
    // e d = 1 modulo both p - 1 and q - 1, so d is the private exponent of e for n.
    for (gcry_mpi_t modulus : {pMinus1.value, qMinus1.value}) {
        // Testing each modulus separately accepts every valid d, not just one: for the example key
        // both 43 and 13 pass, as 7 * 43 = 301 and 7 * 13 = 91 leave 1 modulo 10 and modulo 6.
        gcry_mpi_mod(value.value, product.value, modulus);
        if (gcry_mpi_cmp_ui(value.value, 1) != 0) return false;
    }
    gcry_mpi_mod(value.value, d.value, pMinus1.value);
    if (gcry_mpi_cmp(value.value, dp.value) != 0) return false;
    gcry_mpi_mod(value.value, d.value, qMinus1.value);
    if (gcry_mpi_cmp(value.value, dq.value) != 0) return false;
    // The coefficient is tested by multiplying it with q modulo p, which needs no inverse to be
    // computed.
    gcry_mpi_mulm(value.value, qi.value, q.value, p.value);
    return gcry_mpi_cmp_ui(value.value, 1) == 0;
}

// Takes a digest that is already computed; libgcrypt adds the PKCS #1 padding and the hash
// identifier from the name. Nothing is returned for an unknown hash, an unusable key or a failed
// signature.
std::optional<Bytes> RsaSignPkcs1(const RsaNumbers& key, const char* hash, const Bytes& digest) {
    const char* name = GcryptHashName(hash);
    Sexp privateKey, data, signature;
    if (name == nullptr || !BuildKey(key, true, privateKey)) return std::nullopt;
    if (gcry_sexp_build(&data.value, nullptr, "(data (flags pkcs1) (hash %s %b))", name,
                        static_cast<int>(digest.size()), digest.data()) != 0)
        return std::nullopt;
    if (gcry_pk_sign(&signature.value, data.value, privateKey.value) != 0) return std::nullopt;
    Bytes bytes = Extract(signature.value, "s");
    const std::size_t width = ModulusLength(key);
    // A signature that happens to start with a zero byte comes back shorter, say 255 bytes for a
    // 2048-bit key, and is brought back to full length.
    if (bytes.size() < width) bytes.insert(bytes.begin(), width - bytes.size(), 0);
    return bytes;
}

// False covers both a signature that does not match and input that could not be turned into
// expressions; callers cannot tell them apart.
bool RsaVerifyPkcs1(const RsaNumbers& key, const char* hash, const Bytes& digest, const Bytes& signature) {
    const char* name = GcryptHashName(hash);
    Sexp publicKey, data, value;
    if (name == nullptr || !BuildKey(key, false, publicKey)) return false;
    if (gcry_sexp_build(&data.value, nullptr, "(data (flags pkcs1) (hash %s %b))", name,
                        static_cast<int>(digest.size()), digest.data()) != 0)
        return false;
    if (gcry_sexp_build(&value.value, nullptr, "(sig-val (rsa (s %b)))", static_cast<int>(signature.size()),
                        signature.data()) != 0)
        return false;
    return gcry_pk_verify(value.value, data.value, publicKey.value) == 0;
}

std::optional<Bytes> RsaEncryptOaep(const RsaNumbers& key, const char* hash, const Bytes& label, const Bytes& data) {
    const char* name = GcryptHashName(hash);
    Sexp publicKey, plain, cipher;
    if (name == nullptr || !BuildKey(key, false, publicKey)) return std::nullopt;
    // An empty label is left out of the expression. OAEP's default label is the empty string, so
    // the meaning is the same, and RsaDecryptOaep does likewise.
    const gcry_error_t built =
        label.empty()
            ? gcry_sexp_build(&plain.value, nullptr, "(data (flags oaep) (hash-algo %s) (value %b))", name,
                              static_cast<int>(data.size()), data.data())
            : gcry_sexp_build(&plain.value, nullptr, "(data (flags oaep) (hash-algo %s) (label %b) (value %b))", name,
                              static_cast<int>(label.size()), label.data(), static_cast<int>(data.size()), data.data());
    if (built != 0) return std::nullopt;
    if (gcry_pk_encrypt(&cipher.value, plain.value, publicKey.value) != 0) return std::nullopt;
    Bytes bytes = Extract(cipher.value, "a");
    const std::size_t width = ModulusLength(key);
    if (bytes.size() < width) bytes.insert(bytes.begin(), width - bytes.size(), 0);
    return bytes;
}

// Hash and label must equal those used for encryption, or the padding check in libgcrypt fails and
// nothing is returned.
std::optional<Bytes> RsaDecryptOaep(const RsaNumbers& key, const char* hash, const Bytes& label, const Bytes& data) {
    const char* name = GcryptHashName(hash);
    Sexp privateKey, cipher, plain;
    if (name == nullptr || !BuildKey(key, true, privateKey)) return std::nullopt;
    const gcry_error_t built =
        label.empty()
            ? gcry_sexp_build(&cipher.value, nullptr, "(enc-val (flags oaep) (hash-algo %s) (rsa (a %b)))", name,
                              static_cast<int>(data.size()), data.data())
            : gcry_sexp_build(&cipher.value, nullptr, "(enc-val (flags oaep) (hash-algo %s) (label %b) (rsa (a %b)))",
                              name, static_cast<int>(label.size()), label.data(), static_cast<int>(data.size()),
                              data.data());
    if (built != 0) return std::nullopt;
    if (gcry_pk_decrypt(&plain.value, cipher.value, privateKey.value) != 0) return std::nullopt;
    std::size_t length = 0;
    // The plaintext is normally the second element of the result. If that element is not plain
    // data, the nested value list is searched instead. The pointer refers into the expression, so
    // the bytes are copied before it is released.
    const char* bytes = gcry_sexp_nth_data(plain.value, 1, &length);
    if (bytes == nullptr) {
        Sexp value;
        value.value = gcry_sexp_find_token(plain.value, "value", 0);
        if (value.value == nullptr) return std::nullopt;
        bytes = gcry_sexp_nth_data(value.value, 1, &length);
        if (bytes == nullptr) return std::nullopt;
        return Bytes(bytes, bytes + length);
    }
    return Bytes(bytes, bytes + length);
}

bool EcPointOnCurve(std::size_t keyLength, const Bytes& x, const Bytes& y) {
    const char* curve = CurveName(keyLength);
    if (curve == nullptr) return false;
    gcry_ctx_t context = nullptr;
    if (gcry_mpi_ec_new(&context, nullptr, curve) != 0) return false;
    // The point takes over the numbers it is given, while the temporary Mpi objects release their
    // own, hence the copies. A third coordinate of 1 makes x and y plain affine coordinates.
    gcry_mpi_point_t point = gcry_mpi_point_snatch_set(nullptr, gcry_mpi_copy(Mpi(x).value),
                                                       gcry_mpi_copy(Mpi(y).value), gcry_mpi_set_ui(nullptr, 1));
    const bool on = gcry_mpi_ec_curve_point(point, context) != 0;
    gcry_mpi_point_release(point);
    gcry_ctx_release(context);
    return on;
}

// Multiplies the point (x, y) by d and returns the X coordinate of the product, or nothing for an
// unknown length, a point off the curve or a product without affine coordinates.
std::optional<Bytes> EcSharedX(std::size_t keyLength, const Bytes& d, const Bytes& x, const Bytes& y) {
    const char* curve = CurveName(keyLength);
    if (curve == nullptr) return std::nullopt;
    gcry_ctx_t context = nullptr;
    if (gcry_mpi_ec_new(&context, nullptr, curve) != 0) return std::nullopt;
    gcry_mpi_point_t point = gcry_mpi_point_snatch_set(nullptr, gcry_mpi_copy(Mpi(x).value),
                                                       gcry_mpi_copy(Mpi(y).value), gcry_mpi_set_ui(nullptr, 1));
    gcry_mpi_point_t product = gcry_mpi_point_new(0);
    Mpi scalar(d), rx, ry;
    rx.value = gcry_mpi_new(0);
    ry.value = gcry_mpi_new(0);
    std::optional<Bytes> shared;
    // Checked again here, since this function does not rely on the key having come through
    // EcPointOnCurve. Multiplying a point off the curve could reveal parts of d.
    if (gcry_mpi_ec_curve_point(point, context) != 0) {
        gcry_mpi_ec_mul(product, scalar.value, point, context);
        // The padding matters: the secret later keys an HMAC, and a lost leading zero would give a
        // different key from the one the other side derives.
        if (gcry_mpi_ec_get_affine(rx.value, ry.value, product, context) == 0) shared = ToBytes(rx.value, keyLength);
    }
    gcry_mpi_point_release(product);
    gcry_mpi_point_release(point);
    gcry_ctx_release(context);
    return shared;
}

Bytes Hmac(const std::wstring& hash, const Bytes& key, const Bytes& data) {
    int algorithm = 0;
    if (hash == L"SHA1") algorithm = GCRY_MD_SHA1;
    if (hash == L"SHA256") algorithm = GCRY_MD_SHA256;
    if (hash == L"SHA384") algorithm = GCRY_MD_SHA384;
    if (hash == L"SHA512") algorithm = GCRY_MD_SHA512;
    // An unknown name ends here with an empty result, which TlsPrf relies on to stop.
    if (algorithm == 0) return {};
    gcry_md_hd_t handle = nullptr;
    if (gcry_md_open(&handle, algorithm, GCRY_MD_FLAG_HMAC) != 0) return {};
    Bytes result;
    if (gcry_md_setkey(handle, key.data(), key.size()) == 0) {
        gcry_md_write(handle, data.data(), data.size());
        // Reading finishes the computation. The digest belongs to the handle, so it is copied
        // before the handle is closed.
        const unsigned char* digest = gcry_md_read(handle, algorithm);
        if (digest != nullptr) result.assign(digest, digest + gcry_md_get_algo_dlen(algorithm));
    }
    gcry_md_close(handle);
    return result;
}

}  // namespace standin
