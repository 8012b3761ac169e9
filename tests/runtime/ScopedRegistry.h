// Registry values that a test sets for its own duration and takes away again, leaving the key as it found it.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

class ScopedRegistryValue {
public:
    ScopedRegistryValue(HKEY root, std::wstring key, std::wstring name)
        : root_(root), key_(std::move(key)), name_(std::move(name)) {}
    ~ScopedRegistryValue() {
        if (set_) ::RegDeleteKeyValueW(root_, key_.c_str(), name_.c_str());
    }
    ScopedRegistryValue(const ScopedRegistryValue&) = delete;
    ScopedRegistryValue& operator=(const ScopedRegistryValue&) = delete;

    bool SetText(const std::wstring& text) {
        return Set(REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    }
    bool SetNumber(DWORD value) { return Set(REG_DWORD, &value, sizeof(value)); }
    bool SetData(DWORD type, const std::vector<BYTE>& data) {
        return Set(type, data.data(), static_cast<DWORD>(data.size()));
    }

private:
    bool Set(DWORD type, const void* data, DWORD bytes) {
        set_ = ::RegSetKeyValueW(root_, key_.c_str(), name_.c_str(), type, data, bytes) == ERROR_SUCCESS;
        return set_;
    }

    HKEY root_;
    std::wstring key_;
    std::wstring name_;
    bool set_ = false;
};

// A folder of its own under the temporary folder, removed with its files at the end.
class ScopedFolder {
public:
    explicit ScopedFolder(const std::wstring& name) {
        wchar_t temp[MAX_PATH];
        ::GetTempPathW(MAX_PATH, temp);
        // Process ids come back between runs, and a folder whose DLL was still loaded at the end may be left
        // behind: a fresh folder is made with the clock in its name.
        for (unsigned attempt = 0;; ++attempt) {
            LARGE_INTEGER now;
            ::QueryPerformanceCounter(&now);
            path_ = std::wstring(temp) + name + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                    std::to_wstring(now.QuadPart);
            if (::CreateDirectoryW(path_.c_str(), nullptr) || attempt == 100) break;
        }
    }
    ~ScopedFolder() { Remove(path_); }
    ScopedFolder(const ScopedFolder&) = delete;
    ScopedFolder& operator=(const ScopedFolder&) = delete;

    const std::wstring& Path() const { return path_; }

private:
    static void Remove(const std::wstring& folder) {
        WIN32_FIND_DATAW found;
        const HANDLE find = ::FindFirstFileW((folder + L"\\*").c_str(), &found);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = found.cFileName;
                if (name == L"." || name == L"..") continue;
                const std::wstring path = folder + L"\\" + name;
                if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                    Remove(path);
                } else {
                    ::DeleteFileW(path.c_str());
                }
            } while (::FindNextFileW(find, &found));
            ::FindClose(find);
        }
        ::RemoveDirectoryW(folder.c_str());
    }

    std::wstring path_;
};

inline std::string Narrow(const std::wstring& text) {
    const int size = ::WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string result(size, '\0');
    ::WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, result.data(), size, nullptr, nullptr);
    result.resize(size - 1);
    return result;
}
