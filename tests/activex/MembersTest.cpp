// The control's session, window, scaling, channel, input and enumeration members as a page calls them through the
// registered qdqel.ocx, on a control without a session: their argument checks, the codes of what is missing, the
// outputs they write and leave alone, and the zone gate.
#include <gtest/gtest.h>
#include <windows.h>
#include <objbase.h>
#include <objsafe.h>
#include <oleauto.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "activex/ControlCalls.h"
#include "activex/ControlSuite.h"
#include "activex/FreedHeapBlocks.h"
#include "activex/RegisteredControl.h"
#include "controls/qelclobj/activex/qdqel_h.h"
#include "imports/vlmmui.h"

namespace {

// Calls the control's members directly on an object that has no session and checks four things:
// the HRESULT, the last error or code output, whether an output was written, and whether an error
// object was set. The fixture makes a new control for each test and diverts message boxes into a
// list through this recorder, which answers IDOK as if the user had dismissed the box. Outputs are
// preset to values the control would not give, so that an untouched one can be told from a written
// one. Code 66 is the usual answer once the arguments have passed and the session is found
// missing.
int RecordBox(void* context, HWND, const char* text, const char*, UINT) {
    static_cast<std::vector<std::string>*>(context)->push_back(text != nullptr ? text : "");
    return IDOK;
}

class Members : public RegisteredControlSuite<> {
protected:
    // The recorder is in place before the control exists, so no box raised from its creation
    // onwards can stop the run and wait for a user.
    void SetUp() override {
        VLMMUI_RecordMessageBoxes(&RecordBox, &boxes_);
        control_ = NewControl();
        ASSERT_NE(nullptr, control_);
    }
    // The control goes first and the recorder after it, because a box raised during the release
    // would still be written to boxes_, which lives as long as the fixture.
    void TearDown() override {
        if (control_ != nullptr) control_->Release();
        VLMMUI_RecordMessageBoxes(nullptr, nullptr);
    }

    LONG LastError() { return LastErrorOf(control_); }
    std::wstring Stored(const wchar_t* name) { return StoredText(control_, name); }
    // Asks for safe calls before any page is known: the gate then refuses every gated member.
    void DistrustThePage() {
        IObjectSafety* safety = nullptr;
        ASSERT_EQ(S_OK, control_->QueryInterface(IID_IObjectSafety, reinterpret_cast<void**>(&safety)));
        // The first flag is the mask of options to change and the second their new values, so this
        // turns the one option on and leaves the others alone.
        ASSERT_EQ(S_OK, safety->SetInterfaceSafetyOptions(IID_IDispatch, INTERFACESAFE_FOR_UNTRUSTED_DATA,
                                                          INTERFACESAFE_FOR_UNTRUSTED_DATA));
        safety->Release();
    }

    IQELClient* control_ = nullptr;
    std::vector<std::string> boxes_;
};

TEST_F(Members, ChannelDataThatDoesNotFitItsFormIsRefusedBeforeTheSession) {
    struct Case {
        const char* what;
        std::wstring data;
        LONG size;
        QELVCDataType type;
        LONG code;
    };
    // Code 10 marks data refused for its form, and 66 data that passed and then met the missing
    // session. The size counts digits for a binary string and bytes for the other forms: "0aFF"
    // fits with 4 but not with 10, "hi" is two wide characters or 4 bytes, so 6 is too many, and
    // the single character 0x0201 gives 2 bytes but not 3. A size of 0 passes with data that is
    // well formed.
    const Case cases[] = {
        {"odd number of digits", L"0aF", 0, DataTypeBinaryString, 10},
        {"one digit", L"a", 0, DataTypeBinaryString, 10},
        {"size past the digits", L"0aFF", 10, DataTypeBinaryString, 10},
        {"not a digit", L"0aGF", 0, DataTypeBinaryString, 10},
        {"odd byte count of text", L"hello", 3, DataTypeString, 10},
        {"size past the text", L"hi", 6, DataTypeString, 10},
        {"negative size", L"hi", -2, DataTypeString, 10},
        {"unknown form", L"hi", 0, static_cast<QELVCDataType>(3), 10},
        {"digits and size that fit", L"0aFF", 4, DataTypeBinaryString, 66},
        {"whole digits", L"0aFF", 0, DataTypeBinaryString, 66},
        {"text", L"hello", 0, DataTypeString, 66},
        {"binary", L"\x0201", 2, DataTypeBinary, 66},
        {"binary past its bytes", L"\x0201", 3, DataTypeBinary, 10},
    };
    Bstr channel(L"QELTEST");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bstr data(c.data);
        // Reset for each case, so that a code left over from the case before cannot satisfy the
        // check.
        LONG code = -1;
        EXPECT_EQ(S_FALSE, control_->SendChannelData(channel, data, c.size, c.type, &code));
        EXPECT_EQ(c.code, code);
    }
}

