#include "com/Registrar.h"

#include <cwctype>
#include <memory>
#include <optional>

#include "runtime/Owners.h"

namespace com {
namespace {

enum class KeyMode { kPlain, kForceRemove, kNoRemove };

struct Value {
    std::wstring name;  // empty for the default value
    DWORD type = REG_SZ;
    std::vector<BYTE> data;
};

struct Key {
    std::wstring name;
    KeyMode mode = KeyMode::kPlain;
    std::vector<Value> values;
    std::vector<Key> children;
};

class Parser {
public:
    Parser(const std::wstring& text, const std::vector<std::pair<std::wstring, std::wstring>>& replacements)
        : text_(text), replacements_(replacements) {}

    // The roots of the script with their keys; nothing when the script is malformed.
    std::optional<std::vector<std::pair<HKEY, Key>>> Parse() {
        std::vector<std::pair<HKEY, Key>> roots;
        while (true) {
            const std::optional<std::wstring> word = Token();
            if (!word) return std::nullopt;
            if (word->empty()) return roots;
            const HKEY root = RootKey(*word);
            if (root == nullptr) return std::nullopt;
            Key key;
            if (!ExpectToken(L"{") || !ParseBody(key)) return std::nullopt;
            roots.emplace_back(root, std::move(key));
        }
    }

private:
    static HKEY RootKey(const std::wstring& word) {
        static const std::pair<const wchar_t*, HKEY> roots[] = {
            {L"HKCR", HKEY_CLASSES_ROOT},  {L"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
            {L"HKCU", HKEY_CURRENT_USER},  {L"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
            {L"HKLM", HKEY_LOCAL_MACHINE}, {L"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
            {L"HKU", HKEY_USERS},          {L"HKEY_USERS", HKEY_USERS},
        };
        for (const auto& [name, key] : roots)
            if (_wcsicmp(name, word.c_str()) == 0) return key;
        return nullptr;
    }

    // Reads the keys and named values up to the closing brace.
    bool ParseBody(Key& key) {
        while (true) {
            std::optional<std::wstring> word = Token();
            if (!word || word->empty()) return false;
            if (*word == L"}") return true;
            if (_wcsicmp(word->c_str(), L"val") == 0) {
                Value value;
                const std::optional<std::wstring> name = Token();
                if (!name || name->empty() || !ExpectToken(L"=") || !ParseValue(value)) return false;
                value.name = *name;
                key.values.push_back(std::move(value));
                continue;
            }
            Key child;
            if (_wcsicmp(word->c_str(), L"ForceRemove") == 0 || _wcsicmp(word->c_str(), L"NoRemove") == 0) {
                child.mode = _wcsicmp(word->c_str(), L"NoRemove") == 0 ? KeyMode::kNoRemove : KeyMode::kForceRemove;
                word = Token();
                if (!word || word->empty()) return false;
            }
            child.name = *word;
            const size_t mark = position_;
            std::optional<std::wstring> next = Token();
            if (next && *next == L"=") {
                Value value;
                if (!ParseValue(value)) return false;
                child.values.push_back(std::move(value));
                const size_t afterValue = position_;
                next = Token();
                if (!next || *next != L"{") position_ = afterValue;
            } else if (!next || *next != L"{") {
                position_ = mark;
            }
            if (next && *next == L"{" && !ParseBody(child)) return false;
            key.children.push_back(std::move(child));
        }
    }

    bool ParseValue(Value& value) {
        const std::optional<std::wstring> type = Token();
        const std::optional<std::wstring> data = Token();
        if (!type || !data) return false;
        if (_wcsicmp(type->c_str(), L"s") == 0) {
            value.type = REG_SZ;
            const auto* bytes = reinterpret_cast<const BYTE*>(data->c_str());
            value.data.assign(bytes, bytes + (data->size() + 1) * sizeof(wchar_t));
            return true;
        }
        if (_wcsicmp(type->c_str(), L"d") == 0) {
            wchar_t* end = nullptr;
            const unsigned long number = std::wcstoul(data->c_str(), &end, 0);
            if (data->empty() || end == nullptr || *end != L'\0') return false;
            const DWORD dword = static_cast<DWORD>(number);
            value.type = REG_DWORD;
            value.data.assign(reinterpret_cast<const BYTE*>(&dword), reinterpret_cast<const BYTE*>(&dword) + 4);
            return true;
        }
        if (_wcsicmp(type->c_str(), L"b") == 0) {
            if (data->size() % 2 != 0) return false;
            value.type = REG_BINARY;
            for (size_t i = 0; i < data->size(); i += 2) {
                wchar_t* end = nullptr;
                const std::wstring pair = data->substr(i, 2);
                const unsigned long byte = std::wcstoul(pair.c_str(), &end, 16);
                if (end == nullptr || *end != L'\0' || !std::iswxdigit(pair[0])) return false;
                value.data.push_back(static_cast<BYTE>(byte));
            }
            return true;
        }
        return false;
    }

    bool ExpectToken(const wchar_t* expected) {
        const std::optional<std::wstring> word = Token();
        return word && *word == expected;
    }

    // The next word, quoted text, brace or '='; empty at the end; nothing on a malformed quote or replacement.
    std::optional<std::wstring> Token() {
        while (position_ < text_.size() && std::iswspace(text_[position_])) ++position_;
        if (position_ >= text_.size()) return std::wstring();
        const wchar_t first = text_[position_];
        std::wstring word;
        if (first == L'\'') {
            ++position_;
            while (true) {
                if (position_ >= text_.size()) return std::nullopt;
                const wchar_t c = text_[position_++];
                if (c == L'\'') {
                    if (position_ < text_.size() && text_[position_] == L'\'') {
                        word += L'\'';
                        ++position_;
                        continue;
                    }
                    return word;
                }
                if (c == L'%' && !AppendReplacement(word)) return std::nullopt;
                if (c != L'%') word += c;
            }
        }
        while (position_ < text_.size()) {
            const wchar_t c = text_[position_];
            if (std::iswspace(c) || c == L'\'') break;
            ++position_;
            if (c == L'%') {
                if (!AppendReplacement(word)) return std::nullopt;
            } else {
                word += c;
            }
        }
        return word;
    }

    // After a '%': "%%" is one '%', "%NAME%" its replacement; an unknown name is an error.
    bool AppendReplacement(std::wstring& word) {
        const size_t end = text_.find(L'%', position_);
        if (end == std::wstring::npos) return false;
        const std::wstring name = text_.substr(position_, end - position_);
        position_ = end + 1;
        if (name.empty()) {
            word += L'%';
            return true;
        }
        for (const auto& [key, value] : replacements_) {
            if (_wcsicmp(key.c_str(), name.c_str()) == 0) {
                word += value;
                return true;
            }
        }
        return false;
    }

    const std::wstring& text_;
    const std::vector<std::pair<std::wstring, std::wstring>>& replacements_;
    size_t position_ = 0;
};

HRESULT FromStatus(LSTATUS status) { return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status); }

HRESULT WriteKey(HKEY parent, const Key& key) {
    if (key.mode == KeyMode::kForceRemove) {
        const LSTATUS deleted = ::RegDeleteTreeW(parent, key.name.c_str());
        if (deleted != ERROR_SUCCESS && deleted != ERROR_FILE_NOT_FOUND) return FromStatus(deleted);
    }
    UniqueKey opened;
    const LSTATUS created = ::RegCreateKeyExW(parent, key.name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                              KEY_READ | KEY_WRITE, nullptr, opened.Put(), nullptr);
    if (created != ERROR_SUCCESS) return FromStatus(created);
    for (const Value& value : key.values) {
        const LSTATUS set = ::RegSetValueExW(opened.Get(), value.name.empty() ? nullptr : value.name.c_str(), 0,
                                             value.type, value.data.data(), static_cast<DWORD>(value.data.size()));
        if (set != ERROR_SUCCESS) return FromStatus(set);
    }
    for (const Key& child : key.children) {
        const HRESULT result = WriteKey(opened.Get(), child);
        if (FAILED(result)) return result;
    }
    return S_OK;
}

bool HasSubkeys(HKEY key) {
    DWORD subkeys = 0;
    return ::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr) == ERROR_SUCCESS &&
           subkeys != 0;
}

// Keys that are already gone are not an error: unregistering twice succeeds.
HRESULT RemoveKey(HKEY parent, const Key& key) {
    if (key.mode == KeyMode::kForceRemove) {
        const LSTATUS deleted = ::RegDeleteTreeW(parent, key.name.c_str());
        return deleted == ERROR_FILE_NOT_FOUND ? S_OK : FromStatus(deleted);
    }
    UniqueKey opened;
    const LSTATUS status = ::RegOpenKeyExW(parent, key.name.c_str(), 0, KEY_READ | KEY_WRITE, opened.Put());
    if (status == ERROR_FILE_NOT_FOUND) return S_OK;
    if (status != ERROR_SUCCESS) return FromStatus(status);
    for (const Key& child : key.children) {
        const HRESULT result = RemoveKey(opened.Get(), child);
        if (FAILED(result)) return result;
    }
    if (key.mode == KeyMode::kNoRemove) return S_OK;
    for (const Value& value : key.values)
        if (!value.name.empty()) ::RegDeleteValueW(opened.Get(), value.name.c_str());
    if (HasSubkeys(opened.Get())) return S_OK;
    opened.Reset();
    const LSTATUS deleted = ::RegDeleteKeyW(parent, key.name.c_str());
    return deleted == ERROR_FILE_NOT_FOUND ? S_OK : FromStatus(deleted);
}

}  // namespace

void Registrar::AddReplacement(std::wstring name, std::wstring value) {
    replacements_.emplace_back(std::move(name), std::move(value));
}

HRESULT Registrar::Register(const std::wstring& script) {
    const auto roots = Parser(script, replacements_).Parse();
    if (!roots) return DISP_E_EXCEPTION;
    for (const auto& [root, body] : *roots) {
        for (const Key& key : body.children) {
            const HRESULT result = WriteKey(root, key);
            if (FAILED(result)) return result;
        }
    }
    return S_OK;
}

HRESULT Registrar::Unregister(const std::wstring& script) {
    const auto roots = Parser(script, replacements_).Parse();
    if (!roots) return DISP_E_EXCEPTION;
    for (const auto& [root, body] : *roots) {
        for (const Key& key : body.children) {
            const HRESULT result = RemoveKey(root, key);
            if (FAILED(result)) return result;
        }
    }
    return S_OK;
}

HRESULT Registrar::RunResource(HINSTANCE module, int resource, bool registering) {
    const HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(resource), L"REGISTRY");
    if (found == nullptr) return HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND);
    const HGLOBAL loaded = ::LoadResource(module, found);
    DWORD size = ::SizeofResource(module, found);
    const auto* bytes = static_cast<const char*>(::LockResource(loaded));
    if (bytes == nullptr || size == 0) return HRESULT_FROM_WIN32(ERROR_RESOURCE_DATA_NOT_FOUND);
    // Resource compilers may end the text with a terminator of their own.
    while (size > 0 && bytes[size - 1] == '\0') --size;
    const int length = ::MultiByteToWideChar(CP_ACP, 0, bytes, static_cast<int>(size), nullptr, 0);
    std::wstring script(static_cast<size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, bytes, static_cast<int>(size), script.data(), length);
    return registering ? Register(script) : Unregister(script);
}

}  // namespace com
