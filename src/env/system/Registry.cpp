/*
 * Reads and writes single registry values, giving up with false at the first step that fails. The
 * readers put the default into `out` before touching the registry, so a false result still leaves
 * a usable value there. GetBool builds on GetDword, and GetString passes its raw text through
 * TrimWhitespace.
 */
#include "env/system/Registry.h"

#include <vector>

#include "env/system/TextConversions.h"
#include "runtime/Owners.h"

namespace {

// A failed open resets the key, so callers test just the returned UniqueKey and need no error
// code.
UniqueKey OpenForRead(HKEY root, const std::wstring& subKey) {
    UniqueKey key;
    if (::RegOpenKeyExW(root, subKey.c_str(), 0, KEY_READ, key.Put()) != ERROR_SUCCESS) key.Reset();
    return key;
}

}  // namespace

bool Registry::GetString(HKEY root, const std::wstring& subKey, const std::wstring& valueName, std::wstring& out,
                         const std::wstring& defaultValue) {
    out = defaultValue;
    const UniqueKey key = OpenForRead(root, subKey);
    if (!key) return false;
    DWORD size = 0;
    if (::RegQueryValueExW(key.Get(), valueName.c_str(), nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS)
        return false;
    // A value's size is in bytes and need not be even or hold a terminator: one unit per byte, and a NUL set after
    // whatever the second read returns (a last half character keeps its low byte).
    std::vector<wchar_t> data(static_cast<std::size_t>(size) + 1, L'\0');
    if (::RegQueryValueExW(key.Get(), valueName.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(data.data()),
                           &size) != ERROR_SUCCESS)
        return false;
    // For 7 bytes the index is 4: units 0 to 3 stay, the last with its low byte alone. For 0 bytes
    // it is 0 and the text is empty.
    data[(static_cast<std::size_t>(size) + 1) / sizeof(wchar_t)] = L'\0';
    out = TrimWhitespace(data.data());
    return true;
}

bool Registry::GetDword(HKEY root, const std::wstring& subKey, const std::wstring& valueName, DWORD& out,
                        DWORD defaultValue) {
    out = defaultValue;
    const UniqueKey key = OpenForRead(root, subKey);
    if (!key) return false;
    DWORD value = 0;
    // A stored value longer than four bytes fails with ERROR_MORE_DATA and `out` keeps the
    // default.
    DWORD size = sizeof(value);
    if (::RegQueryValueExW(key.Get(), valueName.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) !=
        ERROR_SUCCESS)
        return false;
    out = value;
    return true;
}

bool Registry::GetBool(HKEY root, const std::wstring& subKey, const std::wstring& valueName, bool& out,
                       bool defaultValue) {
    out = defaultValue;
    DWORD value = 0;
    if (!GetDword(root, subKey, valueName, value, defaultValue ? 1 : 0)) return false;
    out = value != 0;
    return true;
}

bool Registry::SetValue(HKEY root, const std::wstring& subKey, const std::wstring& valueName,
                        const std::wstring& text) {
    UniqueKey key;
    // Creates the subkey when it is missing, otherwise opens it.
    if (::RegCreateKeyExW(root, subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, key.Put(),
                          nullptr) != ERROR_SUCCESS)
        return false;
    // The length is in bytes and includes the terminator: "abc" is stored as (3 + 1) * 2 = 8
    // bytes.
    return ::RegSetValueExW(key.Get(), valueName.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                            static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}