TEST_F(Members, ChannelNamesAreCheckedFirstAndAnswerWithTheCodeItself) {
    // Eight characters are one too many for a channel name; the seven of SEVENCH below pass the
    // name check and get as far as the missing session.
    Bstr eight(L"EIGHTCHR");
    LONG number = -1;
    ::SetErrorInfo(0, nullptr);
    // The code itself is the return value. 141 is positive and so counts as a success HRESULT,
    // which is why the test compares the exact value and also looks for an error object.
    EXPECT_EQ(static_cast<HRESULT>(141), control_->GetChannelNumber(eight, &number));
    EXPECT_FALSE(HasErrorObject());
    EXPECT_EQ(141, LastError());
    EXPECT_EQ(-1, number);
    Bstr list(std::wstring(1024, L'c'));
    EXPECT_EQ(static_cast<HRESULT>(141), control_->CreateChannels(list, &number));

    Bstr seven(L"SEVENCH");
    // A marker that is not a real string: it is compared, and must be neither read nor freed. Its
    // survival shows that the failed call left the output alone.
    BSTR data = reinterpret_cast<BSTR>(1);
    EXPECT_EQ(S_FALSE, control_->GetChannelData(seven, DataTypeString, &data));
    EXPECT_EQ(66, LastError());
    EXPECT_EQ(reinterpret_cast<BSTR>(1), data);
    LONG count = -1;
    EXPECT_EQ(S_FALSE, control_->GetChannelCount(nullptr));
    EXPECT_EQ(S_FALSE, control_->GetChannelCount(&count));
    EXPECT_EQ(66, LastError());

    VARIANT_BOOL opened = VARIANT_TRUE;
    Bstr empty(L"");
    // Unlike GetChannelData above, this member writes its output on failure too: the preset true
    // must turn to false.
    EXPECT_EQ(S_FALSE, control_->CreateChannelComms(seven, empty, &opened));
    EXPECT_EQ(VARIANT_FALSE, opened);
}

TEST_F(Members, ChannelListIsKeptUntilASessionConnects) {
    Bstr list(L"QELTEST,CTXCLIP");
    LONG code = -1;
    // Needs no session: the list is accepted with code 0 and kept as the VirtualChannels setting.
    EXPECT_EQ(S_OK, control_->CreateChannels(list, &code));
    EXPECT_EQ(0, code);
    EXPECT_EQ(L"QELTEST,CTXCLIP", Stored(L"VirtualChannels"));
}

