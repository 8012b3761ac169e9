// The launch-file library as the launch code and the settings layer use it: decoding by "[Encoding]", case-blind
// ordered lookups, the "Server" alias, secrets as blobs of the caller's store, and the serialised forms.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "imports/qelfile.h"
#include "runtime/SecMem.h"
#include "standins/ScratchFolder.h"
#include "standins/SecretStoreFixture.h"

namespace {

class LaunchFile {
public:
    explicit LaunchFile(const std::string& text) {
        status_ = QELFile_create(&handle_, text.c_str(), static_cast<std::uint32_t>(text.size() + 1));
    }
    ~LaunchFile() {
        if (handle_ != nullptr) QELFile_destroy(handle_);
    }
    LaunchFile(const LaunchFile&) = delete;
    LaunchFile& operator=(const LaunchFile&) = delete;

    std::uint32_t Status() const { return status_; }
    QelFileHandle Get() const { return handle_; }
    QelFileHandle* Put() {
        if (handle_ != nullptr) QELFile_destroy(handle_);
        handle_ = nullptr;
        return &handle_;
    }

    std::wstring Read(const wchar_t* section, const wchar_t* key) const {
        const wchar_t* value = QELFile_ReadParameter(handle_, section, key);
        return value != nullptr ? value : L"<none>";
    }

private:
    QelFileHandle handle_ = nullptr;
    std::uint32_t status_ = 0;
};

struct Serialised {
    explicit Serialised(QelFileHandle file) { status = QELFile_Serialize(file, &data, &length); }
    ~Serialised() {
        if (data != nullptr) QELFile_FreeSerializeData(data, length);
    }
    Serialised(const Serialised&) = delete;
    Serialised& operator=(const Serialised&) = delete;
    std::vector<std::uint8_t> Bytes() const {
        const auto* first = static_cast<const std::uint8_t*>(data);
        return std::vector<std::uint8_t>(first, first + length);
    }

