/*
 * Tests the registry, file, text and environment helpers, partly on the real system and partly
 * with chosen system calls made to fail. Registry values go below a key of these tests, with a few
 * product keys besides, and files go into temporary folders. To provoke a failure, a test hands
 * RegUtil or FileUtil a wrapper that passes most calls on and replaces one or two, so the helper's
 * own handling of the failure runs. The UserHive fixture lends this process's token to the
 * operations that act for a user.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <cstring>
#include <fstream>
#include <ios>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "env/EnvTestSupport.h"
#include "env/system/ApiWrappers.h"
#include "env/system/EnvChecker.h"
#include "env/system/FileOperations.h"
#include "env/system/FileUtil.h"
#include "env/system/RegUtil.h"
#include "env/system/Registry.h"
#include "env/system/TextConversions.h"
#include "support/env/GuardedAllocations.h"

namespace {

using envtest::Narrow;
using envtest::RegistryScope;
using envtest::TempFolder;
using VelmoraUtility::EnvChecker;
using VelmoraUtility::FileUtil;
using VelmoraUtility::RegUtil;

// A key of these tests alone.
constexpr wchar_t kTestKey[] = L"Software\\QdqelEnvTests\\System";

// Reads in binary mode, so zero bytes and line ends arrive as they are stored. A file that cannot
// be opened gives an empty string.
std::string ReadAll(const std::wstring& path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The result is a Windows error code, 0 for success. On failure the output is set to the default,
// so callers that ignore the code still get a defined value.
TEST(RegUtilReads, KeepTheDefaultWhenTheyFail) {
    RegistryScope registry;
    registry.SetString(HKEY_CURRENT_USER, kTestKey, L"short", L"value");
    registry.SetString(HKEY_CURRENT_USER, kTestKey, L"long", std::wstring(600, L'x'));
    RegUtil regUtil;
    std::wstring out;
    EXPECT_EQ(regUtil.GetStringValue(HKEY_CURRENT_USER, kTestKey, L"short", out, L"d", KEY_READ, REG_SZ), 0);
    EXPECT_EQ(out, L"value");
    // 1200 bytes do not fit the 1040 that this read allows; the small registry reader has no limit.
    EXPECT_EQ(regUtil.GetStringValue(HKEY_CURRENT_USER, kTestKey, L"long", out, L"d", KEY_READ, REG_SZ),
              ERROR_MORE_DATA);
    // The variable held "value" from the read before, so this also shows that a failed read
    // replaces the old content and leaves no part of the long value behind.
    EXPECT_EQ(out, L"d");
    EXPECT_TRUE(Registry().GetString(HKEY_CURRENT_USER, kTestKey, L"long", out, L""));
    EXPECT_EQ(out.size(), 600u);
    // Only the user's hive holds this value, so the search has to go on after the machine's hive
    // gives nothing. When both fail, the caller gets the error and the default.
    EXPECT_EQ(regUtil.GetStringValueMachineFirst(kTestKey, L"short", out, L"d", KEY_READ), 0);
    EXPECT_EQ(out, L"value");
    EXPECT_EQ(regUtil.GetStringValueMachineFirst(kTestKey, L"missing", out, L"d", KEY_READ), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(out, L"d");
}

// The small reader sizes its buffer from the value and reads up to the first NUL: a value that ends without one, or
// in half a character, must still end inside the buffer (guarded, so that a read past it faults).
TEST(RegistryReads, StringValuesOfAnyByteLengthEndInsideTheirBuffer) {
    using namespace std::string_literals;
    // The table holds raw bytes, two for each character. The s suffix keeps the full length of a
    // literal; without it the text would end at the first zero byte. In the first row the five
    // bytes make "a", "b" and half a character, whose missing high byte reads as zero, giving "c".
    // The row with blanks shows that the text is also trimmed.
    const struct {
        const wchar_t* name;
        std::string bytes;
        std::wstring expected;
    } cases[] = {
        {L"odd", "a\0b\0c"s, L"abc"},  // the half character keeps its low byte
        {L"one byte", "x"s, L"x"},
        {L"even, no terminator", "a\0b\0"s, L"ab"},
        {L"blanks, no terminator", " \0a\0 \0"s, L"a"},
        {L"terminator inside", "a\0\0\0b\0"s, L"a"},
        {L"empty", ""s, L""},
    };
    RegistryScope registry;
    // The values are written before the guard is set up, so the preparation does not run with
    // guarded allocations.
    for (const auto& c : cases) registry.SetBytes(HKEY_CURRENT_USER, kTestKey, c.name, REG_SZ, c.bytes);
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.name));
        // Starts with the default, so the row with the empty value proves something: a value that
        // exists but has no bytes gives an empty text, not the default.
        std::wstring out = L"default";
        bool read = false;
        {
            // The guard ends with this block. It surrounds the read alone, so that the allocations
            // of the checks and their messages are not made under it.
            const GuardedAllocations guarded;
            read = Registry().GetString(HKEY_CURRENT_USER, kTestKey, c.name, out, L"default");
        }
        EXPECT_TRUE(read);
        EXPECT_EQ(out, c.expected);
    }
}

TEST(RegUtilReads, BooleansFromText) {
    RegistryScope registry;
    struct Case {
        const wchar_t* text;
        bool expected;  // the default is false
    };
    // The word "true" counts in any mix of case but must match as a whole: a blank in front is
    // enough to refuse it. Numbers and other words do not count.
    for (const Case& c : {Case{L"TRUE", true}, Case{L"True", true}, Case{L" true", false}, Case{L"1", false},
                          Case{L"yes", false}, Case{L"FALSE", false}}) {
        registry.SetString(HKEY_CURRENT_USER, kTestKey, L"flag", c.text);
        // Starts as true, the opposite of the default, so each false result must have been written
        // by the call. Text that is no boolean is still a successful read, with the code 0.
        bool out = true;
        EXPECT_EQ(RegUtil().GetBoolValue(HKEY_CURRENT_USER, kTestKey, L"flag", out, false), 0);
        EXPECT_EQ(out, c.expected) << Narrow(c.text);
    }
}

TEST(RegUtilWrites, ReportTheDisposition) {
    RegistryScope registry;
    // The key is registered before it exists. Tracking must not create it, or the first write
    // below would not report a new key.
    registry.Track(HKEY_CURRENT_USER, kTestKey);
    RegUtil regUtil;
    const DWORD value = 7;
    // On success SetValue returns whether the key was created or already there, not an error code
    // of 0. A caller that compares the result with ERROR_SUCCESS would take both outcomes for
    // failures.
    EXPECT_EQ(regUtil.SetValue(HKEY_CURRENT_USER, kTestKey, L"n", &value, REG_DWORD, sizeof(value)),
              static_cast<DWORD>(REG_CREATED_NEW_KEY));
    EXPECT_EQ(regUtil.SetValue(HKEY_CURRENT_USER, kTestKey, L"n", &value, REG_DWORD, sizeof(value)),
              static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
    DWORD read = 0;
    EXPECT_EQ(regUtil.GetDwordValue(HKEY_CURRENT_USER, kTestKey, L"n", read, 0, KEY_READ), 0);
    EXPECT_EQ(read, 7u);
    EXPECT_TRUE(regUtil.KeyExists(HKEY_CURRENT_USER, kTestKey, KEY_READ));
}

TEST(RegUtilGuid, PacksProductCodes) {
    RegUtil regUtil;
    // The first three groups are reversed as a whole: 01234567 becomes 76543210, and 89AB becomes
    // BA98. In the last two groups the digits of each byte change places: 01 23 becomes 10 32.
    // Braces and hyphens are dropped from the result.
    EXPECT_EQ(regUtil.TransformGuidString(L"{01234567-89AB-CDEF-0123-456789ABCDEF}"),
              L"76543210BA98FEDC1032547698BADCFE");
    EXPECT_EQ(regUtil.TransformGuidString(L"01234567-89AB-CDEF-0123-456789ABCDEF"),
              L"76543210BA98FEDC1032547698BADCFE");
    // The hyphens are required in the input, and a text without them gives an empty result, not a
    // wrong code.
    EXPECT_EQ(regUtil.TransformGuidString(L"0123456789ABCDEF0123456789ABCDEF"), L"");
}

// The interactive-user operations with this process's own token.
class UserHive : public ::testing::Test {
protected:
    // The user operations act on behalf of the token, so it needs the rights to duplicate and
    // impersonate besides the one to query. If it cannot be opened, the assertion keeps the test
    // body from running with a null token.
    void SetUp() override {
        ASSERT_TRUE(
            ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_IMPERSONATE, &token_));
    }
    void TearDown() override { ::CloseHandle(token_); }
    HANDLE token_ = nullptr;
};

TEST_F(UserHive, DeletionsAnswerTrueOnlyForWhatIsNotThere) {
    RegistryScope registry;
    registry.SetString(HKEY_CURRENT_USER, kTestKey, L"present", L"x");
    RegUtil regUtil;
    // A missing key counts as done, because the value is certainly not there. When the key exists
    // but the value does not, as in the next line, the answer is false.
    EXPECT_TRUE(regUtil.DeleteUserValue(L"Software\\QdqelEnvTests\\Missing", L"v", token_));
    EXPECT_FALSE(regUtil.DeleteUserValue(kTestKey, L"absent", token_));
    EXPECT_TRUE(regUtil.DeleteUserValue(kTestKey, L"present", token_));
    EXPECT_TRUE(regUtil.DeleteUserKeyTree(L"Software\\QdqelEnvTests\\Missing", token_));

    // Starts with a value that the call does not give, so the 1 below must have been written by
    // it: the key is new.
    DWORD created = 9;
    EXPECT_EQ(regUtil.CreateUserKey(std::wstring(kTestKey) + L"\\Child", created, token_), 0);
    EXPECT_EQ(created, 1u);
    EXPECT_TRUE(regUtil.DeleteUserKey(kTestKey, L"Child", token_));
    EXPECT_FALSE(regUtil.KeyExists(HKEY_CURRENT_USER, std::wstring(kTestKey) + L"\\Child", KEY_READ));
    // The thread is itself again afterwards.
    HANDLE threadToken = nullptr;
    // OpenThreadToken fails when the thread carries no token of its own. The false here shows that
    // the calls above ended their impersonation.
    EXPECT_FALSE(::OpenThreadToken(::GetCurrentThread(), TOKEN_QUERY, TRUE, &threadToken));
}

TEST_F(UserHive, ValuesAndTheirNames) {
    RegistryScope registry;
    registry.SetString(HKEY_CURRENT_USER, kTestKey, L"one", L"1");
    RegUtil regUtil;
    const wchar_t text[] = L"two";
    // The size is in bytes and includes the terminator: four characters of two bytes make 8. It is
    // needed for the value to read back as a terminated string.
    EXPECT_EQ(regUtil.SetUserValue(kTestKey, L"two", REG_SZ, text, sizeof(text), token_), 0);
    wchar_t data[16] = {};
    DWORD type = 0;
    // The size is passed in as the room in the buffer, in bytes, and has to be set before the
    // call.
    DWORD size = sizeof(data);
    EXPECT_EQ(regUtil.GetUserValue(kTestKey, type, L"two", data, size, token_), 0);
    EXPECT_STREQ(data, L"two");
    auto names = regUtil.EnumerateUserValues(HKEY_CURRENT_USER, kTestKey, true, KEY_READ, token_);
    // The registry promises no order for value names, so they are sorted before the comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::wstring>{L"one", L"two"}));
    EXPECT_TRUE(
        regUtil.EnumerateUserValues(HKEY_CURRENT_USER, L"Software\\QdqelEnvTests\\Missing", true, KEY_READ, token_)
            .empty());
}

// Counts the keys it opens and closes; the second value name runs out of memory.
class FailingEnumeration final : public VlmRegistryUtilApiWrapper {
public:
    // The counter belongs to the test and is held by reference, so it can still be read after
    // RegUtil and this wrapper are gone.
    explicit FailingEnumeration(int& openKeys) : openKeys_(openKeys) {}
    LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result) override {
        const LSTATUS status = VlmRegistryUtilApiWrapper::RegOpenKeyExW(key, subKey, options, access, result);
        // A failed open gives no key to close, so only a successful one counts. The counter is
        // back at 0 when each opened key has been closed once.
        if (status == ERROR_SUCCESS) ++openKeys_;
        return status;
    }
    LSTATUS RegCloseKey(HKEY key) override {
        --openKeys_;
        return VlmRegistryUtilApiWrapper::RegCloseKey(key);
    }
    LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD length, LPDWORD reserved, LPDWORD type,
                          LPBYTE data, LPDWORD size) override {
        // Index 0 passes through, so one name has been collected by the time the exception
        // arrives, in the middle of the loop and with the key open.
        if (index == 1) throw std::bad_alloc();
        return VlmRegistryUtilApiWrapper::RegEnumValueW(key, index, name, length, reserved, type, data, size);
    }

private:
    int& openKeys_;
};

TEST(RegUtilEnumeration, AFailureKeepsTheNamesSoFarAndClosesTheKey) {
    RegistryScope registry;
    registry.SetString(HKEY_CURRENT_USER, kTestKey, L"one", L"1");
    registry.SetString(HKEY_CURRENT_USER, kTestKey, L"two", L"2");
    int openKeys = 0;
    {
        RegUtil regUtil(new FailingEnumeration(openKeys));
        // Two values are stored and one comes back: the exception must not leave the call, and the
        // name found before it must not be lost.
        EXPECT_EQ(regUtil.EnumerateUserValues(HKEY_CURRENT_USER, kTestKey, false, KEY_READ, nullptr).size(), 1u);
    }
    // Checked after the block, when RegUtil has been destroyed, so a key closed as late as its
    // destructor would count as closed too.
    EXPECT_EQ(openKeys, 0);
}

TEST(EnvCheckerVersions, CompareFieldByField) {
    struct Case {
        const wchar_t* a;
        const wchar_t* b;
        int expected;
    };
    // Fields are compared as numbers, so 2 is less than 10 and 1.2.10 is greater than 1.2.9. The
    // comparison ends with the shorter version, which makes 1.2 equal to 1.2.0.5. Empty fields are
    // skipped, so 1..2 equals 1.2, and text that is no number counts as 0.
    const Case cases[] = {
        {L"1.2", L"1.2.0.5", 0}, {L"1..2", L"1.2", 0}, {L"abc", L"0", 0},        {L"2", L"10", -1},
        {L"10.0", L"10.0.1", 0}, {L"9.9", L"10", -1},  {L"1.2.10", L"1.2.9", 1},
    };
    EnvChecker checker;
    for (const Case& c : cases)
        EXPECT_EQ(checker.CompareVersions(c.a, c.b), c.expected) << Narrow(c.a) << " " << Narrow(c.b);
}

TEST(EnvCheckerFacts, Wow64AndRuntimes) {
    EnvChecker checker;
    DWORD error = 5;
    // Holds for a test program built for the machine's own architecture; a 32-bit build on 64-bit
    // Windows would get true. The error starts at 5 to show that success resets it, and the
    // repeated call must give the same answer as the first.
    EXPECT_FALSE(checker.IsWow64(error));
    EXPECT_EQ(error, 0u);
    EXPECT_FALSE(checker.IsWow64(error));
    EXPECT_EQ(error, 0u);
    checker.RevertWow64FsRedirection();  // without a disable: nothing happens

    const std::wstring runtimes = L"SOFTWARE\\Microsoft\\VisualStudio\\14.0\\VC\\Runtimes\\";
    RegistryScope registry;
    registry.SetString(HKEY_LOCAL_MACHINE, runtimes + L"x64", L"version", L"v14.38.33130.00");
    // The buffers start with old text, because a runtime that is not installed must leave an empty
    // string and not what the caller had there.
    wchar_t x86[260] = L"old";
    wchar_t x64[260] = L"old";
    wchar_t arm64[260] = L"old";
    checker.GetVcRuntimeVersions(nullptr, x86, x64, arm64);
    // The "v" in front of the registry's version is dropped.
    EXPECT_STREQ(x64, L"14.38.33130.00");
    EXPECT_STREQ(x86, L"");
    EXPECT_STREQ(arm64, L"");
    // A null wrapper is refused at construction, not at the first call through it. The cast gives
    // the null a type, which selects the constructor that takes wrapper pointers.
    EXPECT_THROW(EnvChecker(static_cast<IVlmSecurityTokenApiWrapper*>(nullptr), nullptr), std::exception);
}

TEST(FileOperationsStream, ReadsAndWritesWholeFiles) {
    TempFolder folder(L"files");
    const std::string path = Narrow(folder.Path()) + "\\data.txt";
    FileOperations files;
    std::vector<char> bytes = {'k', 'e', 'e', 'p'};
    // A file that cannot be opened leaves the caller's bytes alone: all four are still there.
    // FileUtil::ReadFileBytes, tested further down, empties its output instead.
    EXPECT_FALSE(files.ReadFile(path, static_cast<int>(std::ios::in), bytes));
    EXPECT_EQ(bytes.size(), 4u);
    EXPECT_TRUE(
        files.WriteFile(path, {'a', '\r', '\n', 'b', '\r', '\n'}, static_cast<int>(std::ios::out | std::ios::binary)));
    // Text mode turns each line end into one byte; the vector keeps the file's size with zeros at the end.
    EXPECT_TRUE(files.ReadFile(path, static_cast<int>(std::ios::in), bytes));
    EXPECT_EQ(bytes, (std::vector<char>{'a', '\n', 'b', '\n', '\0', '\0'}));
    // In binary mode the six bytes come back unchanged, and none of the zeros from the read before
    // remains.
    EXPECT_TRUE(files.ReadFile(path, static_cast<int>(std::ios::in | std::ios::binary), bytes));
    EXPECT_EQ(bytes, (std::vector<char>{'a', '\r', '\n', 'b', '\r', '\n'}));
    // The missing folder is not created, so the write fails.
    EXPECT_FALSE(files.WriteFile(Narrow(folder.Path()) + "\\missing\\x.txt", {'x'}, static_cast<int>(std::ios::out)));
}

TEST(TextConversionsTable, ConvertAndTrim) {
    EXPECT_EQ(Utf8ToWide("caf\xc3\xa9"), L"caf\u00e9");
    // The byte 0xFF cannot occur in UTF-8 and becomes the replacement character; the conversion
    // goes on behind it. The literal is split because the "b" would otherwise be read as another
    // digit of the hex escape.
    EXPECT_EQ(Utf8ToWide("a\xff"
                         "b"),
              L"a\ufffd"
              L"b");
    EXPECT_EQ(WideToUtf8(L"caf\u00e9"), "caf\xc3\xa9");
    // Depends on the system's ANSI code page: 0xE9 is this letter in code page 1252, for example,
    // but not in every other.
    EXPECT_EQ(AnsiToWide("caf\xe9"), L"caf\u00e9");
    // Blanks, tabs and line ends go from both ends, while the backslash at the end belongs to the
    // path and stays.
    EXPECT_EQ(TrimWhitespace(L"\t C:\\Folder\\ \r\n"), L"C:\\Folder\\");
    EXPECT_EQ(TrimWhitespace(L"  "), L"");
    char buffer[4] = "xyz";
    // The size includes the terminator: of six characters the first three fit into the four bytes.
    NarrowToFixedBuffer(buffer, 4, L"abcdef");
    EXPECT_STREQ(buffer, "abc");
}

// Hands every call to the system's file wrapper; the fixtures below change what they need.
class DelegatingFileApi : public IVlmFileApiWrapper {
public:
    BOOL PathFileExistsW(LPCWSTR path) override { return real.PathFileExistsW(path); }
    DWORD GetFileAttributesW(LPCWSTR path) override { return real.GetFileAttributesW(path); }
    HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                       DWORD flags, HANDLE templateFile) override {
        return real.CreateFileW(path, access, share, security, disposition, flags, templateFile);
    }
    BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD read, LPOVERLAPPED overlapped) override {
        return real.ReadFile(file, buffer, size, read, overlapped);
    }
    BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) override {
        return real.WriteFile(file, buffer, size, written, overlapped);
    }
    BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER size) override { return real.GetFileSizeEx(file, size); }
    DWORD GetFileVersionInfoSizeW(LPCWSTR path, LPDWORD handle) override {
        return real.GetFileVersionInfoSizeW(path, handle);
    }
    BOOL GetFileVersionInfoW(LPCWSTR path, DWORD handle, DWORD size, LPVOID data) override {
        return real.GetFileVersionInfoW(path, handle, size, data);
    }
    DWORD GetModuleFileNameW(HMODULE module, LPWSTR path, DWORD size) override {
        return real.GetModuleFileNameW(module, path, size);
    }
    int SHFileOperationW(LPSHFILEOPSTRUCTW operation) override { return real.SHFileOperationW(operation); }
    BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, PUINT length) override {
        return real.VerQueryValueW(block, subBlock, buffer, length);
    }

protected:
    // Protected, so that code outside the class family cannot destroy an object through this type.
    ~DelegatingFileApi() = default;

private:
    // Private, so a derived wrapper reaches the system by calling the method of this class that it
    // overrides, as ShortFileApi does for its writes.
    VlmFileApiWrapper real;
};

// A file wrapper whose writes and reads stop short, as on a full disk.
class ShortFileApi final : public DelegatingFileApi {
public:
    // Fails openly: no bytes, an error code and FALSE.
    BOOL ReadFile(HANDLE, LPVOID, DWORD, LPDWORD read, LPOVERLAPPED) override {
        *read = 0;
        ::SetLastError(ERROR_READ_FAULT);
        return FALSE;
    }
    // Fails quietly: half of the bytes are really written and the call still returns TRUE. For
    // "hello" that is 2 of 5 bytes, so a caller finds out just by comparing the written count with
    // the size it asked for.
    BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) override {
        return DelegatingFileApi::WriteFile(file, buffer, size / 2, written, overlapped);
    }
};

// A file whose size has all ones in its low 32 bits; a read is only noted.
class HugeFileApi final : public DelegatingFileApi {
public:
    BOOL GetFileSizeEx(HANDLE, PLARGE_INTEGER size) override {
        // The low half is 0xFFFFFFFF. Code that kept just these 32 bits and added one for a
        // terminator would get 0 and allocate far too little, so the size has to be judged as a
        // 64-bit number.
        size->QuadPart = 0x1FFFFFFFFLL;
        return TRUE;
    }
    BOOL ReadFile(HANDLE, LPVOID, DWORD, LPDWORD read, LPOVERLAPPED) override {
        readTried = true;
        *read = 0;
        return FALSE;
    }
    // Lets the test tell a file refused by its size from one refused after a failed read.
    bool readTried = false;
};

// The text conversion of the caller: the file's bytes are taken as they are.
class CopyingCrypt final : public IVlmCryptApiWrapper {
public:
    // The output size goes in as the room available and comes out as the bytes used. Input that
    // does not fit is refused, not cut.
    BOOL BytesToText(const BYTE* input, DWORD inputSize, BYTE* output, DWORD* outputSize, DWORD) override {
        if (inputSize > *outputSize) return FALSE;
        std::memcpy(output, input, inputSize);
        *outputSize = inputSize;
        return TRUE;
    }
    // The remaining calls refuse, as the text reads tested here have no need of them. A test that
    // comes to need hashing has to replace them.
    BOOL CryptAcquireContextW(HCRYPTPROV*, LPCWSTR, LPCWSTR, DWORD, DWORD) override { return FALSE; }
    BOOL CryptCreateHash(HCRYPTPROV, ALG_ID, HCRYPTKEY, DWORD, HCRYPTHASH*) override { return FALSE; }
    BOOL CryptHashData(HCRYPTHASH, const BYTE*, DWORD, DWORD) override { return FALSE; }
    BOOL CryptGetHashParam(HCRYPTHASH, DWORD, BYTE*, DWORD*, DWORD) override { return FALSE; }
    BOOL CryptReleaseContext(HCRYPTPROV, DWORD) override { return FALSE; }
    BOOL CryptDestroyHash(HCRYPTHASH) override { return FALSE; }
};

TEST(FileUtilFiles, WholeReadsAndWrites) {
    TempFolder folder(L"fileutil");
    const std::wstring path = folder.Path() + L"\\a.txt";
    FileUtil files;
    // Starts with old content, so the check after the failed read shows that the output is
    // emptied.
    std::string bytes = "stale";
    EXPECT_FALSE(files.ReadFileBytes(path, bytes, false));
    EXPECT_TRUE(bytes.empty());
    EXPECT_TRUE(files.WriteStringToFile(path, "hello", false));
    EXPECT_EQ(ReadAll(path), "hello");
    EXPECT_TRUE(files.ReadFileBytes(path, bytes, false));
    EXPECT_EQ(bytes, "hello");
    EXPECT_TRUE(files.WriteWideStringToFile(path.c_str(), L"hi", false));
    // The wide text is stored as its plain UTF-16 bytes: "hi" takes four, with no byte order mark
    // in front and no terminator behind.
    EXPECT_EQ(ReadAll(path), std::string("h\0i\0", 4));
    // The file holds no terminator, so the zeroed buffer also makes sure that the two characters
    // read from it are followed by one.
    wchar_t buffer[8] = {};
    EXPECT_TRUE(files.ReadFileToWideBuffer(path.c_str(), buffer, 4, false));
    EXPECT_STREQ(buffer, L"hi");
    // Writing nothing succeeds and replaces the old content, although reading the empty file in
    // the next line counts as a failure.
    EXPECT_TRUE(files.WriteStringToFile(path, "", false));
    EXPECT_FALSE(files.ReadFileBytes(path, bytes, false));  // an empty file has no bytes to give
    EXPECT_FALSE(files.WriteStringToFile(folder.Path() + L"\\missing\\b.txt", "x", false));
}

TEST(FileUtilFiles, FailedWritesAndReadsAreReported) {
    TempFolder folder(L"short");
    const std::wstring path = folder.Path() + L"\\a.txt";
    // Both wrappers are passed in shared pointers; the token wrapper is the real one, so what
    // fails below comes from the file calls.
    FileUtil files(std::make_shared<ShortFileApi>(), std::make_shared<VlmSecurityTokenApiWrapper>());
    // The system call reported success with 2 of 5 bytes written, so the false must come from
    // checking the count.
    EXPECT_FALSE(files.WriteStringToFile(path, "hello", false));
    EXPECT_FALSE(files.WriteWideStringToFile(path.c_str(), L"hello", false));
    wchar_t buffer[8] = {};
    // The writes above left a file behind, so opening it works and it is the read that fails.
    EXPECT_FALSE(files.ReadFileToWideBuffer(path.c_str(), buffer, 4, false));
    EXPECT_THROW(FileUtil(static_cast<IVlmFileApiWrapper*>(nullptr), nullptr), std::exception);
}

TEST(FileUtilText, DecodesUtf8AndClosesTheFileOnEveryPath) {
    TempFolder folder(L"utf8");
    const std::wstring path = folder.Path() + L"\\text.txt";
    FileUtil files;
    CopyingCrypt crypt;
    // Starts with a number other than 0, to show that a successful read clears it.
    DWORD error = 7;
    ASSERT_TRUE(files.WriteStringToFile(path, "caf\xc3\xa9", false));
    EXPECT_EQ(files.ReadUtf8TextFile(&crypt, path, error), L"caf\u00e9");
    EXPECT_EQ(error, 0u);
    // A malformed sequence is the caller's to catch; the file is closed all the same, so it can be written again.
    ASSERT_TRUE(files.WriteStringToFile(path, "caf\xe9", false));
    EXPECT_THROW(files.ReadUtf8TextFile(&crypt, path, error), std::range_error);
    EXPECT_TRUE(files.WriteStringToFile(path, "x", false));
    // A missing file does not throw: it gives an empty text, and the error tells it apart from a
    // file that is really empty.
    EXPECT_EQ(files.ReadUtf8TextFile(&crypt, folder.Path() + L"\\missing.txt", error), L"");
    EXPECT_NE(error, 0u);
}

TEST(FileUtilText, RefusesAFileTooLongToDecodeWhole) {
    TempFolder folder(L"huge");
    const std::wstring path = folder.Path() + L"\\text.txt";
    // A real file of three bytes is needed, because opening goes to the system and just the
    // reported size is made up.
    ASSERT_TRUE(FileUtil().WriteStringToFile(path, "abc", false));
    // The test keeps its own pointer to the wrapper, so that it can ask afterwards whether a read
    // was tried.
    const auto api = std::make_shared<HugeFileApi>();
    FileUtil files(api, std::make_shared<VlmSecurityTokenApiWrapper>());
    CopyingCrypt crypt;
    DWORD error = 0;
    EXPECT_EQ(files.ReadUtf8TextFile(&crypt, path, error), L"");
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_TOO_LARGE));
    // The size has to be refused before the first read. The error code alone would not show that.
    EXPECT_FALSE(api->readTried);
}

TEST(FileUtilFiles, ShellDeletionAndNames) {
    TempFolder folder(L"shell");
    const std::wstring path = folder.Path() + L"\\gone.txt";
    FileUtil files;
    // Starts as true, so the false below shows that the call reports a missing file through this
    // flag as well as through its result.
    bool existed = true;
    EXPECT_FALSE(files.RunShellFileOperation(path.c_str(), existed, true, false));
    EXPECT_FALSE(existed);
    files.WriteStringToFile(path, "x", false);
    EXPECT_EQ(files.GetFileName(path), L"gone.txt");
    EXPECT_TRUE(files.RunShellFileOperation(path.c_str(), existed, true, false));
    EXPECT_TRUE(existed);
    EXPECT_FALSE(files.FileExists(path));
    // The same path gave its name above while the file existed. So the name is not just cut from
    // the text: a path with nothing behind it gives an empty one.
    EXPECT_EQ(files.GetFileName(path), L"");
    EXPECT_EQ(files.GetFileVersion(nullptr), L"");
    EXPECT_EQ(files.GetFileVersion(envtest::Fixture(L"orsk\\full\\OrskClientServiceDll.dll").c_str()), L"");
    EXPECT_EQ(files.GetStringBetween(L"a[b]c", L"[", L"]"), L"b");
    // Without the closing mark the result is empty, not the rest of the text.
    EXPECT_EQ(files.GetStringBetween(L"a[bc", L"[", L"]"), L"");
    FILETIME epoch{};
    // File times count units of 100 nanoseconds from 1601, and this many lie before the start of
    // 1970, where Unix time is 0. Adding 10000000 units, one second, gives 1. A file time holds
    // the number in two halves, hence the shift by 32.
    const ULONGLONG ticks = 116444736000000000ull;
    epoch.dwLowDateTime = static_cast<DWORD>(ticks);
    epoch.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    EXPECT_EQ(files.FileTimeToUnixTime(&epoch), 0u);
    const ULONGLONG later = ticks + 10000000ull;
    epoch.dwLowDateTime = static_cast<DWORD>(later);
    epoch.dwHighDateTime = static_cast<DWORD>(later >> 32);
    EXPECT_EQ(files.FileTimeToUnixTime(&epoch), 1u);
    EXPECT_EQ(files.FileTimeToUnixTime(nullptr), 0u);
    EXPECT_EQ(files.FormatString(L"%d-%ls", 5, L"x"), L"5-x");
}

// Sets the last write time of a folder to 1 January 2000 and leaves the creation and access times
// as they are.
void AgeFolder(const std::wstring& path) {
    // CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS. The right to write
    // attributes is enough to set its times.
    HANDLE folder = ::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    FILETIME old{};
    // The fields are year, month, day of the week, day. The 0 is the day of the week, which the
    // conversion ignores.
    SYSTEMTIME year2000{2000, 1, 0, 1, 0, 0, 0, 0};
    ::SystemTimeToFileTime(&year2000, &old);
    ::SetFileTime(folder, nullptr, &old, nullptr);
    ::CloseHandle(folder);
}

TEST(FileUtilPruning, DeletesFilesAndOldFoldersButNeverTheGivenOne) {
    TempFolder root(L"prune");
    FileUtil files;
    const std::wstring a = root.Path() + L"\\a";
    const std::wstring b = root.Path() + L"\\b";
    // The order matters, because CreateDirectoryW creates one level at a time: "a" has to exist
    // before its two subfolders.
    for (const std::wstring& folder : {a, b, a + L"\\old", a + L"\\new"}) ::CreateDirectoryW(folder.c_str(), nullptr);
    files.WriteStringToFile(a + L"\\file.txt", "x", false);
    files.WriteStringToFile(a + L"\\old\\inner.txt", "x", false);
    files.WriteStringToFile(a + L"\\new\\inner.txt", "x", false);
    // Comes after the file inside has been written, because adding a file to a folder renews the
    // folder's write time.
    AgeFolder(a + L"\\old");

    // The result says nothing about what was deleted: all four calls in this test give this same
    // code, even this one, which removes things. So the checks look at the files. The loose file
    // goes although it is new, the old folder goes with its content, the new folder keeps its
    // file, and the given folder stays.
    EXPECT_EQ(files.DeleteOldFiles(a, 1, 0, 0, 0), static_cast<HRESULT>(0x80004005));
    EXPECT_TRUE(files.FileExists(a));
    EXPECT_FALSE(files.FileExists(a + L"\\file.txt"));
    EXPECT_FALSE(files.FileExists(a + L"\\old"));
    EXPECT_TRUE(files.FileExists(a + L"\\new\\inner.txt"));
    // A later call protects its own folder too, not only the first folder ever given.
    EXPECT_EQ(files.DeleteOldFiles(b, 1, 0, 0, 0), static_cast<HRESULT>(0x80004005));
    EXPECT_TRUE(files.FileExists(b));
    // An empty path and a folder that does not exist end with the same code as the calls that did
    // work.
    EXPECT_EQ(files.DeleteOldFiles(L"", 1, 0, 0, 0), static_cast<HRESULT>(0x80004005));
    EXPECT_EQ(files.DeleteOldFiles(root.Path() + L"\\none", 1, 0, 0, 0), static_cast<HRESULT>(0x80004005));
}

TEST(FileUtilAccess, GrantsEveryoneOnlyWhatItAsks) {
    TempFolder folder(L"acl");
    const std::wstring path = folder.Path() + L"\\a.txt";
    FileUtil files;
    files.WriteStringToFile(path, "x", false);
    files.GrantEveryoneAccess(path, 1);
    PACL acl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // The list returned lies inside the descriptor's memory. So the descriptor is freed once the
    // loop is done, and the list is not freed by itself.
    ASSERT_EQ(::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &acl,
                                      nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_NE(acl, nullptr);  // never a null list, which would open the file to all
    PSID everyone = nullptr;
    // S-1-1-0 is the well-known identifier of the Everyone group. Using it avoids the group's
    // name, which differs with the language of Windows.
    ASSERT_TRUE(::ConvertStringSidToSidW(L"S-1-1-0", &everyone));
    bool found = false;
    for (DWORD i = 0; i < acl->AceCount; ++i) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        // Entries of other types are skipped, because they can be laid out differently and the
        // cast fits the plain "allowed" entry.
        if (!::GetAce(acl, i, reinterpret_cast<void**>(&ace)) || ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE)
            continue;
        // The identifier is stored inside the entry itself and begins at SidStart, so the address
        // of that field is what gets compared.
        if (::EqualSid(reinterpret_cast<PSID>(&ace->SidStart), everyone)) found = true;
    }
    EXPECT_TRUE(found);
    ::LocalFree(everyone);
    ::LocalFree(descriptor);
    files.GrantEveryoneAccess(folder.Path() + L"\\missing.txt", 0);  // nothing to grant, nothing written
}

TEST(FileUtilListing, DirectoriesOnly) {
    TempFolder folder(L"list");
    FileUtil files;
    ::CreateDirectoryW((folder.Path() + L"\\one").c_str(), nullptr);
    files.WriteStringToFile(folder.Path() + L"\\file.txt", "x", false);
    // The list holds bare names, not full paths, and leaves out the file. The entries "." and ".."
    // that Windows lists in a folder must not appear either.
    EXPECT_EQ(files.EnumerateDirectories(folder.Path()), (std::vector<std::wstring>{L"one"}));
    EXPECT_TRUE(files.EnumerateDirectories(folder.Path() + L"\\missing").empty());
}

}  // namespace