TEST_F(Members, SessionMembersWithoutASession) {
    // Names may hold up to 255 characters. With 256, or with a null second argument, the call
    // returns 141; two names of exactly 255 pass and fail for want of a session.
    Bstr longName(std::wstring(256, L'a'));
    Bstr name(std::wstring(255, L'a'));
    EXPECT_EQ(static_cast<HRESULT>(141), control_->RunPublishedApplication(longName, name));
    EXPECT_EQ(static_cast<HRESULT>(141), control_->RunPublishedApplication(name, nullptr));
    EXPECT_EQ(S_FALSE, control_->RunPublishedApplication(name, name));
    EXPECT_EQ(66, LastError());

    EXPECT_EQ(S_OK, control_->Startup());
    VARIANT_BOOL connected = VARIANT_TRUE;
    // A missing session is an ordinary answer here, S_OK with false, while a null output is an
    // argument error with code 10.
    EXPECT_EQ(S_OK, control_->IsConnected(&connected));
    EXPECT_EQ(VARIANT_FALSE, connected);
    EXPECT_EQ(S_FALSE, control_->IsConnected(nullptr));
    EXPECT_EQ(10, LastError());

    BSTR server = reinterpret_cast<BSTR>(1);
    EXPECT_EQ(S_FALSE, control_->GetSessionString(SessionServer, &server));
    EXPECT_EQ(66, LastError());
    EXPECT_EQ(reinterpret_cast<BSTR>(1), server);
    LONG counter = -1;
    EXPECT_EQ(S_FALSE, control_->GetSessionCounter(static_cast<QELSessionCounter>(42), &counter));
    EXPECT_EQ(66, LastError());
    RECONNECT_SETTING_DATA settings{};
    EXPECT_EQ(S_FALSE, control_->GetReconnectSettings(&settings));
    EXPECT_EQ(66, LastError());
    EXPECT_EQ(S_FALSE, control_->Logoff());
    EXPECT_EQ(66, LastError());

    EXPECT_EQ(S_OK, control_->AboutBox());
    ASSERT_EQ(1u, boxes_.size());
    EXPECT_NE(std::string::npos, boxes_[0].find("QEL Client ActiveX Control"));

    // The machine's own name and addresses; one past the last address is no address.
    BSTR network = nullptr;
    ASSERT_EQ(S_OK, control_->GetClientNetworkName(&network));
    char host[256] = {};
    DWORD hostSize = sizeof host;
    ASSERT_TRUE(::GetComputerNameExA(ComputerNameDnsHostname, host, &hostSize));
    // On return hostSize holds the length without the terminator, so the range covers just the
    // name. The comparison ignores case, since the two sources may spell the name differently.
    EXPECT_EQ(0, ::_wcsicmp(std::wstring(host, host + hostSize).c_str(), network));
    ::SysFreeString(network);
    LONG addresses = -1;
    ASSERT_EQ(S_OK, control_->GetClientAddressCount(&addresses));
    ASSERT_GT(addresses, 0);
    BSTR address = nullptr;
    ASSERT_EQ(S_OK, control_->GetClientAddress(0, &address));
    EXPECT_GT(::SysStringLen(address), 0u);
    ::SysFreeString(address);
    address = nullptr;
    // Valid indexes run from 0 to the count less one: with 2 addresses, 0 and 1 are answered and 2
    // is refused with code 10. The pointer is cleared beforehand so that it can be freed whether
    // or not the call writes it.
    EXPECT_EQ(S_FALSE, control_->GetClientAddress(addresses, &address));
    EXPECT_EQ(10, LastError());
    ::SysFreeString(address);

    BSTR version = nullptr;
    ASSERT_EQ(S_OK, control_->GetInterfaceVersion(&version));
    EXPECT_STREQ(L"2.18", version);
    ::SysFreeString(version);
}

TEST_F(Members, LeaseMembersAnswerWithoutAnErrorObject) {
    const std::wstring folder = ProgramFolder();
    Bstr missing(folder + L"no-such-lease.json");
    ::SetErrorInfo(0, nullptr);
    // Code 26 stands for a file that yields no text, whether it is missing, as here, or empty, as
    // further down.
    EXPECT_EQ(S_FALSE, control_->LaunchLeaseFile(missing));
    EXPECT_FALSE(HasErrorObject());
    EXPECT_EQ(26, LastError());

    // A path with a character that the code page lacks is opened as it was given.
    const std::wstring greek = folder + L"lease-\x03bb.json";
    {
        std::ofstream file(greek.c_str(), std::ios::trunc);
        // The JSON is cut short on purpose, so the launch fails after the file has been read. Any
        // code but 26 then proves that the file was found under its Greek name. The enclosing
        // block closes the file before the control opens it.
        file << "{\"lease\":";
    }
    Bstr path(greek);
    EXPECT_EQ(S_FALSE, control_->LaunchLeaseFile(path));
    EXPECT_NE(26, LastError());
    const std::wstring empty = folder + L"lease-empty.json";
    { std::ofstream file(empty.c_str(), std::ios::trunc); }
    Bstr emptyPath(empty);
    EXPECT_EQ(S_FALSE, control_->LaunchLeaseFile(emptyPath));
    EXPECT_EQ(26, LastError());
    ::DeleteFileW(greek.c_str());
    ::DeleteFileW(empty.c_str());

    Bstr malformed(L"{\"lease\":");
    ::SetErrorInfo(0, nullptr);
    EXPECT_EQ(S_FALSE, control_->LaunchLease(malformed));
    EXPECT_FALSE(HasErrorObject());
    // A null lease is an argument error with code 10, whereas the malformed text before it is
    // refused for its content.
    EXPECT_EQ(S_FALSE, control_->LaunchLease(nullptr));
    EXPECT_EQ(10, LastError());
}

