// The rules of launch-file retrieval, inside the control: which names an untrusted page may load, the two times
// that a local launch file may carry and which load they belong to, the number reader behind them, and the test
// that tells an executable program.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

#include "controls/qelclobj/activex/QELClient.h"
#include "activex/LinkedModuleSuite.h"
#include "controls/qelclobj/activex/QdqelComModule.h"
#include "qco/QcoInstance.h"

namespace {

std::string TempPath(const char* name) {
    // The zeroed buffer leaves an empty string if the call fails. On success the folder ends in a
    // backslash, so the name is appended without a separator.
    char folder[MAX_PATH] = {};
    ::GetTempPathA(MAX_PATH, folder);
    return std::string(folder) + name;
}

// A file in the temporary folder, removed with the object.
class TempFile {
public:
    // The name is fixed, not made unique, so two live objects with the same name would share one
    // file and the first to go would delete it.
    TempFile(const char* name, const std::string& bytes) : path_(TempPath(name)) {
        // The stream is a temporary, closed at the end of this statement, so the bytes are written
        // out before any test opens the file. Binary mode keeps "\r\n" from becoming "\r\r\n".
        std::ofstream(path_, std::ios::binary | std::ios::trunc) << bytes;
    }
    ~TempFile() { ::DeleteFileA(path_.c_str()); }
    const std::string& Path() const { return path_; }
    std::wstring Url() const {
        std::wstring url = L"file:///";
        for (char c : path_) url += c == '\\' ? L'/' : static_cast<wchar_t>(c);
        return url;
    }

private:
    std::string path_;
};

// The current UTC time in milliseconds since 1970, the scale on which the tests compare the end
// time of a load.
std::uint64_t NowMs() {
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    const std::uint64_t ticks = (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    // FILETIME counts 100 ns steps from 1601. The subtraction moves the origin to 1970 and 10000
    // steps make a millisecond, so 116444736000010000 ticks give 1.
    return (ticks - 116444736000000000ull) / 10000;
}

// The text ends inside the [Desk] section with a finished line, so keys that a test appends become
// further lines of that section.
constexpr char kLaunchText[] = "[ApplicationServers]\r\nDesk=\r\n\r\n[Desk]\r\nAddress=127.0.0.1\r\n";

class LaunchFileTimes : public LinkedModuleSuite {
protected:
    // COM is set up on the test's own thread for each test, so a control has to be released in the
    // test body, before TearDown closes COM.
    void SetUp() override { ::CoInitialize(nullptr); }
    void TearDown() override { ::CoUninitialize(); }

    // A control of its own for each call, released by the caller.
    static CQELClient* NewControl() {
        IQELClient* control = nullptr;
        EXPECT_EQ(S_OK, CQELClient::Create(nullptr, IID_IQELClient, reinterpret_cast<void**>(&control)));
        return static_cast<CQELClient*>(control);
    }
    static void Release(CQELClient* control) { static_cast<IQELClient*>(control)->Release(); }
    // Loads a file URL; a file moniker completes inside its bind, so the load is over on return.
    static void LoadFile(CQELClient* control, const TempFile& file) {
        BSTR url = ::SysAllocString(file.Url().c_str());
        EXPECT_EQ(S_OK, control->LoadQelFile(url));
        ::SysFreeString(url);
        std::uint32_t pending = 0;
        // Despite the variable's name, 1 here means that no load is pending. It starts at 0, so a
        // query that writes nothing fails the check.
        QcoInst_GetState(control->Instance(), qco::kStateNoLoadPending, &pending);
        EXPECT_EQ(1u, pending) << "the load did not complete";
    }
};

TEST_F(LaunchFileTimes, UntrustedPageLoadsOnlyWebFilesButAnyText) {
    CQELClient* control = NewControl();
    // With the mark set, the control applies the rules for an untrusted page to the names checked
    // below.
    control->SetSafetyMark(true);
    for (const wchar_t* url : {L"http://127.0.0.1/a.qel", L"https://127.0.0.1/a.qel"})
        EXPECT_EQ(1, control->IsLaunchUrlAllowed(url)) << url;
    for (const wchar_t* url : {L"file:///C:/a.qel", L"ftp://127.0.0.1/a.qel", L"not a url", L""})
        EXPECT_EQ(0, control->IsLaunchUrlAllowed(url)) << url;
    // The scheme is one that was just allowed, so it is the length of 17 + 2070 = 2087 characters
    // that gets this address refused.
    EXPECT_EQ(0, control->IsLaunchUrlAllowed((L"http://127.0.0.1/" + std::wstring(2070, L'a')).c_str()));

    // A refused name is silent and leaves the load outstanding; text is taken all the same.
    const TempFile file("qdqel-refused.qel", kLaunchText);
    BSTR url = ::SysAllocString(file.Url().c_str());
    // The refusal doesn't show in the result, which is still S_OK; only the two states read below
    // tell it from a load that went through.
    EXPECT_EQ(S_OK, control->LoadQelFile(url));
    ::SysFreeString(url);
    // Both start at 1, the opposite of what is expected, so the zeros must have been written by
    // the queries.
    std::uint32_t pending = 1;
    std::uint32_t accepted = 1;
    QcoInst_GetState(control->Instance(), qco::kStateNoLoadPending, &pending);
    QcoInst_GetState(control->Instance(), qco::kStateLaunchFileAccepted, &accepted);
    EXPECT_EQ(0u, pending);
    EXPECT_EQ(0u, accepted);
    BSTR text = ::SysAllocString(L"[ApplicationServers]\r\nDesk=\r\n\r\n[Desk]\r\nAddress=127.0.0.1\r\n");
    // The same launch text that was refused as a file URL is accepted as a string while the mark
    // is still set.
    EXPECT_EQ(S_OK, control->SendQelFileContent(text));
    ::SysFreeString(text);
    QcoInst_GetState(control->Instance(), qco::kStateLaunchFileAccepted, &accepted);
    EXPECT_EQ(1u, accepted);
    Release(control);
}

TEST_F(LaunchFileTimes, TimesOfALocalFileStampOnlyItsOwnLoad) {
    // Both keys are present, which is what makes the times apply; the next test covers a start
    // that stands alone.
    const TempFile stamped("qdqel-stamped.qel", std::string(kLaunchText) + "startQFDCD=1000\r\nendQFDCD=2000\r\n");
    const TempFile plain("qdqel-plain.qel", kLaunchText);

    CQELClient* first = NewControl();
    LoadFile(first, stamped);
    EXPECT_EQ(1000u, QcoInst_GetQfdcdStart(first->Instance()));
    EXPECT_EQ(2000u, QcoInst_GetQfdcdEnd(first->Instance()));

    // The next load, in the same control or in another, ends at its own time.
    const std::uint64_t before = NowMs();
    LoadFile(first, plain);
    EXPECT_GE(QcoInst_GetQfdcdEnd(first->Instance()), before);
    // A fresh control shows that the stamped times are not carried over between controls either:
    // its start stays 0.
    CQELClient* second = NewControl();
    LoadFile(second, plain);
    EXPECT_EQ(0u, QcoInst_GetQfdcdStart(second->Instance()));
    EXPECT_GE(QcoInst_GetQfdcdEnd(second->Instance()), before);
    Release(second);
    Release(first);
}

// A lone start is dropped rather than paired with the load's own end: the start reads 0, not 1000,
// and the end is the time of the load.
TEST_F(LaunchFileTimes, AStartWithoutAnEndIsNotApplied) {
    const TempFile half("qdqel-half.qel", std::string(kLaunchText) + "startQFDCD=1000\r\n");
    const std::uint64_t before = NowMs();
    CQELClient* control = NewControl();
    LoadFile(control, half);
    EXPECT_EQ(0u, QcoInst_GetQfdcdStart(control->Instance()));
    EXPECT_GE(QcoInst_GetQfdcdEnd(control->Instance()), before);
    Release(control);
}

TEST(LaunchFileNumbers, KeyIsFollowedByOneSeparatorAndADecimalNumber) {
    struct Case {
        const char* text;
        std::uint64_t expected;
    };
    // After the one separator, blanks and tabs are skipped and digits are read up to the first
    // other character, so "= \t42;" gives 42. In "==7" the second sign is no digit, which gives 0.
    // A missing key or number also gives 0, so the result can't tell these from a written zero.
    // The largest 64-bit value is read whole, and the first of two equal keys wins.
    const Case cases[] = {
        {"a=1\r\nstartQFDCD=1700000000123\r\n", 1700000000123ull},
        {"startQFDCD= \t42;", 42},
        {"startQFDCD:7", 7},
        {"startQFDCD==7", 0},
        {"startQFDCD=", 0},
        {"startQFDCD", 0},
        {"endQFDCD=9", 0},
        {"startQFDCD=18446744073709551615", 18446744073709551615ull},
        {"startQFDCD=5\r\nstartQFDCD=6", 5},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, CQELClient::ParseKeyNumber(c.text, "startQFDCD")) << c.text;
}

TEST(LaunchFileExecutables, HeadersDecideWhatIsAProgram) {
    // Builds a file that begins with "MZ" and holds the offset of its next header at byte 60, as
    // DOS-style executables do. The size must be at least 64 to hold that offset, and headerAt + 4
    // must fit in it when a signature is given.
    auto image = [](std::size_t size, std::uint32_t headerAt, const char* signature) {
        std::string bytes(size, '\0');
        bytes[0] = 'M';
        bytes[1] = 'Z';
        std::memcpy(bytes.data() + 60, &headerAt, sizeof headerAt);
        if (signature != nullptr) std::memcpy(bytes.data() + headerAt, signature, 4);
        return bytes;
    };
    struct Case {
        const char* name;
        std::string bytes;
        BOOL expected;
    };
    // The four bytes at the header offset: the signature and what follows it.
    static constexpr char kNe[4] = {'N', 'E', 0x05, 0x01};
    static constexpr char kPe[4] = {'P', 'E', 0, 0};
    static constexpr char kLe[4] = {'L', 'E', 0, 0};
    // "MZ" alone is not enough: the offset must lie within the file and lead to NE or PE. In the
    // 64-byte image offset 0 leads back to "MZ"; in the next image offset 100 is just past the
    // last byte, 99. The LE image differs from the two programs only in its signature.
    const Case cases[] = {
        {"qdqel-small.bin", image(64, 0, nullptr), FALSE},
        {"qdqel-text.bin", std::string(200, 'x'), FALSE},
        {"qdqel-offset-past-end.bin", image(100, 100, nullptr), FALSE},
        {"qdqel-ne.bin", image(200, 128, kNe), TRUE},
        {"qdqel-pe.bin", image(200, 128, kPe), TRUE},
        {"qdqel-other.bin", image(200, 128, kLe), FALSE},
    };
    for (const Case& c : cases) {
        const TempFile file(c.name, c.bytes);
        // 2 is neither TRUE nor FALSE, so an answer that was never written can't pass for either.
        BOOL executable = 2;
        EXPECT_EQ(S_OK, CQELClient::IsExecutableFile(file.Path().c_str(), &executable)) << c.name;
        EXPECT_EQ(c.expected, executable) << c.name;
    }
    BOOL executable = FALSE;
    // A file that can't be opened is an error, not a FALSE answer, so callers must look at the
    // result before the flag.
    EXPECT_EQ(E_FAIL, CQELClient::IsExecutableFile(TempPath("qdqel-no-such.bin").c_str(), &executable));
    EXPECT_EQ(E_FAIL, CQELClient::IsExecutableFile(nullptr, &executable));
}

TEST(ControlTexts, TrueAndFalseWordsInAnyCase) {
    for (const char* word : {"TRUE", "true", "On", "YES", "yes", "1"}) {
        EXPECT_TRUE(CQELClient::IsTrueText(word)) << word;
        EXPECT_FALSE(CQELClient::IsFalseText(word)) << word;
    }
    for (const char* word : {"FALSE", "false", "oFF", "NO", "0"}) {
        EXPECT_TRUE(CQELClient::IsFalseText(word)) << word;
        EXPECT_FALSE(CQELClient::IsTrueText(word)) << word;
    }
    // Neither test is the negation of the other: these words fail both. The whole text has to
    // match, so a trailing blank or an extra letter rules it out.
    for (const char* word : {"", "2", "TRUE ", "yess", "nope"}) {
        EXPECT_FALSE(CQELClient::IsTrueText(word)) << word;
        EXPECT_FALSE(CQELClient::IsFalseText(word)) << word;
    }
    EXPECT_FALSE(CQELClient::IsTrueText(nullptr));
    EXPECT_FALSE(CQELClient::IsFalseText(nullptr));
}

// The launch-file check lets only a readable path of a file that is no program pass.
TEST_F(LaunchFileTimes, TheLaunchFileCheckRefusesAProgramAndAMissingPath) {
    CQELClient* control = NewControl();
    const TempFile text("qdqel-check.qel", "[ApplicationServers]\r\n");
    char program[MAX_PATH] = {};
    // The running test's own executable serves as a program that is sure to exist.
    ASSERT_GT(::GetModuleFileNameA(nullptr, program, MAX_PATH), 0u);
    const std::string textPath = text.Path();
    struct Case {
        std::string path;
        HRESULT expected;
    };
    // The three refusals share one code, so a caller can't tell a program from an empty or missing
    // path.
    const Case cases[] = {{textPath, S_OK},
                          {program, E_ACCESSDENIED},
                          {"", E_ACCESSDENIED},
                          {TempPath("qdqel-no-such.qel"), E_ACCESSDENIED}};
    for (const Case& c : cases) {
        // The check takes no argument; it judges the path held by the control's instance, which
        // therefore has to be set first.
        QcoInst_SetLaunchFilePath(control->Instance(), c.path.c_str());
        EXPECT_EQ(c.expected, control->CheckLaunchFile()) << c.path;
    }
    QcoInst_SetLaunchFilePath(control->Instance(), "");
    Release(control);
}

}  // namespace
