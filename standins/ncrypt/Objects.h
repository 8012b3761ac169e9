// The stand-in's handles: every provider, key and secret it hands out is listed, so that a null or unknown handle
// is refused instead of followed.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <string>

#include "Gcrypt.h"

namespace standin {

enum class Kind : std::uint32_t { Provider = 0x50524F56, Key = 0x4B455920, Secret = 0x53454352 };

struct Object {
    Kind kind;
    explicit Object(Kind k) : kind(k) {}
    virtual ~Object() = default;
};

struct Provider final : Object {
    Provider() : Object(Kind::Provider) {}
};

struct Key final : Object {
    Key() : Object(Kind::Key) {}
    ~Key() override;
    std::wstring name;  // empty for a key that is not persisted
    std::wstring algorithm = L"RSA";
    DWORD length = 2048;
    DWORD usage = 0x00FFFFFF;  // NCRYPT_ALLOW_ALL_USAGES
    DWORD exportPolicy = 0;
    bool finalized = false;
    RsaNumbers rsa;
};

struct Secret final : Object {
    Secret() : Object(Kind::Secret) {}
    ~Secret() override;
    Bytes shared;  // the x coordinate of the agreed point, big-endian
};

void Register(Object* object);
// Unlists and deletes; false for an unknown handle.
bool Destroy(ULONG_PTR handle, Kind kind);
Object* FindObject(ULONG_PTR handle, Kind kind);
template <typename T>
T* Find(ULONG_PTR handle, Kind kind) {
    return static_cast<T*>(FindObject(handle, kind));
}

void Wipe(Bytes& bytes);

}  // namespace standin
