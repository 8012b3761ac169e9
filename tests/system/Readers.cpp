/*
 * Builds the table of mutation targets: each factory fills an OutsideReader with sample inputs,
 * structural tokens and a callback that pushes one input through the production parsers. What
 * those parsers return steers only the cleanup, because no reader checks whether an input was
 * accepted. Where a reader needs long-lived objects, they are function statics shared by its
 * callbacks, so setUp has to run before read and tearDown after the last read. TextReaders gathers
 * the five readers built here, and Readers joins them with the other groups once and keeps the
 * result.
 */
#include "Readers.h"

#include <windows.h>

#include <cstring>
#include <string>

#include "Lib/Client/Kpx/Kpx_PathFsm.h"
#include "Lib/Client/Proxy/Proxy_Core.h"
#include "Lib/Client/ProxyDetect/ProxyDetect.h"
#include "env/url/AppInfoParser.h"
#include "env/url/HostPort.h"
#include "env/url/Url.h"
#include "lease/TestDocuments.h"
#include "lease/TestKeys.h"
#include "lease/keylib/KeyLibCore.h"
#include "qco/ConnectionFile.h"
#include "qco/QcoInstance.h"
#include "qco/platform/LaunchFile.h"
#include "runtime/settings/Settings.h"

namespace system_test {
namespace {

// Only changes the pointer type and adds no ending zero, so a caller must pass the length along or
// belong to a reader with `terminated` set.
const char* Text(const std::uint8_t* data) { return reinterpret_cast<const char*>(data); }

// Launch files, as a page sends them into memory and the first ask for the handle parses them.
OutsideReader LaunchFileReader() {
    // Static because the callbacks below capture nothing and run long after this function has
    // returned. Each reader made by this factory shares the one instance, so two of them must not
    // be set up at the same time.
    static QcoCallbackBlock callbacks{
        sizeof(QcoCallbackBlock), 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    static QcoInstance instance = nullptr;
    OutsideReader reader;
    reader.name = "launch file";
    // The three seeds declare three different input encodings, and the last one carries bytes
    // outside ASCII, so text conversion is reached as well as section parsing.
    reader.seeds = {
        "[Encoding]\r\nInputEncoding=ISO8859_1\r\n[ApplicationServers]\r\nDesk=\r\nOther=\r\n"
        "[Desk]\r\nAddress=host.example\r\nPassword=secret\r\nTWIMode=Yes\r\nWidth=0x20\r\n",
        "[Encoding]\r\nInputEncoding=UTF8\r\n[ApplicationServers]\r\nApp=\r\n[App]\r\nAddress=10.0.0.1:1494\r\n"
        "InitialProgram=#App\r\nDesiredHRES=1024\r\nDesiredVRES=768\r\nVirtualChannels=CTXA,CTXB\r\n",
        "[Encoding]\r\nInputEncoding=EUC-JP\r\n[ApplicationServers]\r\nJ=\r\n[J]\r\nTitle=\xa4\xa2\xa4\xa4\r\n"};
    reader.tokens = {"[", "]", "\r\n", "=", "[ApplicationServers]\r\n", "InputEncoding=", "0x", "\xef\xbb\xbf"};
    reader.setUp = [] {
        // The library is initialized before the instance is created, and tearDown goes the other
        // way: the instance first, the global state last.
        QcoLib_Initialize(nullptr);
        Settings_GetApi(nullptr);
        QcoInst_Create(&callbacks, &callbacks, &instance);
    };
    reader.read = [](const std::uint8_t* data, std::size_t length) {
        if (QcoLaunchFile_BeginContent(instance) != QcoCode::kOk) return;
        if (QcoLaunchFile_AppendContent(instance, data, static_cast<std::uint32_t>(length), nullptr) == QcoCode::kOk) {
            // The result is ignored on purpose of coverage: the lookups below run even when the
            // mutated content gave no usable launch file.
            QcoInst_GetLaunchFileHandle(instance);
            char value[300];
            // The section names come from the seeds. Desk exists only in the first and App only in
            // the second, so an unmutated seed already exercises both a hit and a miss.
            ReadLaunchFileParameter(instance, "ApplicationServers", "", "", value, sizeof value);
            ReadLaunchFileParameter(instance, "Desk", "Address", "", value, sizeof value);
            std::uint32_t number = 0;
            GetLaunchFileNumber(instance, "App", "DesiredHRES", 0, &number);
            GetLaunchFileBool(instance, "Desk", "TWIMode", 0, &number);
        }
        // Also runs when appending failed. Dropping both the content and the parsed object makes
        // the next round parse its own input instead of answering from this one.
        QcoLaunchFile_DiscardContent(instance);
        DestroyLaunchFileObject(instance);
    };
    reader.tearDown = [] {
        QcoInst_Destroy(instance);
        instance = nullptr;
        QcoGlobalTerm();
    };
    return reader;
}

// Signed key documents, leases and session results, against the keys that signed them.
OutsideReader LeaseDocumentReader() {
    static lease::kcLayer* layer = nullptr;
    static lease::KC_KH* rootPublic = nullptr;
    static lease::KC_KH* rootPrivate = nullptr;
    static lease::KC_KH* otherPublic = nullptr;
    OutsideReader reader;
    reader.name = "lease and key documents";
    // The last seed wraps the bare root key as {"key":...}, the same form setUp imports, so the
    // public key import and the blob conversion below start from a document of the right shape.
    reader.seeds = {lease_test::kKeySignedByRoot, lease_test::kLeaseSigned, lease_test::kLease,
                    lease_test::kSessionResult, std::string(R"({"key":)") + lease_test::kRootKey + "}"};
    reader.tokens = {"{",
                     "}",
                     "[",
                     "]",
                     "\"",
                     ":",
                     ",",
                     "\\u",
                     "null",
                     "\"kty\":\"RSA\"",
                     "\"signature\":",
                     "\"connectionLeaseKeys\":[",
                     "\"document\":{"};
    reader.setUp = [] {
        lease::KCInitialize(&layer);
        // The public imports take the key wrapped in an object, while the private import below
        // takes the bare key text.
        const std::string root = std::string(R"({"key":)") + lease_test::kRootKey + "}";
        const std::string other = std::string(R"({"key":)") + lease_test::kOtherKey + "}";
        lease::KCImportRsaPublicKey(root.data(), root.size(), &rootPublic);
        lease::KCImportRsaPublicKey(other.data(), other.size(), &otherPublic);
        lease::KCImportRsaPrivateKey(lease_test::kRootKey, std::strlen(lease_test::kRootKey), &rootPrivate);
    };
    reader.read = [](const std::uint8_t* data, std::size_t length) {
        const char* text = Text(data);
        // The same text goes through twice, with the last argument 0 and then 1, so both settings
        // meet each input.
        lease::KCVerifySignedJson(rootPublic, text, length, 0);
        lease::KCVerifySignedJson(rootPublic, text, length, 1);
        lease::KCVerifySessionResult(otherPublic, text, length);
        lease::KC_KH* key = nullptr;
        // Zero means success for these calls, and only then is there a handle or a blob to give
        // back.
        if (lease::KCImportRsaPublicKey(text, length, &key) == 0) lease::KCCloseKeyHandle(key);
        std::uint8_t* blob = nullptr;
        std::size_t blobLength = 0;
        if (lease::KCRsaPublicBlobFromJwk(text, length, &blob, &blobLength) == 0) lease::KCFreeBuffer(blob);
        char* result = nullptr;
        std::uint64_t resultLength = 0;
        lease::KCPrivateKeyDecryptCL(rootPrivate, text, length, &result, &resultLength);
        lease::KCFreeBuffer(result);
        // Reset so that, if the next call leaves `result` untouched, the second free does not get
        // the buffer already freed above.
        result = nullptr;
        lease::KCGetConnectionLeaseKeys(text, length, &result, &resultLength);
        lease::KCFreeBuffer(result);
    };
    reader.tearDown = [] {
        // The key handles are closed while the layer still exists, and the layer goes last.
        lease::KCCloseKeyHandle(rootPublic);
        lease::KCCloseKeyHandle(otherPublic);
        lease::KCCloseKeyHandle(rootPrivate);
        lease::KCRelease(layer);
    };
    return reader;
}

// Server addresses as URLs and as gateway "host:port" texts.
OutsideReader AddressReader() {
    OutsideReader reader;
    reader.name = "addresses and URLs";
    reader.seeds = {"https://gw.example.com:8443/path", "qel://[fe80::abc]:1494", "gw01:443", "desktop://10.0.0.1"};
    reader.tokens = {"[", "]", ":", "//", "%", "@", "?", "#", ".", "65536"};
    // The input is read as a zero-ended string, which is why the callback ignores the length.
    reader.terminated = true;
    reader.countProcessHeap = false;
    reader.read = [](const std::uint8_t* data, std::size_t) {
        const char* text = Text(data);
        char host[64];
        std::uint16_t port = 0;
        GetGatewayHostUpper(text, sizeof host, host, &port);
        IsNumericHostAddress(text);
        // With -1 as the length, the count includes the ending zero: "gw01:443" gives 9. Text that
        // cannot be converted gives 0, and the string then gets one character.
        const int wide = ::MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
        std::wstring url(wide > 0 ? static_cast<std::size_t>(wide) : 1u, L'\0');
        if (wide > 0) ::MultiByteToWideChar(CP_UTF8, 0, text, -1, url.data(), wide);
        // Drops the counted zero, 9 to 8 in the example. The minimum size of one keeps this
        // subtraction from wrapping below zero after a failed conversion.
        url.resize(url.size() - 1);
        Url parsed(url);
        (void)parsed.IsValid();
    };
    return reader;
}

// The gateway's survey of candidate gateways.
OutsideReader SurveyReader() {
    OutsideReader reader;
    reader.name = "gateway survey";
    // The star appears both as a field of its own and directly after a port, and only the second
    // seed lists the gateway name that the callback passes in.
    reader.seeds = {"a.example.com|10.0.0.1|443;b.example.com|2001:db8::2|80|*",
                    "gw.example.com|127.0.0.1|443*;c.example.com|::1|8443"};
    reader.tokens = {"|", ";", "*", ":", ".example.com", "|65536", "||"};
    reader.terminated = true;
    reader.read = [](const std::uint8_t* data, std::size_t) {
        // A fresh zeroed list for each input, so no candidate from an earlier round can influence
        // this one.
        PathCandidateList list{};
        PathFsm_ParseCandidateList("gw.example.com", Text(data), &list);
    };
    return reader;
}

// The proxy list that a PAC script returns, as either script engine hands it over; both parsers work in place.
OutsideReader PacResultReader() {
    OutsideReader reader;
    reader.name = "PAC results";
    reader.seeds = {"PROXY proxy.example:8080; SOCKS 10.0.0.2:1080; DIRECT", "DIRECT",
                    "PROXY [2001:db8::1]:3128;PROXY  a.example : 80 ;", "proxy.example:8080;[::1]:443"};
    reader.tokens = {";", ":", " ", "[", "]", "PROXY ", "SOCKS ", "DIRECT", ":65535", ":0", "\t"};
    reader.terminated = true;
    reader.read = [](const std::uint8_t* data, std::size_t length) {
        // The parsers write into the caller's bytes, so the driver's buffer has to be writable
        // despite the const in the callback type.
        char* answer = reinterpret_cast<char*>(const_cast<std::uint8_t*>(data));
        // The first parser cuts the text where it splits it; the second gets the whole answer again.
        const std::string whole(answer, length);
        ProxyListEntry* list = nullptr;
        if (PacParseLegacyAnswer(answer, "user", nullptr, &list) == ProxyDetectResult::kOk) _Proxy_ListFree(list);
        // The length counts the ending zero, so this also puts back the terminator along with any
        // separators the first parser overwrote.
        std::memcpy(answer, whole.data(), length);
        _Proxy_ListFree(PacParseWinHttpAnswer(answer, "user", nullptr));
    };
    return reader;
}

}  // namespace

std::vector<OutsideReader> TextReaders() {
    return {LaunchFileReader(), LeaseDocumentReader(), AddressReader(), SurveyReader(), PacResultReader()};
}

std::vector<OutsideReader>& Readers() {
    // Built on the first call and kept, so callers share the same objects. The group order below
    // is the order in which the readers are walked.
    static std::vector<OutsideReader> readers = [] {
        std::vector<OutsideReader> all;
        for (auto group : {&TextReaders, &SnapshotReaders, &ControlReaders, &ProxyReplyReaders})
            for (OutsideReader& reader : group()) all.push_back(std::move(reader));
        return all;
    }();
    return readers;
}

}  // namespace system_test