// How many of the `count` marks at `marks` lie in freed blocks of the process's heaps.
int MarksInFreedBlocks(const char (*marks)[24], int count) {
    // Each mark is searched for with its full 24 bytes, since it has no terminator.
    int found = 0;
    for (int mark = 0; mark < count; ++mark)
        if (InFreedHeapBlock(marks[mark], sizeof marks[mark])) ++found;
    return found;
}

// A lease file of 12 KB with three marks in it, written from memory outside the heaps; the text is refused at its
// first byte, so that nothing but the read of the file has seen the marks.
char g_leaseFile[12 * 1024];
char g_leaseMarks[3][24];

TEST_F(Members, ALeaseFileLeavesNoCopyInFreedMemory) {
    std::memset(g_leaseFile, ' ', sizeof g_leaseFile);
    g_leaseFile[0] = 'x';
    // Offsets 100, 6151 and 12088 put a mark near the start, just past the middle and near the
    // end, so a copy that was wiped or overwritten in part still shows.
    const size_t places[] = {100, 6 * 1024 + 7, sizeof g_leaseFile - 200};
    for (int i = 0; i < 3; ++i) {
        std::memcpy(g_leaseMarks[i], "lease-secret-mark-#", 19);
        // Fills the last five bytes with letters that differ for each mark: TUVWX for the first,
        // YZABC for the second and DEFGH for the third.
        for (int j = 19; j < 24; ++j) g_leaseMarks[i][j] = static_cast<char>('A' + (i * 5 + j) % 26);
        std::memcpy(g_leaseFile + places[i], g_leaseMarks[i], sizeof g_leaseMarks[i]);
    }
    const std::wstring path = ProgramFolder() + L"lease-marks.json";
    {
        // Written with the plain Windows calls straight from the static array, because a file
        // stream could leave a copy of the marks in a heap buffer of its own. The handle shares
        // nothing and must be closed before the control opens the file.
        const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, file);
        DWORD written = 0;
        ::WriteFile(file, g_leaseFile, sizeof g_leaseFile, &written, nullptr);
        ::CloseHandle(file);
        ASSERT_EQ(sizeof g_leaseFile, written);
    }
    // The baseline: without a zero here, a mark found later could not be put down to the control.
    ASSERT_EQ(0, MarksInFreedBlocks(g_leaseMarks, 3));
    Bstr leasePath(path);
    for (int round = 0; round < 3; ++round) EXPECT_EQ(S_FALSE, control_->LaunchLeaseFile(leasePath));
    // Guards the next check: had the file not been read, no mark could be in freed memory and the
    // count of zero would mean nothing.
    EXPECT_NE(26, LastError());
    EXPECT_EQ(0, MarksInFreedBlocks(g_leaseMarks, 3));
    ::DeleteFileW(path.c_str());
}

