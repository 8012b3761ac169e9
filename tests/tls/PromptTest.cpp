// Client certificates chosen by the selection dialog, over the whole TLS road: settings, a TLS socket of the layer
// connected through the proxy layer, the kit's handshake asking the layer's selector, and the dialog. The peer is the
// kit's run script's openssl server that demands a client certificate; its log says which certificate it received.
// The dialog is the tests' own CryptDlg.dll, which lives beside this program and is found by name, as the product
// finds the platform's.
#include <gtest/gtest.h>
#include <windows.h>
#include <wincrypt.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "Lib/Client/SslAsock/SslASock_Core.h"
#include "SelectionDialog.h"
#include "runtime/net/NetSettingsRecords.h"
#include "runtime/Owners.h"
#include "support/window/WindowProgram.h"
#include "tls/LayerFixture.h"

namespace {

using namespace layer_fixture;

constexpr const char* kKitClient = "Kit Test Client";      // issued by the run script's CA, which the server trusts
constexpr const char* kOtherClient = "Prompt Test Other";  // made here; the server takes it and notes the error
constexpr const wchar_t* kOtherContainer = L"qdqel prompt test other";
// The server's log, written by the run script's server of that port.
constexpr const char* kServerLog = "QDQEL_TLS_PORT_CLIENT_AUTH.log";

// The Internet zone, where the zone check finds the URL made of the relay host "!" of these connects.
constexpr const char* kZones = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Zones\\3";
constexpr const char* kClientCertPrompt = "1A04";
constexpr DWORD kZoneAllows = 0;
constexpr DWORD kZoneAsks = 1;

void Configure(const char* mode, const std::string& thumbprint) {
    SslSettings settings = TestTlsSettings();
    std::strcpy(settings.clientAuthentication, mode);
    std::strcpy(settings.clientCertificate, thumbprint.c_str());
    ASSERT_EQ(SslASock_SetConfig(&settings, nullptr, 0), 0U);
    // The destination itself is the TLS peer.
    SslASock_SetRelayHost("!", 0, 1);
}

class PromptEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        StartDirectLayer();
        Configure("AlwaysPrompt", "");
    }
};
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new PromptEnvironment);

std::string DisplayName(PCCERT_CONTEXT certificate) {
    char name[256] = {};
    ::CertGetNameStringA(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, sizeof(name));
    return name;
}

std::string Thumbprint(PCCERT_CONTEXT certificate) {
    BYTE hash[20] = {};
    DWORD size = sizeof(hash);
    if (!::CertGetCertificateContextProperty(certificate, CERT_HASH_PROP_ID, hash, &size)) return "";
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (DWORD i = 0; i < size; ++i) {
        text += kHex[hash[i] >> 4];
        text += kHex[hash[i] & 15];
    }
    return text;
}

std::vector<BYTE> EncodedName(const char* commonName) {
    const std::string x500 = std::string("CN=") + commonName;
    DWORD size = 0;
    if (!::CertStrToNameA(X509_ASN_ENCODING, x500.c_str(), CERT_X500_NAME_STR, nullptr, nullptr, &size, nullptr))
        return {};
    std::vector<BYTE> name(size);
    if (!::CertStrToNameA(X509_ASN_ENCODING, x500.c_str(), CERT_X500_NAME_STR, nullptr, name.data(), &size, nullptr))
        return {};
    return name;
}

// The run script's CA's name, byte for byte as its certificate carries it.
std::vector<BYTE> KitCaName() {
    const std::string pem = ReadKitFile("ca.pem");
    DWORD size = 0;
    if (!::CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size,
                                nullptr, nullptr))
        return {};
    std::vector<BYTE> der(size);
    if (!::CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, der.data(),
                                &size, nullptr, nullptr))
        return {};
    PCCERT_CONTEXT ca = ::CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), size);
    if (ca == nullptr) return {};
    const CERT_NAME_BLOB& name = ca->pCertInfo->Subject;
    std::vector<BYTE> copy(name.pbData, name.pbData + name.cbData);
    ::CertFreeCertificateContext(ca);
    return copy;
}

