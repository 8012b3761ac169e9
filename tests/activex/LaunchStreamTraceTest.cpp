// A launch file handed over as a stream holds passwords: the control's trace tells how much text arrived, never
// the text itself.
#include <gtest/gtest.h>
#include <windows.h>
#include <objbase.h>

#include <string>

#include "controls/qelclobj/activex/QELClient.h"
#include "controls/qelclobj/activex/QdqelComModule.h"
#include "runtime/Trace.h"

namespace {

constexpr char kLaunchText[] =
    "[ApplicationServers]\r\nDesk=\r\n[Desk]\r\nAddress=host.example\r\nUsername=alice\r\nPassword=hunter2\r\n";

std::string g_traced;

void Record(TraceFlag, std::uint8_t, const char*, unsigned, const char* text, void*) {
    g_traced.append(text).append("\n");
}

std::wstring ProgramName() {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    const std::wstring full(path, length);
    return full.substr(full.find_last_of(L'\\') + 1);
}

}  // namespace

TEST(LaunchStream, TheTraceCarriesSizesAndNoneOfTheText) {
    g_qdqelModule.Init({}, ::GetModuleHandleW(nullptr), &LIBID_QDQELLib);
    g_qdqelModule.InitProcess();
    ::CoInitialize(nullptr);
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Velmora\\QEL Client", 0, nullptr, 0,
                                               KEY_ALL_ACCESS, nullptr, &key, nullptr));
    std::wstring list = ProgramName();
    list.append(2, L'\0');
    ::RegSetValueExW(key, L"QCOAllowedList", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(list.data()),
                     static_cast<DWORD>(list.size() * sizeof(wchar_t)));

    IUnknown* unknown = nullptr;
    ASSERT_EQ(S_OK, CQELClient::Create(nullptr, IID_IQELClient, reinterpret_cast<void**>(&unknown)));
    IStream* stream = nullptr;
    ::CreateStreamOnHGlobal(nullptr, TRUE, &stream);
    stream->Write(kLaunchText, sizeof kLaunchText - 1, nullptr);
    IPersistStreamInit* persist = nullptr;
    unknown->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(&persist));

    Trace_SetSink(&Record, nullptr);
    EXPECT_TRUE(SUCCEEDED(persist->Load(stream)));
    Trace_SetSink(nullptr, nullptr);

    EXPECT_NE(std::string::npos, g_traced.find(std::to_string(sizeof kLaunchText - 1))) << g_traced;
    EXPECT_EQ(std::string::npos, g_traced.find("hunter2")) << g_traced;
    EXPECT_EQ(std::string::npos, g_traced.find("alice")) << g_traced;

    persist->Release();
    stream->Release();
    unknown->Release();
    ::RegDeleteValueW(key, L"QCOAllowedList");
    ::RegCloseKey(key);
    ::CoUninitialize();
    g_qdqelModule.TermProcess();
    g_qdqelModule.Term();
}