    void* data = nullptr;
    std::uint32_t length = 0;
    std::uint32_t status = 0;
};

bool Contains(const std::vector<std::uint8_t>& bytes, const std::wstring& text) {
    const auto* needle = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t size = text.size() * sizeof(wchar_t);
    for (std::size_t at = 0; at + size <= bytes.size(); ++at) {
        if (std::memcmp(bytes.data() + at, needle, size) == 0) return true;
    }
    return false;
}

const char kLaunchText[] =
    "[Encoding]\r\nInputEncoding=ISO8859_1\r\n\r\n"
    "[ApplicationServers]\r\nOffice=\r\nDesktop=\r\n\r\n"
    "[Office]\r\nAddress=srv01\r\n  InitialProgram =\t#Notepad \r\nPassword=s3cret-pw\r\n"
    "; a comment\r\n[Desktop]\nAddress=srv02\n[WFClient]\nVersion=2\nversion=3\n";

struct EncodingCase {
    const char* name;
    std::string bytes;  // the value's bytes in that encoding
    std::wstring expected;
};

class Decoding : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(Decoding, DecodesTheValueByTheDeclaredEncoding) {
    const EncodingCase& c = GetParam();
    const LaunchFile file(std::string("[Encoding]\nInputEncoding=") + c.name + "\n[S]\nTitle=" + c.bytes + "\n");
    ASSERT_EQ(file.Status(), QelFileCode::kOk);
    EXPECT_EQ(file.Read(L"s", L"TITLE"), c.expected);
}

// Expected values are the published code charts of each encoding.
INSTANTIATE_TEST_SUITE_P(Encodings, Decoding,
                         ::testing::Values(EncodingCase{"ASCII", "plain", L"plain"},
                                           EncodingCase{"ISO8859_1", "caf\xE9", L"caf\u00E9"},
                                           EncodingCase{"SJIS", "\x82\xA0\x83\x41", L"\u3042\u30A2"},
                                           EncodingCase{"EUC-JP", "\xA4\xA2\xA5\xA2", L"\u3042\u30A2"},
                                           EncodingCase{"utf-8", "caf\xC3\xA9 \xE3\x81\x82", L"caf\u00E9 \u3042"},
                                           EncodingCase{"UTF8", "\xE2\x82\xAC", L"\u20AC"}));

TEST(QelFile, TextWithoutAnEncodingReadsAsLatin1) {
    const LaunchFile file("[S]\nTitle=caf\xE9\n");
    ASSERT_EQ(file.Status(), QelFileCode::kOk);
    EXPECT_EQ(file.Read(L"S", L"Title"), L"caf\u00E9");
}

TEST(QelFile, RefusesMalformedText) {
    const struct {
        const char* text;
        std::uint32_t status;
    } cases[] = {
        {"[Encoding]\nInputEncoding=KOI8-R\n[S]\nA=1\n", QelFileCode::kUnknownEncoding},
        {"[Encoding]\nInputEncoding=ASCII\n[S]\nA=caf\xE9\n", QelFileCode::kMalformedText},
        {"[Encoding]\nInputEncoding=UTF-8\n[S]\nA=\xC3\x28\n", QelFileCode::kMalformedText},
        {"[Encoding]\nInputEncoding=SJIS\n[S]\nA=\x82\n", QelFileCode::kMalformedText},
        {"A=1\n[S]\n", QelFileCode::kMalformedText},
        {"[S]\njust words\n", QelFileCode::kMalformedText},
        {"[S\nA=1\n", QelFileCode::kMalformedText},
        {"[S]\n=1\n", QelFileCode::kMalformedText},
    };
    for (const auto& c : cases) {
        QelFileHandle handle = nullptr;
        EXPECT_EQ(QELFile_create(&handle, c.text, static_cast<std::uint32_t>(std::strlen(c.text) + 1)), c.status)
            << c.text;
        EXPECT_EQ(handle, nullptr);
    }
    EXPECT_EQ(QELFile_create(nullptr, "[S]\n", 5), QelFileCode::kBadArgument);
}

TEST(QelFile, KeepsTheOrderAndComparesNamesWithoutCase) {
    const LaunchFile file(kLaunchText);
    ASSERT_EQ(file.Status(), QelFileCode::kOk);
    EXPECT_EQ(file.Read(L"office", L"initialprogram"), L"#Notepad");
    EXPECT_EQ(file.Read(L"WFCLIENT", L"Version"), L"2");  // the first of a repeated key
    EXPECT_EQ(file.Read(L"Office", L"Missing"), L"<none>");

    std::vector<std::wstring> sections;
    QelFileSectionIterator sectionIterator{};
    while (QELFile_EnumerateSections(file.Get(), &sectionIterator) != 0) sections.emplace_back(sectionIterator.section);
    EXPECT_EQ(sections,
              (std::vector<std::wstring>{L"Encoding", L"ApplicationServers", L"Office", L"Desktop", L"WFClient"}));
    std::vector<std::wstring> keys;
    QelFileKeyIterator keyIterator{};
    while (QELFile_EnumerateKeys(file.Get(), L"OFFICE", &keyIterator) != 0) keys.emplace_back(keyIterator.key);
    EXPECT_EQ(keys, (std::vector<std::wstring>{L"Address", L"InitialProgram", L"Password"}));
}

TEST(QelFile, ServerStandsForTheActiveServerSection) {
    LaunchFile file(kLaunchText);
    ASSERT_EQ(file.Status(), QelFileCode::kOk);
    EXPECT_EQ(file.Read(L"Server", L"Address"), L"srv01");  // the first application server

    // The handle's public field lists the application servers.
    const char* servers = file.Get()->applicationServers;
    EXPECT_STREQ(servers, "Office");
    EXPECT_STREQ(servers + std::strlen(servers) + 1, "Desktop");
    EXPECT_EQ(servers[std::strlen("Office") + std::strlen("Desktop") + 2], '\0');

    EXPECT_EQ(QELFile_SetServerSectionNameA(file.Get(), "desktop"), QelFileCode::kOk);
    EXPECT_EQ(file.Read(L"server", L"Address"), L"srv02");
    wchar_t name[4] = {};
    EXPECT_EQ(QELFile_GetServerSectionNameW(file.Get(), name, 4), 3u);
    EXPECT_STREQ(name, L"Des");
    EXPECT_EQ(QELFile_SetServerSectionNameA(file.Get(), "Nowhere"), QelFileCode::kNoSuchSection);
    EXPECT_EQ(file.Read(L"Server", L"Address"), L"srv02");
}

TEST(QelFile, LoadsAFileFromDisk) {
    ScratchFolder scratch("qelfile");
    const std::string path = scratch.Write("launch.qel", std::string(kLaunchText, sizeof(kLaunchText) - 1));
    LaunchFile file("");
    EXPECT_EQ(QELFile_load(file.Put(), path.c_str()), QelFileCode::kOk);
    EXPECT_EQ(file.Read(L"Desktop", L"Address"), L"srv02");
    QelFileHandle missing = nullptr;
    EXPECT_EQ(QELFile_load(&missing, (scratch.Path() + "missing.qel").c_str()), QelFileCode::kFileUnreadable);
}

class QelFileSecrets : public SecretStoreFixture {};

TEST_F(QelFileSecrets, SecretsAreBlobsOfTheHostStore) {
    const LaunchFile file(kLaunchText);
    ASSERT_EQ(file.Status(), QelFileCode::kOk);
    QelFileKeyIterator iterator{};
    const void* password = nullptr;
    const void* program = nullptr;
    while (QELFile_EnumerateKeys(file.Get(), L"Office", &iterator) != 0) {
        if (std::wstring(iterator.key) == L"Password") password = iterator.value;
        if (std::wstring(iterator.key) == L"InitialProgram") program = iterator.value;
    }
    ASSERT_NE(password, nullptr);
    EXPECT_STREQ(static_cast<const wchar_t*>(program), L"#Notepad");

    // The blob is the store's own: the store unlocks it, and its bytes were encrypted.
    auto* blob = static_cast<ProtectedBlob*>(const_cast<void*>(password));
    EXPECT_EQ(blob->plainSize, sizeof(L"s3cret-pw"));
    EXPECT_TRUE(SecMem_IsLocked(blob));
    const std::vector<std::uint8_t> blobBytes(reinterpret_cast<const std::uint8_t*>(blob),
                                              reinterpret_cast<const std::uint8_t*>(blob) + blob->totalLength);
    EXPECT_FALSE(Contains(blobBytes, L"s3cret"));
    auto* clear = static_cast<const wchar_t*>(SecMem_Unlock(blob));
    ASSERT_NE(clear, nullptr);
    EXPECT_STREQ(clear, L"s3cret-pw");
    SecMem_Lock(const_cast<wchar_t*>(clear));

    // Asked for by name, the secret comes back as text.
    EXPECT_EQ(file.Read(L"Server", L"password"), L"s3cret-pw");
}

TEST_F(QelFileSecrets, SerialisedFormKeepsSecretsProtectedAndDelimitsItself) {
    const LaunchFile file(kLaunchText);
    ASSERT_EQ(file.Status(), QelFileCode::kOk);
    ASSERT_EQ(QELFile_SetServerSectionNameA(file.Get(), "Desktop"), QelFileCode::kOk);
    const Serialised form(file.Get());
    ASSERT_EQ(form.status, QelFileCode::kOk);
    std::vector<std::uint8_t> bytes = form.Bytes();
    EXPECT_FALSE(Contains(bytes, L"s3cret"));
    EXPECT_FALSE(Contains(bytes, L"srv02"));  // the address is a secret too
    EXPECT_TRUE(Contains(bytes, L"#Notepad"));
    std::uint32_t declared = 0;
    std::memcpy(&declared, bytes.data(), sizeof(declared));
    EXPECT_EQ(declared, bytes.size());

    // Bytes after the form are not part of it.
    bytes.insert(bytes.end(), {0xDE, 0xAD, 0xBE, 0xEF});
    LaunchFile copy("");
    ASSERT_EQ(QELFile_Deserialize(copy.Put(), bytes.data(), static_cast<std::uint32_t>(bytes.size())),
              QelFileCode::kOk);
    EXPECT_EQ(copy.Read(L"Server", L"Address"), L"srv02");
    EXPECT_EQ(copy.Read(L"Office", L"Password"), L"s3cret-pw");
    EXPECT_STREQ(copy.Get()->applicationServers, "Office");

    // A cut or damaged form is refused and leaves no file behind.
    for (const std::uint32_t size : {declared - 1, 8u, 3u}) {
        QelFileHandle handle = nullptr;
        EXPECT_EQ(QELFile_Deserialize(&handle, bytes.data(), size), QelFileCode::kBadSerialisedData);
        EXPECT_EQ(handle, nullptr);
    }
    bytes[4] ^= 0xFF;
    QelFileHandle handle = nullptr;
    EXPECT_EQ(QELFile_Deserialize(&handle, bytes.data(), declared), QelFileCode::kBadSerialisedData);
}

TEST_F(QelFileSecrets, RawTextCarriesSecretsInClearAndParsesAgain) {
    const LaunchFile file(kLaunchText);
    ASSERT_EQ(file.Status(), QelFileCode::kOk);
    wchar_t* raw = nullptr;
    std::uint32_t length = 0;
    ASSERT_EQ(QELFile_SerializeRawData(file.Get(), &raw, &length), QelFileCode::kOk);
    const std::wstring text(raw, length);
    EXPECT_EQ(text.size(), std::wcslen(raw));
    QELFile_FreeSerializeData(raw, length);
    EXPECT_NE(text.find(L"[Office]\r\nAddress=srv01\r\nInitialProgram=#Notepad\r\nPassword=s3cret-pw\r\n"),
              std::wstring::npos);

    std::string narrow(text.begin(), text.end());
    const LaunchFile again(narrow);
    ASSERT_EQ(again.Status(), QelFileCode::kOk);
    EXPECT_EQ(again.Read(L"Office", L"Password"), L"s3cret-pw");
    EXPECT_EQ(again.Read(L"WFClient", L"Version"), L"2");
}

}  // namespace