// A certificate of `subject` in the name of the run script's CA, signed with the key of the other candidate. The
// server asks for certificates of its CA by name, and the platform offers only those; the server takes this one and
// logs that it does not verify.
PCCERT_CONTEXT MakeCertificate(const char* subject) {
    HCRYPTPROV provider = 0;
    if (!::CryptAcquireContextW(&provider, kOtherContainer, MS_ENHANCED_PROV_W, PROV_RSA_FULL, 0)) return nullptr;
    std::vector<BYTE> subjectName = EncodedName(subject);
    std::vector<BYTE> issuerName = KitCaName();
    DWORD keySize = 0;
    ::CryptExportPublicKeyInfo(provider, AT_KEYEXCHANGE, X509_ASN_ENCODING, nullptr, &keySize);
    std::vector<BYTE> key(keySize);
    BYTE serial[16] = {};
    PCCERT_CONTEXT certificate = nullptr;
    if (!subjectName.empty() && !issuerName.empty() && keySize != 0 &&
        ::CryptExportPublicKeyInfo(provider, AT_KEYEXCHANGE, X509_ASN_ENCODING,
                                   reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(key.data()), &keySize) &&
        ::CryptGenRandom(provider, sizeof(serial), serial)) {
        serial[sizeof(serial) - 1] &= 0x7F;  // a positive number
        CERT_INFO info{};
        info.dwVersion = CERT_V3;
        info.SerialNumber = {sizeof(serial), serial};
        info.SignatureAlgorithm.pszObjId = const_cast<char*>(szOID_RSA_SHA1RSA);
        info.Issuer = {static_cast<DWORD>(issuerName.size()), issuerName.data()};
        info.Subject = {static_cast<DWORD>(subjectName.size()), subjectName.data()};
        SYSTEMTIME now{};
        ::GetSystemTime(&now);
        FILETIME start{};
        ::SystemTimeToFileTime(&now, &start);
        ULARGE_INTEGER at{{start.dwLowDateTime, start.dwHighDateTime}};
        constexpr ULONGLONG kDay = 24ULL * 3600 * 10000000;
        at.QuadPart -= kDay;
        info.NotBefore = {at.LowPart, at.HighPart};
        at.QuadPart += 30 * kDay;
        info.NotAfter = {at.LowPart, at.HighPart};
        info.SubjectPublicKeyInfo = *reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(key.data());
        DWORD size = 0;
        if (::CryptSignAndEncodeCertificate(provider, AT_KEYEXCHANGE, X509_ASN_ENCODING, X509_CERT_TO_BE_SIGNED, &info,
                                            &info.SignatureAlgorithm, nullptr, nullptr, &size)) {
            std::vector<BYTE> encoded(size);
            if (::CryptSignAndEncodeCertificate(provider, AT_KEYEXCHANGE, X509_ASN_ENCODING, X509_CERT_TO_BE_SIGNED,
                                                &info, &info.SignatureAlgorithm, nullptr, encoded.data(), &size))
                certificate = ::CertCreateCertificateContext(X509_ASN_ENCODING, encoded.data(), size);
        }
    }
    ::CryptReleaseContext(provider, 0);
    return certificate;
}