TEST_F(Members, GroupsHandlesAndMonitoringWithoutASession) {
    LONG_PTR first = -1;
    LONG_PTR second = -1;
    Bstr noGroup(L"");
    control_->DisconnectSessions(noGroup, &first);
    control_->DisconnectSessions(noGroup, &second);
    // Each call hands out the next command number, even for an empty group and without a session:
    // if the first gets 5, the second gets 6.
    EXPECT_EQ(first + 1, second);
    Bstr longGroup(std::wstring(256, L's'));
    LONG_PTR command = -7;
    EXPECT_EQ(static_cast<HRESULT>(141), control_->LogoffSessions(longGroup, &command));
    // A group name of 256 characters is refused before a command number is written.
    EXPECT_EQ(-7, command);

    LONG_PTR session = -1;
    // No session is a valid answer for the handle and the count, both 0 with S_OK. Asking for a
    // session by index then fails with 15, since even index 0 lies past the end.
    EXPECT_EQ(S_OK, control_->GetSessionHandle(&session));
    EXPECT_EQ(0, session);
    LONG count = -1;
    EXPECT_EQ(S_OK, control_->GetSessionCount(&count));
    EXPECT_EQ(0, count);
    EXPECT_EQ(S_FALSE, control_->GetSessionHandleByIndex(0, &session));
    EXPECT_EQ(15, LastError());

    // Digits followed by a letter must be refused as a whole, not read as 12.
    Bstr notANumber(L"12a");
    EXPECT_EQ(S_FALSE, control_->StartMonitoringJCMSession(notANumber, VARIANT_FALSE));
    EXPECT_EQ(10, LastError());
    EXPECT_EQ(S_FALSE, control_->EnumerateJCMSessions(nullptr));
    EXPECT_EQ(10, LastError());
}

TEST_F(Members, SessionCacheAndIdMembersWithoutASession) {
    Bstr unknown(L"no-such-session");
    VARIANT_BOOL flag = VARIANT_TRUE;
    EXPECT_EQ(S_OK, control_->IsSessionAttached(unknown, &flag));
    EXPECT_EQ(VARIANT_FALSE, flag);
    flag = VARIANT_TRUE;
    EXPECT_EQ(S_OK, control_->IsSessionDetached(unknown, &flag));
    EXPECT_EQ(VARIANT_FALSE, flag);
    // The running probe takes no length check, and answers a null id with 10.
    flag = VARIANT_TRUE;
    EXPECT_EQ(S_FALSE, control_->IsSessionRunning(nullptr, &flag));
    EXPECT_EQ(10, LastError());
    EXPECT_EQ(VARIANT_FALSE, flag);

    Bstr longest(std::wstring(255, L'i'));
    Bstr tooLong(std::wstring(256, L'i'));
    LONG code = -7;
    EXPECT_EQ(static_cast<HRESULT>(141), control_->AttachSession(tooLong, &code));
    EXPECT_EQ(-7, code);
    // The return value is left unchecked, since the point is the limit: 255 characters pass, 256
    // do not.
    control_->AttachSession(longest, &code);
    EXPECT_NE(-7, code);  // the argument check let it through to the cache
    LONG count = -1;
    EXPECT_EQ(S_OK, control_->GetCachedSessionCount(&count));
    EXPECT_EQ(0, count);
    EXPECT_EQ(S_FALSE, control_->GetCachedSessionCount(nullptr));
    EXPECT_EQ(10, LastError());

    // A group id needs a connected session.
    Bstr group(L"Payroll");
    EXPECT_EQ(S_FALSE, control_->SetSessionGroupId(group, &code));
    EXPECT_EQ(66, code);

    BSTR guid = nullptr;
    // The call fails and still hands out an allocated empty string, which the caller has to free.
    EXPECT_EQ(S_FALSE, control_->GetSessionGUID(&guid));
    ASSERT_NE(nullptr, guid);
    EXPECT_EQ(0u, ::SysStringLen(guid));
    ::SysFreeString(guid);
    ISession* session = reinterpret_cast<ISession*>(1);
    // Without a session the property succeeds and overwrites the marker with null, so callers must
    // test the pointer and not just the result.
    EXPECT_EQ(S_OK, control_->get_Session(&session));
    EXPECT_EQ(nullptr, session);
}

