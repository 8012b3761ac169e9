// What a container program needs before the control takes a launch file from its stream: the program's own name on
// the machine's host allow-list, and the launch text loaded as the control's stream.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>
#include <objbase.h>
#include <ocidl.h>

#include <string>
#include <string_view>

#include "activex/RegisteredControl.h"

// Puts this program on the host allow-list, or takes the list away.
inline void AllowThisHost(bool allow) {
    constexpr wchar_t kClientKey[] = L"Software\\Velmora\\QEL Client";
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kClientKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
    if (allow) {
        wchar_t path[MAX_PATH] = {};
        const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
        std::wstring list = std::wstring(path, length).substr(ProgramFolder().size());
        list.append(2, L'\0');
        ::RegSetValueExW(key, L"QCOAllowedList", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(list.data()),
                         static_cast<DWORD>(list.size() * sizeof(wchar_t)));
    } else {
        ::RegDeleteValueW(key, L"QCOAllowedList");
    }
    ::RegCloseKey(key);
}

// A stream that holds the text, read from its start; released by the caller.
inline IStream* LaunchTextStream(std::string_view text) {
    IStream* stream = nullptr;
    ::CreateStreamOnHGlobal(nullptr, TRUE, &stream);
    stream->Write(text.data(), static_cast<ULONG>(text.size()), nullptr);
    const LARGE_INTEGER start{};
    stream->Seek(start, STREAM_SEEK_SET, nullptr);
    return stream;
}

// Hands the control the text as its persisted stream, as a container that loads it does.
inline HRESULT LoadLaunchText(IUnknown* control, std::string_view text) {
    IPersistStreamInit* persist = nullptr;
    const HRESULT found = control->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(&persist));
    if (FAILED(found)) return found;
    IStream* launch = LaunchTextStream(text);
    const HRESULT loaded = persist->Load(launch);
    launch->Release();
    persist->Release();
    return loaded;
}