// The current user's personal store for one test: the kit's client certificate, and a second candidate when asked
// for, each with its key. Leftovers of an earlier run under these names go first.
class CandidateStore {
public:
    explicit CandidateStore(bool withOther) {
        my_ = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"MY");
        if (my_ == nullptr) return;
        RemoveOurs();
        const std::string pfx = ReadKitFile("client.p12");
        CRYPT_DATA_BLOB blob{static_cast<DWORD>(pfx.size()), reinterpret_cast<BYTE*>(const_cast<char*>(pfx.data()))};
        HCERTSTORE imported = ::PFXImportCertStore(&blob, L"kit", CRYPT_EXPORTABLE | CRYPT_USER_KEYSET);
        if (imported == nullptr) return;
        PCCERT_CONTEXT kit = ::CertEnumCertificatesInStore(imported, nullptr);
        bool added = kit != nullptr && Add(kit);
        if (kit != nullptr) ::CertFreeCertificateContext(kit);
        ::CertCloseStore(imported, 0);
        if (added && withOther) added = AddOther();
        ready_ = added && ::CertControlStore(my_, 0, CERT_STORE_CTRL_COMMIT, nullptr);
    }
    ~CandidateStore() {
        if (my_ == nullptr) return;
        RemoveOurs();
        ::CertControlStore(my_, 0, CERT_STORE_CTRL_COMMIT, nullptr);
        ::CertCloseStore(my_, 0);
        HCRYPTPROV gone = 0;
        ::CryptAcquireContextW(&gone, kOtherContainer, MS_ENHANCED_PROV_W, PROV_RSA_FULL, CRYPT_DELETEKEYSET);
    }
    CandidateStore(const CandidateStore&) = delete;
    CandidateStore& operator=(const CandidateStore&) = delete;

    bool Ready() const { return ready_; }
    const std::string& OtherThumbprint() const { return otherThumbprint_; }
    // A certificate that carries the kit client's name but is another certificate, in no store.
    static std::vector<BYTE> KitNameOnAnotherCertificate() {
        PCCERT_CONTEXT copy = MakeCertificate(kKitClient);
        if (copy == nullptr) return {};
        std::vector<BYTE> encoded(copy->pbCertEncoded, copy->pbCertEncoded + copy->cbCertEncoded);
        ::CertFreeCertificateContext(copy);
        return encoded;
    }

private:
    bool Add(PCCERT_CONTEXT certificate) {
        return ::CertAddCertificateContextToStore(my_, certificate, CERT_STORE_ADD_REPLACE_EXISTING, nullptr) != FALSE;
    }

    // The provider keeps a new key to itself until it is released, so it is released before a certificate is made.
    bool AddOther() {
        HCRYPTPROV provider = 0;
        ::CryptAcquireContextW(&provider, kOtherContainer, MS_ENHANCED_PROV_W, PROV_RSA_FULL, CRYPT_DELETEKEYSET);
        if (!::CryptAcquireContextW(&provider, kOtherContainer, MS_ENHANCED_PROV_W, PROV_RSA_FULL, CRYPT_NEWKEYSET))
            return false;
        HCRYPTKEY key = 0;
        const bool made = ::CryptGenKey(provider, AT_KEYEXCHANGE, (2048U << 16) | CRYPT_EXPORTABLE, &key) != FALSE;
        if (made) ::CryptDestroyKey(key);
        ::CryptReleaseContext(provider, 0);
        PCCERT_CONTEXT other = made ? MakeCertificate(kOtherClient) : nullptr;
        if (other == nullptr) return false;
        CRYPT_KEY_PROV_INFO keyInfo{};
        keyInfo.pwszContainerName = const_cast<wchar_t*>(kOtherContainer);
        keyInfo.pwszProvName = const_cast<wchar_t*>(MS_ENHANCED_PROV_W);
        keyInfo.dwProvType = PROV_RSA_FULL;
        keyInfo.dwKeySpec = AT_KEYEXCHANGE;
        if (!::CertSetCertificateContextProperty(other, CERT_KEY_PROV_INFO_PROP_ID, 0, &keyInfo)) {
            ::CertFreeCertificateContext(other);
            return false;
        }
        otherThumbprint_ = Thumbprint(other);
        bool added = !otherThumbprint_.empty() && Add(other);
        ::CertFreeCertificateContext(other);
        return added;
    }

    void RemoveOurs() {
        std::vector<PCCERT_CONTEXT> ours;
        PCCERT_CONTEXT certificate = nullptr;
        while ((certificate = ::CertEnumCertificatesInStore(my_, certificate)) != nullptr) {
            const std::string name = DisplayName(certificate);
            if (name == kKitClient || name == kOtherClient)
                ours.push_back(::CertDuplicateCertificateContext(certificate));
        }
        for (PCCERT_CONTEXT mine : ours) ::CertDeleteCertificateFromStore(mine);
    }

    HCERTSTORE my_ = nullptr;
    std::string otherThumbprint_;
    bool ready_ = false;
};

