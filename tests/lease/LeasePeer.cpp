// The Windows side of the live round trips with Python's cryptography package and openssl. Every byte string on
// its standard streams is hexadecimal, one item a line, so that no text mode changes it.
//   create            a new endpoint key; prints its public key text
//   sign HEX          reopens the endpoint key; prints its public key text and a statement over the bytes
//   decrypt HEX       opens the lease with the endpoint key; prints the opened text
//   rewrap HEX HEX    the lease's first key entry, unwrapped and wrapped for the key document; prints the entry
//   channel           prints its ECDH point, reads "X Y SEED", then answers "seal HEX" and "open HEX" lines
//   delete            deletes the endpoint key
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "lease/keylib/KeyLayer.h"
#include "lease/keylib/KeyLibCore.h"

namespace {

using namespace lease;

std::string Hex(const void* data, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        const auto byte = static_cast<const std::uint8_t*>(data)[i];
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

std::string Hex(const std::string& bytes) { return Hex(bytes.data(), bytes.size()); }

std::string Unhex(const std::string& text) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        bytes += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    return bytes;
}

int Fail(const char* what, KcStatus status) {
    std::printf("fail %s 0x%08X\n", what, static_cast<unsigned>(status));
    return 1;
}

std::string PublicJwk(KC_KH* pub) {
    std::uint32_t size = 0;
    KCGetEndpointPublicKeyJwk(pub, nullptr, &size);
    std::string jwk(size, '\0');
    if (KCGetEndpointPublicKeyJwk(pub, jwk.data(), &size) != 0) return {};
    jwk.resize(size - 1);
    return jwk;
}

int Create() {
    KCDeleteEndpointKeyPair();
    KC_KH* priv = nullptr;
    KC_KH* pub = nullptr;
    const KcStatus status = KCCreateEndpointKeyPair(&priv, &pub);
    if (status != 0) return Fail("create", status);
    std::printf("%s\n", Hex(PublicJwk(pub)).c_str());
    return 0;
}

int Sign(const std::string& data) {
    KC_KH* pub = nullptr;
    KC_KH* priv = nullptr;
    KcStatus status = KCGetEndpointPublicKeyHandle(&pub);
    if (status == 0) status = KCGetEndpointPrivateKeyHandle(&priv);
    if (status != 0) return Fail("open", status);
    std::uint64_t size = 0;
    KCCreateEndpointStatement(priv, reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), nullptr, &size);
    std::string statement(size, '\0');
    status = KCCreateEndpointStatement(priv, reinterpret_cast<const std::uint8_t*>(data.data()), data.size(),
                                       statement.data(), &size);
    if (status != 0) return Fail("sign", status);
    statement.resize(size - 1);
    std::printf("%s\n%s\n", Hex(PublicJwk(pub)).c_str(), Hex(statement).c_str());
    return 0;
}

int Decrypt(const std::string& lease) {
    KC_KH* priv = nullptr;
    KcStatus status = KCGetEndpointPrivateKeyHandle(&priv);
    if (status != 0) return Fail("open", status);
    char* text = nullptr;
    std::uint64_t length = 0;
    status = KCPrivateKeyDecryptCL(priv, lease.data(), lease.size(), &text, &length);
    if (status != 0) return Fail("decrypt", status);
    std::printf("%s\n", Hex(text, length).c_str());
    KCFreeBuffer(text);
    return 0;
}

int Rewrap(const std::string& lease, const std::string& peerDocument) {
    KC_KH* priv = nullptr;
    KcStatus status = KCGetEndpointPrivateKeyHandle(&priv);
    if (status != 0) return Fail("open", status);
    char* entry = nullptr;
    std::uint64_t entryLength = 0;
    status = KCGetConnectionLeaseKeys(lease.data(), lease.size(), &entry, &entryLength);
    if (status != 0) return Fail("entry", status);
    std::uint8_t* keyText = nullptr;
    std::uint64_t keyLength = 0;
    status = KCPrivateKeyDecryptSymKey(priv, entry, entryLength, &keyText, &keyLength);
    if (status != 0) return Fail("unwrap", status);
    KC_KH* peer = nullptr;
    status = KCImportRsaPublicKey(peerDocument.data(), peerDocument.size(), &peer);
    if (status != 0) return Fail("import", status);
    char* rewrapped = nullptr;
    std::uint64_t rewrappedLength = 0;
    status = KCPublicKeyEncryptSymKey(peer, keyText, keyLength, &rewrapped, &rewrappedLength, "Gateway", "gw-1");
    WipeMemory(keyText, keyLength);
    if (status != 0) return Fail("wrap", status);
    std::printf("%s\n", Hex(rewrapped, rewrappedLength).c_str());
    return 0;
}

int Channel() {
    KC_KH* priv = nullptr;
    KC_KH* pub = nullptr;
    KcStatus status = KCGenerateEcdhKeyPair(&priv, &pub);
    if (status != 0) return Fail("generate", status);
    std::uint8_t x[48], y[48];
    std::uint32_t size = 48;
    status = KCExportEcdhPublicKey(pub, x, y, &size);
    if (status != 0) return Fail("export", status);
    std::printf("%s %s\n", Hex(x, 48).c_str(), Hex(y, 48).c_str());
    std::fflush(stdout);

    std::string peerX, peerY, seed;
    std::cin >> peerX >> peerY >> seed;
    peerX = Unhex(peerX);
    peerY = Unhex(peerY);
    seed = Unhex(seed);
    KC_KH* peer = nullptr;
    status = KCImportEcdhPublicKey(reinterpret_cast<const std::uint8_t*>(peerX.data()),
                                   reinterpret_cast<const std::uint8_t*>(peerY.data()), 48, &peer);
    if (status != 0) return Fail("import", status);
    KC_KH* key = nullptr;
    status = KCDeriveSecureChannelKey(reinterpret_cast<const std::uint8_t*>(seed.data()),
                                      static_cast<std::uint32_t>(seed.size()), priv, peer, &key);
    if (status != 0) return Fail("derive", status);
    std::printf("ready\n");
    std::fflush(stdout);

    std::string command, argument;
    while (std::cin >> command && command != "quit" && std::cin >> argument) {
        const std::string bytes = Unhex(argument);
        const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
        std::uint64_t length = 0;
        std::vector<std::uint8_t> out;
        if (command == "seal") {
            KCEncryptRecord(key, data, bytes.size(), nullptr, &length);
            out.resize(length);
            status = KCEncryptRecord(key, data, bytes.size(), out.data(), &length);
        } else {
            KCDecryptRecord(key, data, bytes.size(), nullptr, &length);
            out.resize(length);
            status = KCDecryptRecord(key, data, bytes.size(), out.data(), &length);
        }
        if (status == 0)
            std::printf("ok %s\n", Hex(out.data(), length).c_str());
        else
            std::printf("fail 0x%08X\n", static_cast<unsigned>(status));
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    kcLayer* layer = nullptr;
    if (KCInitialize(&layer) != 0) return Fail("initialise", KcCode::kUnsuccessful);
    const std::string command = argv[1];
    int result = 2;
    if (command == "create") result = Create();
    if (command == "sign" && argc > 2) result = Sign(Unhex(argv[2]));
    if (command == "decrypt" && argc > 2) result = Decrypt(Unhex(argv[2]));
    if (command == "rewrap" && argc > 3) result = Rewrap(Unhex(argv[2]), Unhex(argv[3]));
    if (command == "channel") result = Channel();
    if (command == "delete") result = KCDeleteEndpointKeyPair() == 0 ? 0 : 1;
    std::fflush(stdout);
    KCRelease(layer);
    return result;
}