TEST_F(Members, WindowMembersWithoutWindowsOrSession) {
    VARIANT_BOOL docked = VARIANT_FALSE;
    control_->IsWindowDocked(&docked);
    // A control without a window of its own counts as docked.
    EXPECT_EQ(VARIANT_TRUE, docked);
    LONG code = -1;
    // The refusal comes back as 87 in the code output, not as the 66 of a missing session.
    EXPECT_EQ(S_FALSE, control_->SetWindowSize(WindowTypeQELClientObject, 70000, 100, 0, &code));
    EXPECT_EQ(87, code);
    LONG width = -1;
    EXPECT_EQ(S_FALSE, control_->GetSessionWidth(&width));
    EXPECT_EQ(66, LastError());
    // The width is set to 0 although the call fails, unlike the string output of GetSessionString,
    // which stays as it was.
    EXPECT_EQ(0, width);
    EXPECT_EQ(S_OK, control_->GetScreenWidth(&width));
    EXPECT_EQ(::GetSystemMetrics(SM_CXSCREEN), width);
    // Without an output the engine's window is still asked for, and nothing is written.
    EXPECT_EQ(S_FALSE, control_->GetEngineWndHandle(nullptr));
    EXPECT_EQ(1000, LastError());
    // A window type that does not exist, from a page that may pass any number.
    width = -1;
    EXPECT_EQ(S_FALSE, control_->GetWindowWidth(static_cast<QELWindowType>(4), 0, &width));
    EXPECT_EQ(0, width);
}

TEST_F(Members, ScalingKeepsItsModeAndInputStateDefaultsToEnabled) {
    LONG code = -1;
    EXPECT_EQ(S_FALSE, control_->ScaleEnable(&code));
    EXPECT_EQ(66, code);
    // The mode is stored before the missing session is reported, so the setting outlives the
    // failed call.
    EXPECT_EQ(L"4", Stored(L"ScalingMode"));
    EXPECT_EQ(S_FALSE, control_->ScaleSize(800, 600, &code));
    EXPECT_EQ(66, code);

    VARIANT_BOOL enabled = VARIANT_FALSE;
    EXPECT_EQ(S_FALSE, control_->IsKeyboardInputEnabled(&enabled));
    // The call reports the missing session and yet writes true, so a caller that ignores the
    // result sees input as enabled.
    EXPECT_EQ(VARIANT_TRUE, enabled);
    EXPECT_EQ(66, LastError());

    BSTR name = reinterpret_cast<BSTR>(1);
    // An unknown enumeration gives 11 and replaces the marker with an empty string, which is then
    // a real allocation to free.
    EXPECT_EQ(S_FALSE, control_->GetEnumNameByIndex(12345, 0, &name));
    EXPECT_EQ(11, LastError());
    ASSERT_NE(nullptr, name);
    EXPECT_EQ(0u, ::SysStringLen(name));
    ::SysFreeString(name);
}

TEST_F(Members, UntrustedPageIsRefusedAndNothingIsWritten) {
    // Has to come before the calls below, which all depend on the gate already refusing.
    DistrustThePage();
    LONG code = -1;
    EXPECT_EQ(S_FALSE, control_->ScaleDisable(&code));
    EXPECT_EQ(-1, code);
    // Contrast with ScaleEnable on a page that is not distrusted, which stores its mode even
    // though it fails: here the gate stops the call before the setting is touched.
    EXPECT_EQ(L"(not stored)", Stored(L"ScalingMode"));
    // The one member that hands the refusal out.
    EXPECT_EQ(S_FALSE, control_->SetSessionSize(24, 1024, 768, 0, &code));
    EXPECT_EQ(133, code);
    EXPECT_EQ(S_FALSE, control_->AboutBox());
    EXPECT_TRUE(boxes_.empty());
    VARIANT_BOOL enabled = VARIANT_FALSE;
    EXPECT_EQ(S_FALSE, control_->IsMouseInputEnabled(&enabled));
    // With the gate open, the keyboard counterpart writes true when there is no session; the
    // preset false surviving here shows that the refusal came before any output was written.
    EXPECT_EQ(VARIANT_FALSE, enabled);
    LONG_PTR enumeration = -1;
    EXPECT_EQ(S_FALSE, control_->EnumerateServers(&enumeration));
    EXPECT_EQ(-1, enumeration);
    Bstr list(L"QELTEST");
    code = -1;
    EXPECT_EQ(S_FALSE, control_->CreateChannels(list, &code));
    EXPECT_EQ(-1, code);
    ::SetErrorInfo(0, nullptr);
    EXPECT_EQ(S_FALSE, control_->LaunchLease(list));
    EXPECT_FALSE(HasErrorObject());
}

}  // namespace
