// Helpers of the client-environment tests: values written into the real registry (removed again at the end of
// the test) and the folders of the recording libraries.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <string>
#include <utility>
#include <vector>

#include "support/BesideProgram.h"

namespace envtest {

// Writes registry values and, at its end, deletes every key it wrote into (leaf keys only; their parents stay).
class RegistryScope {
public:
    RegistryScope() = default;
    ~RegistryScope() {
        for (auto it = keys_.rbegin(); it != keys_.rend(); ++it) {
            if (!it->value.empty()) {
                ::RegDeleteKeyValueW(it->root, it->path.c_str(), it->value.c_str());
                continue;
            }
            HKEY key = nullptr;
            if (::RegOpenKeyExW(it->root, it->path.c_str(), 0, KEY_ALL_ACCESS | it->view, &key) == ERROR_SUCCESS) {
                ::RegDeleteTreeW(key, nullptr);
                ::RegCloseKey(key);
            }
            ::RegDeleteKeyExW(it->root, it->path.c_str(), it->view, 0);
        }
    }
    RegistryScope(const RegistryScope&) = delete;
    RegistryScope& operator=(const RegistryScope&) = delete;

    void SetString(HKEY root, const std::wstring& path, const wchar_t* name, const std::wstring& value,
                   REGSAM view = KEY_WOW64_64KEY, DWORD type = REG_SZ) {
        Set(root, path, name, type, value.c_str(), static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)), view);
    }
    // A value of any bytes: a string value of odd length or without its terminator too.
    void SetBytes(HKEY root, const std::wstring& path, const wchar_t* name, DWORD type, const std::string& bytes) {
        Set(root, path, name, type, bytes.data(), static_cast<DWORD>(bytes.size()), KEY_WOW64_64KEY);
    }
    void SetDword(HKEY root, const std::wstring& path, const wchar_t* name, DWORD value,
                  REGSAM view = KEY_WOW64_64KEY) {
        Set(root, path, name, REG_DWORD, &value, sizeof(value), view);
    }
    // Makes sure the key goes at the end, also when the code under test creates it.
    void Track(HKEY root, const std::wstring& path, REGSAM view = KEY_WOW64_64KEY) {
        keys_.push_back({root, path, view, L""});
    }
    // A value in a key that others use too: only the value goes at the end.
    void SetSharedDword(HKEY root, const std::wstring& path, const wchar_t* name, DWORD value) {
        ::RegSetKeyValueW(root, path.c_str(), name, REG_DWORD, &value, sizeof(value));
        keys_.push_back({root, path, KEY_WOW64_64KEY, name});
    }
    void SetSharedString(HKEY root, const std::wstring& path, const wchar_t* name, const std::wstring& value) {
        ::RegSetKeyValueW(root, path.c_str(), name, REG_SZ, value.c_str(),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
        keys_.push_back({root, path, KEY_WOW64_64KEY, name});
    }

private:
    struct Key {
        HKEY root;
        std::wstring path;
        REGSAM view;
        std::wstring value;  // empty: the whole key
    };

    void Set(HKEY root, const std::wstring& path, const wchar_t* name, DWORD type, const void* data, DWORD size,
             REGSAM view) {
        HKEY key = nullptr;
        if (::RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr, &key, nullptr) !=
            ERROR_SUCCESS)
            return;
        ::RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size);
        ::RegCloseKey(key);
        Track(root, path, view);
    }

    std::vector<Key> keys_;
};

// A folder of the recording libraries, e.g. Fixture(L"orsk\\full"), without a trailing backslash.
inline std::wstring Fixture(const std::wstring& folder) { return ProgramFolder() + L"envfixtures\\" + folder; }

inline std::string Narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) out += static_cast<char>(c);
    return out;
}

// A new empty folder under the temporary folder, removed with everything in it at the end.
class TempFolder {
public:
    explicit TempFolder(const wchar_t* name) {
        wchar_t temp[MAX_PATH] = {};
        ::GetTempPathW(MAX_PATH, temp);
        path_ = std::wstring(temp) + L"qdqel-env-" + name + L"-" + std::to_wstring(::GetCurrentProcessId());
        Remove();
        ::CreateDirectoryW(path_.c_str(), nullptr);
    }
    ~TempFolder() { Remove(); }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::wstring& Path() const { return path_; }

private:
    void Remove() {
        std::wstring from = path_ + L'\0';
        SHFILEOPSTRUCTW operation{};
        operation.wFunc = FO_DELETE;
        operation.pFrom = from.c_str();
        operation.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;
        ::SHFileOperationW(&operation);
    }

    std::wstring path_;
};

}  // namespace envtest
