// The software key storage provider for Wine: RSA keys that persist as files protected with the user's DPAPI key,
// import and export of the platform's RSA blobs (with the export policy honoured), PKCS #1 signatures and OAEP.
#include <winsock2.h>
#include <windows.h>
#include <bcrypt.h>
#include <ncrypt.h>
#include <wincrypt.h>

#include <cstring>
#include <cwchar>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>

#include "Gcrypt.h"
#include "Objects.h"

using standin::Bytes;
using standin::Key;
using standin::Kind;
using standin::RsaNumbers;

namespace {

constexpr SECURITY_STATUS kInvalidHandle = static_cast<SECURITY_STATUS>(0x80090026);
constexpr SECURITY_STATUS kInvalidParameter = static_cast<SECURITY_STATUS>(0x80090027);
constexpr SECURITY_STATUS kBadData = static_cast<SECURITY_STATUS>(0x80090005);
constexpr SECURITY_STATUS kBadKeyset = static_cast<SECURITY_STATUS>(0x80090016);
constexpr SECURITY_STATUS kExists = static_cast<SECURITY_STATUS>(0x8009000F);
constexpr SECURITY_STATUS kNotSupported = static_cast<SECURITY_STATUS>(0x80090029);
constexpr SECURITY_STATUS kBufferTooSmall = static_cast<SECURITY_STATUS>(0x80090028);
constexpr SECURITY_STATUS kBadSignature = static_cast<SECURITY_STATUS>(0x80090006);
constexpr SECURITY_STATUS kBadKeyState = static_cast<SECURITY_STATUS>(0x8009000B);
constexpr SECURITY_STATUS kFail = static_cast<SECURITY_STATUS>(0x80090020);
constexpr SECURITY_STATUS kNotPermitted = static_cast<SECURITY_STATUS>(0x80090010);

constexpr std::uint32_t kFileMagic = 0x31464B51;  // "QKF1"
// RSA key lengths that a key accepts, in bits.
constexpr DWORD kRsaLeastBits = 512;
constexpr DWORD kRsaMostBits = 16384;
constexpr DWORD kRsaBitStep = 64;

Key* FindKey(NCRYPT_KEY_HANDLE handle) { return standin::Find<Key>(handle, Kind::Key); }

std::wstring KeyFolder() {
    wchar_t base[MAX_PATH] = {};
    const DWORD length = ::GetEnvironmentVariableW(L"LOCALAPPDATA", base, MAX_PATH);
    std::wstring folder = length > 0 && length < MAX_PATH ? base : L"C:\\";
    if (folder.back() != L'\\') folder += L'\\';
    return folder + L"StandinKeyStorage";
}

// A file name that no key name can steer: the name's UTF-16 code units in hexadecimal.
std::wstring KeyPath(const std::wstring& name) {
    std::wstring path = KeyFolder() + L"\\";
    for (const wchar_t c : name) {
        wchar_t digits[5];
        std::swprintf(digits, std::size(digits), L"%04X", static_cast<unsigned>(c));
        path += digits;
    }
    return path + L".key";
}

void Append(Bytes& out, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out.insert(out.end(), bytes, bytes + size);
}

Bytes PublicBlob(const RsaNumbers& rsa) {
    BCRYPT_RSAKEY_BLOB header{BCRYPT_RSAPUBLIC_MAGIC,
                              static_cast<ULONG>(rsa.n.size() * 8),
                              static_cast<ULONG>(rsa.e.size()),
                              static_cast<ULONG>(rsa.n.size()),
                              0,
                              0};
    Bytes blob;
    Append(blob, &header, sizeof(header));
    Append(blob, rsa.e.data(), rsa.e.size());
    Append(blob, rsa.n.data(), rsa.n.size());
    return blob;
}

Bytes FullPrivateBlob(const RsaNumbers& rsa) {
    Bytes exponent1, exponent2, coefficient;
    standin::RsaCrtParts(rsa, exponent1, exponent2, coefficient);
    BCRYPT_RSAKEY_BLOB header{BCRYPT_RSAFULLPRIVATE_MAGIC,      static_cast<ULONG>(rsa.n.size() * 8),
                              static_cast<ULONG>(rsa.e.size()), static_cast<ULONG>(rsa.n.size()),
                              static_cast<ULONG>(rsa.p.size()), static_cast<ULONG>(rsa.q.size())};
    Bytes blob;
    Append(blob, &header, sizeof(header));
    const Bytes* parts[] = {&rsa.e, &rsa.n, &rsa.p, &rsa.q, &exponent1, &exponent2, &coefficient, &rsa.d};
    for (const Bytes* part : parts) Append(blob, part->data(), part->size());
    standin::Wipe(exponent1);
    standin::Wipe(exponent2);
    standin::Wipe(coefficient);
    return blob;
}

// Reads one of the platform's RSA blobs, refusing one shorter than its header says.
SECURITY_STATUS ParseBlob(const wchar_t* type, const std::uint8_t* data, std::size_t size, RsaNumbers& rsa) {
    BCRYPT_RSAKEY_BLOB header{};
    if (data == nullptr || size < sizeof(header)) return kBadData;
    std::memcpy(&header, data, sizeof(header));
    const bool isPublic = std::wcscmp(type, BCRYPT_RSAPUBLIC_BLOB) == 0;
    const bool isPrivate = std::wcscmp(type, BCRYPT_RSAPRIVATE_BLOB) == 0;
    const bool isFull = std::wcscmp(type, BCRYPT_RSAFULLPRIVATE_BLOB) == 0;
    if (!isPublic && !isPrivate && !isFull) return kNotSupported;
    const ULONG magic = isPublic    ? BCRYPT_RSAPUBLIC_MAGIC
                        : isPrivate ? BCRYPT_RSAPRIVATE_MAGIC
                                    : BCRYPT_RSAFULLPRIVATE_MAGIC;
    if (header.Magic != magic || header.cbModulus == 0 || header.cbPublicExp == 0) return kBadData;
    std::uint64_t needed = sizeof(header) + std::uint64_t{header.cbPublicExp} + header.cbModulus;
    if (!isPublic) needed += std::uint64_t{header.cbPrime1} + header.cbPrime2;
    if (isFull) needed += 2 * std::uint64_t{header.cbPrime1} + header.cbPrime2 + header.cbModulus;
    if (size < needed || (!isPublic && (header.cbPrime1 == 0 || header.cbPrime2 == 0))) return kBadData;

    const std::uint8_t* at = data + sizeof(header);
    auto take = [&at](std::size_t count) {
        Bytes part(at, at + count);
        at += count;
        return part;
    };
    rsa.e = take(header.cbPublicExp);
    rsa.n = take(header.cbModulus);
    if (isPublic) return ERROR_SUCCESS;
    rsa.p = take(header.cbPrime1);
    rsa.q = take(header.cbPrime2);
    if (isFull) {
        Bytes exponent1 = take(header.cbPrime1);
        Bytes exponent2 = take(header.cbPrime2);
        Bytes coefficient = take(header.cbPrime1);
        rsa.d = take(header.cbModulus);
        const bool consistent = standin::RsaPairConsistent(rsa, exponent1, exponent2, coefficient);
        for (Bytes* part : {&exponent1, &exponent2, &coefficient}) standin::Wipe(*part);
        // The platform refuses numbers that are no key pair; a key made of them would sign and decrypt wrongly.
        if (!consistent) {
            standin::Wipe(rsa.d);
            standin::Wipe(rsa.p);
            standin::Wipe(rsa.q);
            return kBadData;
        }
        return ERROR_SUCCESS;
    }
    return kNotSupported;  // a private blob without d would need the exponent recomputed
}

bool SaveKey(const Key& key, bool overwrite) {
    const std::wstring path = KeyPath(key.name);
    if (!overwrite && ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
    ::CreateDirectoryW(KeyFolder().c_str(), nullptr);
    Bytes clear = FullPrivateBlob(key.rsa);
    DATA_BLOB input{static_cast<DWORD>(clear.size()), clear.data()};
    DATA_BLOB output{};
    const BOOL protectedOk = ::CryptProtectData(&input, L"key", nullptr, nullptr, nullptr, 0, &output);
    standin::Wipe(clear);
    if (!protectedOk) return false;
    Bytes file;
    const std::uint32_t header[3] = {kFileMagic, key.usage, key.exportPolicy};
    Append(file, header, sizeof(header));
    Append(file, output.pbData, output.cbData);
    ::LocalFree(output.pbData);
    const HANDLE handle =
        ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const BOOL ok = ::WriteFile(handle, file.data(), static_cast<DWORD>(file.size()), &written, nullptr);
    ::CloseHandle(handle);
    return ok && written == file.size();
}

SECURITY_STATUS LoadKey(const std::wstring& name, Key& key) {
    std::ifstream in(KeyPath(name).c_str(), std::ios::binary);
    if (!in) return kBadKeyset;
    Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::uint32_t header[3] = {};
    if (file.size() <= sizeof(header)) return kBadKeyset;
    std::memcpy(header, file.data(), sizeof(header));
    if (header[0] != kFileMagic) return kBadKeyset;
    DATA_BLOB input{static_cast<DWORD>(file.size() - sizeof(header)), file.data() + sizeof(header)};
    DATA_BLOB output{};
    if (!::CryptUnprotectData(&input, nullptr, nullptr, nullptr, nullptr, 0, &output)) return kBadKeyset;
    const SECURITY_STATUS status = ParseBlob(BCRYPT_RSAFULLPRIVATE_BLOB, output.pbData, output.cbData, key.rsa);
    ::SecureZeroMemory(output.pbData, output.cbData);
    ::LocalFree(output.pbData);
    if (status != ERROR_SUCCESS) return kBadKeyset;
    key.name = name;
    key.usage = header[1];
    key.exportPolicy = header[2];
    key.length = static_cast<DWORD>(key.rsa.n.size() * 8);
    key.finalized = true;
    return ERROR_SUCCESS;
}

SECURITY_STATUS CopyOut(const Bytes& data, PBYTE output, DWORD outputSize, DWORD* result) {
    if (result == nullptr) return kInvalidParameter;
    *result = static_cast<DWORD>(data.size());
    if (output == nullptr) return ERROR_SUCCESS;
    if (outputSize < data.size()) return kBufferTooSmall;
    std::memcpy(output, data.data(), data.size());
    return ERROR_SUCCESS;
}

const char* HashName(const wchar_t* name) {
    if (name == nullptr) return nullptr;
    if (std::wcscmp(name, BCRYPT_SHA1_ALGORITHM) == 0) return "SHA1";
    if (std::wcscmp(name, BCRYPT_SHA256_ALGORITHM) == 0) return "SHA256";
    if (std::wcscmp(name, BCRYPT_SHA384_ALGORITHM) == 0) return "SHA384";
    if (std::wcscmp(name, BCRYPT_SHA512_ALGORITHM) == 0) return "SHA512";
    return nullptr;
}

Key* UsableKey(NCRYPT_KEY_HANDLE handle, SECURITY_STATUS& status) {
    Key* key = FindKey(handle);
    status = key == nullptr ? kInvalidHandle : !key->finalized ? kBadKeyState : ERROR_SUCCESS;
    return status == ERROR_SUCCESS ? key : nullptr;
}

}  // namespace

extern "C" {

SECURITY_STATUS WINAPI NCryptOpenStorageProvider(NCRYPT_PROV_HANDLE* provider, LPCWSTR, DWORD) {
    if (provider == nullptr) return kInvalidParameter;
    standin::GcryptInitialise();
    auto* object = new standin::Provider();
    standin::Register(object);
    *provider = reinterpret_cast<NCRYPT_PROV_HANDLE>(object);
    return ERROR_SUCCESS;
}

SECURITY_STATUS WINAPI NCryptFreeObject(NCRYPT_HANDLE object) {
    if (standin::Destroy(object, Kind::Key) || standin::Destroy(object, Kind::Provider)) return ERROR_SUCCESS;
    return kInvalidHandle;
}

SECURITY_STATUS WINAPI NCryptFreeBuffer(PVOID buffer) {
    ::HeapFree(::GetProcessHeap(), 0, buffer);
    return ERROR_SUCCESS;
}

SECURITY_STATUS WINAPI NCryptCreatePersistedKey(NCRYPT_PROV_HANDLE provider, NCRYPT_KEY_HANDLE* keyHandle,
                                                LPCWSTR algorithm, LPCWSTR name, DWORD, DWORD flags) {
    if (standin::Find<standin::Provider>(provider, Kind::Provider) == nullptr) return kInvalidHandle;
    if (keyHandle == nullptr || algorithm == nullptr) return kInvalidParameter;
    if (std::wcscmp(algorithm, BCRYPT_RSA_ALGORITHM) != 0) return kNotSupported;
    if (name != nullptr && (flags & NCRYPT_OVERWRITE_KEY_FLAG) == 0 &&
        ::GetFileAttributesW(KeyPath(name).c_str()) != INVALID_FILE_ATTRIBUTES)
        return kExists;
    auto* key = new Key();
    key->name = name != nullptr ? name : L"";
    standin::Register(key);
    *keyHandle = reinterpret_cast<NCRYPT_KEY_HANDLE>(key);
    return ERROR_SUCCESS;
}

SECURITY_STATUS WINAPI NCryptSetProperty(NCRYPT_HANDLE object, LPCWSTR property, PBYTE input, DWORD size, DWORD) {
    Key* key = FindKey(object);
    if (key == nullptr) return kInvalidHandle;
    if (property == nullptr || input == nullptr || size != sizeof(DWORD)) return kInvalidParameter;
    DWORD value = 0;
    std::memcpy(&value, input, sizeof(value));
    if (key->finalized) return kBadKeyState;
    if (std::wcscmp(property, NCRYPT_LENGTH_PROPERTY) == 0) {
        if (value < kRsaLeastBits || value > kRsaMostBits || value % kRsaBitStep != 0) return kInvalidParameter;
        key->length = value;
    } else if (std::wcscmp(property, NCRYPT_KEY_USAGE_PROPERTY) == 0) {
        key->usage = value;
    } else if (std::wcscmp(property, NCRYPT_EXPORT_POLICY_PROPERTY) == 0) {
        key->exportPolicy = value;
    } else {
        return kNotSupported;
    }
    return ERROR_SUCCESS;
}

SECURITY_STATUS WINAPI NCryptGetProperty(NCRYPT_HANDLE object, LPCWSTR property, PBYTE output, DWORD size,
                                         DWORD* result, DWORD) {
    Key* key = FindKey(object);
    if (key == nullptr) return kInvalidHandle;
    if (property == nullptr) return kInvalidParameter;
    DWORD value = 0;
    if (std::wcscmp(property, NCRYPT_LENGTH_PROPERTY) == 0) {
        value = key->length;
    } else if (std::wcscmp(property, NCRYPT_KEY_USAGE_PROPERTY) == 0) {
        value = key->usage;
    } else if (std::wcscmp(property, NCRYPT_EXPORT_POLICY_PROPERTY) == 0) {
        value = key->exportPolicy;
    } else if (std::wcscmp(property, NCRYPT_NAME_PROPERTY) == 0) {
        const auto* begin = reinterpret_cast<const std::uint8_t*>(key->name.c_str());
        return CopyOut(Bytes(begin, begin + (key->name.size() + 1) * sizeof(wchar_t)), output, size, result);
    } else {
        return kNotSupported;
    }
    const auto* begin = reinterpret_cast<const std::uint8_t*>(&value);
    return CopyOut(Bytes(begin, begin + sizeof(value)), output, size, result);
}

SECURITY_STATUS WINAPI NCryptFinalizeKey(NCRYPT_KEY_HANDLE handle, DWORD flags) {
    Key* key = FindKey(handle);
    if (key == nullptr) return kInvalidHandle;
    if (key->finalized) return kBadKeyState;
    std::optional<RsaNumbers> rsa = standin::RsaGenerate(key->length);
    if (!rsa) return kFail;
    key->rsa = std::move(*rsa);
    if (!key->name.empty() && !SaveKey(*key, (flags & NCRYPT_OVERWRITE_KEY_FLAG) != 0)) return kExists;
    key->finalized = true;
    return ERROR_SUCCESS;
}

SECURITY_STATUS WINAPI NCryptOpenKey(NCRYPT_PROV_HANDLE provider, NCRYPT_KEY_HANDLE* keyHandle, LPCWSTR name, DWORD,
                                     DWORD) {
    if (standin::Find<standin::Provider>(provider, Kind::Provider) == nullptr) return kInvalidHandle;
    if (keyHandle == nullptr || name == nullptr || *name == 0) return kInvalidParameter;
    auto key = std::make_unique<Key>();
    const SECURITY_STATUS status = LoadKey(name, *key);
    if (status != ERROR_SUCCESS) return status;
    standin::Register(key.get());
    *keyHandle = reinterpret_cast<NCRYPT_KEY_HANDLE>(key.release());
    return ERROR_SUCCESS;
}

SECURITY_STATUS WINAPI NCryptDeleteKey(NCRYPT_KEY_HANDLE handle, DWORD) {
    Key* key = FindKey(handle);
    if (key == nullptr) return kInvalidHandle;
    if (!key->name.empty() && !::DeleteFileW(KeyPath(key->name).c_str())) return kBadKeyset;
    standin::Destroy(handle, Kind::Key);
    return ERROR_SUCCESS;
}

SECURITY_STATUS WINAPI NCryptImportKey(NCRYPT_PROV_HANDLE provider, NCRYPT_KEY_HANDLE importKey, LPCWSTR type,
                                       NCryptBufferDesc* parameters, NCRYPT_KEY_HANDLE* keyHandle, PBYTE data,
                                       DWORD size, DWORD) {
    if (standin::Find<standin::Provider>(provider, Kind::Provider) == nullptr) return kInvalidHandle;
    if (importKey != 0 || parameters != nullptr) return kNotSupported;
    if (type == nullptr || keyHandle == nullptr || data == nullptr) return kInvalidParameter;
    auto key = std::make_unique<Key>();
    const SECURITY_STATUS status = ParseBlob(type, data, size, key->rsa);
    if (status != ERROR_SUCCESS) return status;
    key->length = static_cast<DWORD>(key->rsa.n.size() * 8);
    key->exportPolicy = NCRYPT_ALLOW_EXPORT_FLAG | NCRYPT_ALLOW_PLAINTEXT_EXPORT_FLAG;
    key->finalized = true;
    standin::Register(key.get());
    *keyHandle = reinterpret_cast<NCRYPT_KEY_HANDLE>(key.release());
    return ERROR_SUCCESS;
}

SECURITY_STATUS WINAPI NCryptExportKey(NCRYPT_KEY_HANDLE handle, NCRYPT_KEY_HANDLE exportKey, LPCWSTR type,
                                       NCryptBufferDesc*, PBYTE output, DWORD size, DWORD* result, DWORD) {
    SECURITY_STATUS status = ERROR_SUCCESS;
    Key* key = UsableKey(handle, status);
    if (key == nullptr) return status;
    if (exportKey != 0) return kNotSupported;
    if (type == nullptr || result == nullptr) return kInvalidParameter;
    if (std::wcscmp(type, BCRYPT_RSAPUBLIC_BLOB) == 0) return CopyOut(PublicBlob(key->rsa), output, size, result);
    if (std::wcscmp(type, BCRYPT_RSAFULLPRIVATE_BLOB) != 0) return kNotSupported;
    if (!key->rsa.HasPrivate() || (key->exportPolicy & NCRYPT_ALLOW_PLAINTEXT_EXPORT_FLAG) == 0) return kNotSupported;
    Bytes blob = FullPrivateBlob(key->rsa);
    status = CopyOut(blob, output, size, result);
    standin::Wipe(blob);
    return status;
}

SECURITY_STATUS WINAPI NCryptSignHash(NCRYPT_KEY_HANDLE handle, VOID* padding, PBYTE hash, DWORD hashSize,
                                      PBYTE signature, DWORD signatureSize, DWORD* result, DWORD flags) {
    SECURITY_STATUS status = ERROR_SUCCESS;
    Key* key = UsableKey(handle, status);
    if (key == nullptr) return status;
    if (flags != NCRYPT_PAD_PKCS1_FLAG || padding == nullptr || hash == nullptr || result == nullptr)
        return kInvalidParameter;
    if (!key->rsa.HasPrivate()) return kInvalidParameter;
    if ((key->usage & NCRYPT_ALLOW_SIGNING_FLAG) == 0) return kNotPermitted;
    const char* name = HashName(static_cast<BCRYPT_PKCS1_PADDING_INFO*>(padding)->pszAlgId);
    if (name == nullptr) return kNotSupported;
    if (signature == nullptr) {
        *result = static_cast<DWORD>(key->rsa.n.size());
        return ERROR_SUCCESS;
    }
    const std::optional<Bytes> made = standin::RsaSignPkcs1(key->rsa, name, Bytes(hash, hash + hashSize));
    if (!made) return kFail;
    return CopyOut(*made, signature, signatureSize, result);
}

SECURITY_STATUS WINAPI NCryptVerifySignature(NCRYPT_KEY_HANDLE handle, VOID* padding, PBYTE hash, DWORD hashSize,
                                             PBYTE signature, DWORD signatureSize, DWORD flags) {
    SECURITY_STATUS status = ERROR_SUCCESS;
    Key* key = UsableKey(handle, status);
    if (key == nullptr) return status;
    if (flags != NCRYPT_PAD_PKCS1_FLAG || padding == nullptr || hash == nullptr || signature == nullptr)
        return kInvalidParameter;
    const char* name = HashName(static_cast<BCRYPT_PKCS1_PADDING_INFO*>(padding)->pszAlgId);
    if (name == nullptr) return kNotSupported;
    return standin::RsaVerifyPkcs1(key->rsa, name, Bytes(hash, hash + hashSize),
                                   Bytes(signature, signature + signatureSize))
               ? ERROR_SUCCESS
               : kBadSignature;
}

SECURITY_STATUS WINAPI NCryptEncrypt(NCRYPT_KEY_HANDLE handle, PBYTE input, DWORD inputSize, VOID* padding,
                                     PBYTE output, DWORD outputSize, DWORD* result, DWORD flags) {
    SECURITY_STATUS status = ERROR_SUCCESS;
    Key* key = UsableKey(handle, status);
    if (key == nullptr) return status;
    if (flags != NCRYPT_PAD_OAEP_FLAG || padding == nullptr || result == nullptr) return kInvalidParameter;
    if (input == nullptr && inputSize != 0) return kInvalidParameter;
    const auto* oaep = static_cast<BCRYPT_OAEP_PADDING_INFO*>(padding);
    const char* name = HashName(oaep->pszAlgId);
    if (name == nullptr) return kNotSupported;
    if (output == nullptr) {
        *result = static_cast<DWORD>(key->rsa.n.size());
        return ERROR_SUCCESS;
    }
    const Bytes label(oaep->pbLabel, oaep->pbLabel + (oaep->pbLabel != nullptr ? oaep->cbLabel : 0));
    const std::optional<Bytes> cipher = standin::RsaEncryptOaep(key->rsa, name, label, Bytes(input, input + inputSize));
    if (!cipher) return kBadData;
    return CopyOut(*cipher, output, outputSize, result);
}

SECURITY_STATUS WINAPI NCryptDecrypt(NCRYPT_KEY_HANDLE handle, PBYTE input, DWORD inputSize, VOID* padding,
                                     PBYTE output, DWORD outputSize, DWORD* result, DWORD flags) {
    SECURITY_STATUS status = ERROR_SUCCESS;
    Key* key = UsableKey(handle, status);
    if (key == nullptr) return status;
    if (flags != NCRYPT_PAD_OAEP_FLAG || padding == nullptr || result == nullptr || input == nullptr)
        return kInvalidParameter;
    if (!key->rsa.HasPrivate()) return kInvalidParameter;
    if ((key->usage & NCRYPT_ALLOW_DECRYPT_FLAG) == 0) return kNotPermitted;
    const auto* oaep = static_cast<BCRYPT_OAEP_PADDING_INFO*>(padding);
    const char* name = HashName(oaep->pszAlgId);
    if (name == nullptr) return kNotSupported;
    const Bytes label(oaep->pbLabel, oaep->pbLabel + (oaep->pbLabel != nullptr ? oaep->cbLabel : 0));
    std::optional<Bytes> plain = standin::RsaDecryptOaep(key->rsa, name, label, Bytes(input, input + inputSize));
    if (!plain) return kBadData;
    status = CopyOut(*plain, output, outputSize, result);
    standin::Wipe(*plain);
    return status;
}

}  // extern "C"