// The Internet zone's policy for the client-certificate prompt, for one test; the user's own value comes back after.
class ZonePolicy {
public:
    explicit ZonePolicy(DWORD policy) {
        DWORD size = sizeof(kept_);
        hadValue_ = ::RegGetValueA(HKEY_CURRENT_USER, kZones, kClientCertPrompt, RRF_RT_REG_DWORD, nullptr, &kept_,
                                   &size) == ERROR_SUCCESS;
        set_ = Write(policy);
    }
    ~ZonePolicy() {
        if (hadValue_) {
            Write(kept_);
        } else {
            ::RegDeleteKeyValueA(HKEY_CURRENT_USER, kZones, kClientCertPrompt);
        }
    }
    ZonePolicy(const ZonePolicy&) = delete;
    ZonePolicy& operator=(const ZonePolicy&) = delete;
    bool Set() const { return set_; }

private:
    static bool Write(DWORD policy) {
        return ::RegSetKeyValueA(HKEY_CURRENT_USER, kZones, kClientCertPrompt, REG_DWORD, &policy, sizeof(policy)) ==
               ERROR_SUCCESS;
    }

    DWORD kept_ = 0;
    bool hadValue_ = false;
    bool set_ = false;
};

// What the server logged after `from`: one "depth=N CN = ..." line per certificate of the chain it verified, then
// "verify error" when it took a certificate it could not verify; a handshake without one ends in an error line.
struct ServerView {
    std::string text;
    bool Received(const char* name) const {
        return text.find(std::string("depth=0 CN = ") + name) != std::string::npos;
    }
    bool Verified() const { return text.find("verify error") == std::string::npos; }
    bool NoneReceived() const { return text.find("peer did not return a certificate") != std::string::npos; }
};

// Waits for the server to log its view of the latest connection: the verdict on the certificate the client sent, or
// the error of a handshake without one.
ServerView ServerViewAfter(std::size_t from) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    ServerView view;
    do {
        const std::string log = ReadKitFile(kServerLog);
        view.text = log.size() > from ? log.substr(from) : "";
        const std::size_t leaf = view.text.find("depth=0 ");
        if (leaf != std::string::npos && view.text.find("verify return:", leaf) != std::string::npos) break;
        if (view.NoneReceived()) break;
        ::Sleep(10);
    } while (std::chrono::steady_clock::now() < deadline);
    return view;
}

// One TLS socket of the layer connected to the server that demands a client certificate.
struct Connection : LayerConnection {
    Connection() : LayerConnection(Port("QDQEL_TLS_PORT_CLIENT_AUTH")) {}
};

SelectionDialogRequest LastRequest() {
    SelectionDialogRequest request{};
    SelectionDialog_LastRequest(&request);
    return request;
}

// The lines of a text, in order of their text.
std::vector<std::string> Lines(const char* text) {
    std::vector<std::string> lines;
    std::string line;
    for (const char* at = text; *at != '\0'; ++at) {
        if (*at == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += *at;
        }
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The desktop viewer: a copy of the tests' engine window program, named as the viewer is, beside this program; its
// window is the top-level one.
class Viewer {
public:
    Viewer() : program_(ViewerPath()) {}
    HWND Top() const { return program_.Window(); }

private:
    static std::string ViewerPath() {
        char program[MAX_PATH] = {};
        ::GetModuleFileNameA(nullptr, program, MAX_PATH);
        return std::string(program, std::strrchr(program, '\\')) + "\\Vistrell.exe";
    }

    WindowProgram program_;
};

class ClientCertificatePrompt : public ::testing::Test {
protected:
    void SetUp() override { SelectionDialog_Reset(); }
    void TearDown() override {
        SelectionDialog_Reset();
        Configure("AlwaysPrompt", "");
    }
};

TEST_F(ClientCertificatePrompt, TheDialogIsAskedForTheCandidatesAndItsChoiceIsWhatTheServerReceives) {
    CandidateStore store(true);
    ASSERT_TRUE(store.Ready());
    const std::vector<BYTE> namesake = CandidateStore::KitNameOnAnotherCertificate();
    ASSERT_FALSE(namesake.empty());
    enum class Answer { kKit, kOther, kCancel, kNamesake };
    struct Case {
        const char* what;
        Answer answer;
        const char* received;  // null: none
        bool verified;
    };
    const Case cases[] = {
        {"the kit's client", Answer::kKit, kKitClient, true},
        {"the other candidate", Answer::kOther, kOtherClient, false},
        {"closed unchosen", Answer::kCancel, nullptr, false},
        // Not a candidate itself: the candidate of the same name goes instead.
        {"a certificate of a candidate's name", Answer::kNamesake, kKitClient, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SelectionDialog_Reset();
        if (c.answer == Answer::kKit) SelectionDialog_Choose(kKitClient);
        if (c.answer == Answer::kOther) SelectionDialog_Choose(kOtherClient);
        if (c.answer == Answer::kNamesake)
            SelectionDialog_ChooseEncoded(namesake.data(), static_cast<DWORD>(namesake.size()));
        const std::size_t logged = ReadKitFile(kServerLog).size();
        Connection connection;
        ASSERT_NE(connection.socket, INVALID_SOCKET);
        const ServerView server = ServerViewAfter(logged);

        const SelectionDialogRequest request = LastRequest();
        EXPECT_EQ(request.calls, 1U);
        EXPECT_EQ(Lines(request.offered), (std::vector<std::string>{kKitClient, kOtherClient}));
        if (c.received != nullptr) {
            EXPECT_EQ(connection.result, 0) << connection.error << " " << SslASock_GetLastErrorText(connection.socket);
            EXPECT_TRUE(server.Received(c.received)) << server.text;
            EXPECT_EQ(server.Verified(), c.verified) << server.text;
        } else {
            EXPECT_EQ(connection.result, SOCKET_ERROR);
            EXPECT_TRUE(server.NoneReceived()) << server.text;
        }
    }
}

TEST_F(ClientCertificatePrompt, TheDialogIsOwnedByTheDesktopAndShowsOnlyTheCandidatesStore) {
    CandidateStore store(true);
    ASSERT_TRUE(store.Ready());
    SelectionDialog_Choose(kKitClient);
    Connection connection;
    ASSERT_EQ(connection.result, 0) << connection.error;

    const SelectionDialogRequest request = LastRequest();
    ASSERT_EQ(request.calls, 1U);
    // The product loaded this folder's dialog library by name, and names it as the dialog's instance.
    HMODULE dialogs = ::GetModuleHandleA("CryptDlg.dll");
    ASSERT_NE(dialogs, nullptr);
    EXPECT_EQ(request.instance, dialogs);
    char path[MAX_PATH] = {};
    char program[MAX_PATH] = {};
    ASSERT_NE(::GetModuleFileNameA(dialogs, path, MAX_PATH), 0U);
    ASSERT_NE(::GetModuleFileNameA(nullptr, program, MAX_PATH), 0U);
    const std::string folder(program, std::strrchr(program, '\\'));
    EXPECT_EQ(std::string(path), folder + "\\CryptDlg.dll");

    EXPECT_EQ(request.size, 136U);
    EXPECT_EQ(request.owner, ::GetDesktopWindow());
    EXPECT_EQ(request.templateName, 0U);
    EXPECT_EQ(request.flags, 0U);
    EXPECT_STREQ(request.title, "");
    EXPECT_EQ(request.storeCount, 1U);
    EXPECT_STREQ(request.purposeOid, "(null)");
    EXPECT_EQ(request.contextRoom, 1U);
    EXPECT_EQ(request.customData, 0U);
    EXPECT_EQ(request.hook, 0U);
    EXPECT_EQ(request.filter, 0U);
    EXPECT_STREQ(request.helpFile, "");
    EXPECT_EQ(request.helpId, 0U);
    EXPECT_EQ(request.provider, 0U);
}

TEST_F(ClientCertificatePrompt, TheDialogIsOwnedByTheViewerShowingOurSessionOrByItsOverlay) {
    CandidateStore store(true);
    ASSERT_TRUE(store.Ready());
    Viewer viewer;
    ASSERT_NE(viewer.Top(), nullptr);
    // The session's display: a window of this process inside the viewer's window.
    WNDCLASSA displayClass{};
    displayClass.lpfnWndProc = ::DefWindowProcA;
    displayClass.hInstance = ::GetModuleHandleA(nullptr);
    displayClass.lpszClassName = "VlmQELDisp";
    ASSERT_NE(::RegisterClassA(&displayClass), 0);
    const UniqueWindow display(::CreateWindowExA(0, "VlmQELDisp", "display", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                                 displayClass.hInstance, nullptr));
    ASSERT_TRUE(display);
    ::SetWindowLongPtrA(display.Get(), GWL_STYLE, WS_CHILD);
    ASSERT_NE(::SetParent(display.Get(), viewer.Top()), nullptr);

    struct Case {
        const char* what;
        bool overlay;
    };
    for (const Case c : {Case{"the viewer", false}, Case{"the viewer's overlay", true}}) {
        SCOPED_TRACE(c.what);
        UniqueWindow overlay;
        if (c.overlay) {
            overlay.Reset(::CreateWindowExA(0, "STATIC", "OverlayWindow", WS_POPUP, 0, 0, 10, 10, viewer.Top(), nullptr,
                                            displayClass.hInstance, nullptr));
            ASSERT_TRUE(overlay);
            ASSERT_EQ(::GetWindow(overlay.Get(), GW_OWNER), viewer.Top());
        }
        SelectionDialog_Reset();
        SelectionDialog_Choose(kKitClient);
        Connection connection;
        EXPECT_EQ(connection.result, 0) << connection.error;
        const SelectionDialogRequest request = LastRequest();
        ASSERT_EQ(request.calls, 1U);
        EXPECT_EQ(request.owner, c.overlay ? overlay.Get() : viewer.Top());
    }
    ::SetParent(display.Get(), nullptr);
}

TEST_F(ClientCertificatePrompt, TheModeTheCandidatesAndTheZoneDecideWhetherTheDialogOpens) {
    struct Case {
        const char* what;
        const char* mode;
        bool twoCandidates;
        DWORD zone;
        bool thumbprintOfOther;  // else none
        bool dialog;
        const char* received;
    };
    const Case cases[] = {
        {"a single candidate where the zone lets the prompt be skipped", "AlwaysPrompt", false, kZoneAllows, false,
         false, kKitClient},
        {"always asking the user, even for a single candidate", "AlwaysPromptUser", false, kZoneAllows, false, true,
         kKitClient},
        {"on, a single candidate in a zone that asks", "On", false, kZoneAsks, false, true, kKitClient},
        {"on, two candidates: by thumbprint", "On", true, kZoneAsks, true, false, kOtherClient},
        {"any other text with two candidates", "Prompt", true, kZoneAllows, false, true, kKitClient},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CandidateStore store(c.twoCandidates);
        ASSERT_TRUE(store.Ready());
        ZonePolicy zone(c.zone);
        ASSERT_TRUE(zone.Set());
        Configure(c.mode, c.thumbprintOfOther ? store.OtherThumbprint() : "");
        SelectionDialog_Reset();
        SelectionDialog_Choose(kKitClient);
        const std::size_t logged = ReadKitFile(kServerLog).size();
        Connection connection;
        ASSERT_EQ(connection.result, 0) << connection.error << " " << SslASock_GetLastErrorText(connection.socket);
        const ServerView server = ServerViewAfter(logged);
        EXPECT_TRUE(server.Received(c.received)) << server.text;

        const SelectionDialogRequest request = LastRequest();
        EXPECT_EQ(request.calls, c.dialog ? 1U : 0U);
    }
}

}  // namespace
