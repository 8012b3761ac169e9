// The exported functions of the configuration library over Configuration. No exception leaves them.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imports/setkeep.h"
#include "qelfile/SecretKeys.h"
#include "qelfile/SecretText.h"
#include "runtime/Owners.h"
#include "setkeep/Configuration.h"

struct ConfigurationManager {
    setkeep::Configuration configuration;
};

namespace {

using setkeep::Narrow;
using setkeep::Widen;

// A text that may be a secret, wiped when it goes.
class WipedWide {
public:
    explicit WipedWide(std::wstring text) : text_(std::move(text)) {}
    ~WipedWide() { qelfile::WipeText(text_); }
    WipedWide(const WipedWide&) = delete;
    WipedWide& operator=(const WipedWide&) = delete;
    std::wstring_view View() const { return text_; }

private:
    std::wstring text_;
};

template <typename Body>
auto Guarded(Body body, decltype(body()) failure) -> decltype(body()) {
    try {
        return body();
    } catch (...) {
        return failure;
    }
}

std::uint32_t CopyWide(std::wstring_view text, wchar_t* buffer, std::uint32_t size) {
    const std::size_t count = text.size() < size ? text.size() : size - 1;
    std::wmemcpy(buffer, text.data(), count);
    buffer[count] = L'\0';
    return static_cast<std::uint32_t>(count);
}

// Cuts at a whole character of the ANSI code page.
std::uint32_t CopyNarrow(std::string_view text, char* buffer, std::uint32_t size) {
    std::size_t count = 0;
    while (count < text.size()) {
        const std::size_t width = ::IsDBCSLeadByte(static_cast<BYTE>(text[count])) ? 2 : 1;
        if (count + width > size - 1 || count + width > text.size()) break;
        count += width;
    }
    std::memcpy(buffer, text.data(), count);
    buffer[count] = '\0';
    return static_cast<std::uint32_t>(count);
}

std::optional<std::wstring> Lookup(ConfigurationHandle manager, const char* section, const char* key) {
    std::uint32_t source = 0;
    return manager->configuration.Lookup(section, key, source);
}

// The text readers' form: bad arguments and failures read as kSetKeepReadFailed; `copy` gets the stored value,
// wiped after it is copied out, or null when the key has none.
template <typename Copy>
std::uint32_t ReadString(ConfigurationHandle manager, const char* section, const char* key, const void* buffer,
                         std::uint32_t size, Copy&& copy) {
    if (manager == nullptr || section == nullptr || key == nullptr || buffer == nullptr || size == 0) {
        return kSetKeepReadFailed;
    }
    return Guarded(
        [&] {
            std::optional<std::wstring> value = Lookup(manager, section, key);
            if (!value) return copy(nullptr);
            const WipedWide wide(std::move(*value));
            return copy(&wide);
        },
        kSetKeepReadFailed);
}

std::optional<std::int64_t> ParseInteger(std::wstring_view text) {
    while (!text.empty() && (text.front() == L' ' || text.front() == L'\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == L' ' || text.back() == L'\t')) text.remove_suffix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == L'-' || text.front() == L'+')) {
        negative = text.front() == L'-';
        text.remove_prefix(1);
    }
    unsigned base = 10;
    if (text.size() > 2 && text[0] == L'0' && (text[1] == L'x' || text[1] == L'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    for (const wchar_t c : text) {
        unsigned digit = 0;
        if (c >= L'0' && c <= L'9') {
            digit = c - L'0';
        } else if (base == 16 && c >= L'a' && c <= L'f') {
            digit = c - L'a' + 10;
        } else if (base == 16 && c >= L'A' && c <= L'F') {
            digit = c - L'A' + 10;
        } else {
            return std::nullopt;
        }
        value = value * base + digit;
        if (value > 0xFFFFFFFFLL) return std::nullopt;
    }
    return negative ? -value : value;
}

std::optional<bool> ParseBool(std::wstring_view text) {
    for (const std::wstring_view yes : {L"On", L"True", L"Yes", L"1"}) {
        if (qelfile::EqualsIgnoringCase(text, yes)) return true;
    }
    for (const std::wstring_view no : {L"Off", L"False", L"No", L"0"}) {
        if (qelfile::EqualsIgnoringCase(text, no)) return false;
    }
    return std::nullopt;
}

struct OutBlockHeader {
    std::size_t bytes;
    std::size_t reserved;  // keeps the data 16-byte aligned
};

}  // namespace

SETKEEP_API std::uint32_t ConfigurationManager_new(ConfigurationHandle* manager, QelFileHandle launchFile) {
    if (manager == nullptr) return SetKeepCode::kBadArgument;
    *manager = nullptr;
    return Guarded(
        [&]() -> std::uint32_t {
            auto made = std::make_unique<ConfigurationManager>();
            const std::uint32_t status = made->configuration.CopyLaunchFile(launchFile);
            if (status != SetKeepCode::kOk) return status;
            *manager = made.release();
            return SetKeepCode::kOk;
        },
        SetKeepCode::kNoMemory);
}

SETKEEP_API void ConfigurationManager_destroy(ConfigurationHandle* manager) {
    if (manager == nullptr) return;
    delete *manager;
    *manager = nullptr;
}

SETKEEP_API std::uint32_t ConfigurationManager_SetConfigurationDirectory(const char* configurationFolder,
                                                                         const wchar_t* iniFolder) {
    return Guarded(
        [&] {
            setkeep::SetFolders(configurationFolder, iniFolder);
            return SetKeepCode::kOk;
        },
        SetKeepCode::kNoMemory);
}

SETKEEP_API std::uint32_t ConfigurationManager_GetString(ConfigurationHandle manager, const char* section,
                                                         const char* key, const char* defaultValue, char* buffer,
                                                         std::uint32_t size) {
    return ReadString(manager, section, key, buffer, size, [&](const WipedWide* wide) {
        if (wide == nullptr) return CopyNarrow(defaultValue != nullptr ? defaultValue : "", buffer, size);
        WipedString narrow(Narrow(wide->View()));
        return CopyNarrow(narrow.Get(), buffer, size);
    });
}

SETKEEP_API std::uint32_t ConfigurationManager_GetStringW(ConfigurationHandle manager, const char* section,
                                                          const char* key, const wchar_t* defaultValue, wchar_t* buffer,
                                                          std::uint32_t size) {
    return ReadString(manager, section, key, buffer, size, [&](const WipedWide* wide) {
        if (wide == nullptr) return CopyWide(defaultValue != nullptr ? defaultValue : L"", buffer, size);
        return CopyWide(wide->View(), buffer, size);
    });
}

SETKEEP_API std::int32_t ConfigurationManager_GetInt(ConfigurationHandle manager, const char* section, const char* key,
                                                     std::int32_t defaultValue) {
    if (manager == nullptr || section == nullptr || key == nullptr) return -1;
    return Guarded(
        [&] {
            const std::optional<std::wstring> value = Lookup(manager, section, key);
            const std::optional<std::int64_t> number = value ? ParseInteger(*value) : std::nullopt;
            return number ? static_cast<std::int32_t>(*number) : defaultValue;
        },
        defaultValue);
}

SETKEEP_API std::int32_t ConfigurationManager_GetBool(ConfigurationHandle manager, const char* section, const char* key,
                                                      std::int32_t defaultValue) {
    if (manager == nullptr || section == nullptr || key == nullptr) return -1;
    return Guarded(
        [&] {
            const std::optional<std::wstring> value = Lookup(manager, section, key);
            const std::optional<bool> flag = value ? ParseBool(*value) : std::nullopt;
            return flag ? static_cast<std::int32_t>(*flag) : defaultValue;
        },
        defaultValue);
}

SETKEEP_API std::uint32_t ConfigurationManager_SetString(ConfigurationHandle manager, const char* section,
                                                         const char* key, const char* value) {
    if (manager == nullptr || section == nullptr || key == nullptr || value == nullptr) {
        return SetKeepCode::kBadArgument;
    }
    return Guarded(
        [&] {
            const WipedWide wide(Widen(value));
            return manager->configuration.Set(section, key, wide.View());
        },
        SetKeepCode::kNoMemory);
}

SETKEEP_API std::uint32_t ConfigurationManager_SetStringW(ConfigurationHandle manager, const char* section,
                                                          const char* key, const wchar_t* value) {
    if (manager == nullptr || section == nullptr || key == nullptr || value == nullptr) {
        return SetKeepCode::kBadArgument;
    }
    return Guarded([&] { return manager->configuration.Set(section, key, value); }, SetKeepCode::kNoMemory);
}

SETKEEP_API std::uint32_t ConfigurationManager_SetTrustEvidence(ConfigurationHandle manager, const wchar_t* name,
                                                                const char* value) {
    if (manager == nullptr || name == nullptr || value == nullptr) return SetKeepCode::kBadArgument;
    return Guarded(
        [&] {
            manager->configuration.SetEvidence(name, value);
            return SetKeepCode::kOk;
        },
        SetKeepCode::kNoMemory);
}

SETKEEP_API std::uint32_t ConfigurationManager_AuthoriseConnection(ConfigurationHandle manager,
                                                                   const ConfigurationConnection* connection) {
    if (manager == nullptr || connection == nullptr || connection->size != sizeof(ConfigurationConnection) ||
        connection->address == nullptr) {
        return SetKeepCode::kBadArgument;
    }
    return manager->configuration.HasLauncher() ? SetKeepCode::kOk : SetKeepCode::kNotAuthorised;
}

SETKEEP_API std::uint32_t ConfigurationManager_Serialize(ConfigurationHandle manager, void** data, std::size_t* size) {
    if (manager == nullptr || data == nullptr || size == nullptr) return SetKeepCode::kBadArgument;
    *data = nullptr;
    *size = 0;
    return Guarded(
        [&] {
            std::vector<std::uint8_t> form;
            const std::uint32_t status = manager->configuration.Serialize(form);
            if (status != SetKeepCode::kOk) return status;
            auto* header = static_cast<OutBlockHeader*>(std::malloc(sizeof(OutBlockHeader) + form.size()));
            if (header == nullptr) return SetKeepCode::kNoMemory;
            header->bytes = form.size();
            header->reserved = 0;
            std::memcpy(header + 1, form.data(), form.size());
            WipeMemory(form.data(), form.size());
            *data = header + 1;
            *size = form.size();
            return SetKeepCode::kOk;
        },
        SetKeepCode::kNoMemory);
}

SETKEEP_API std::uint32_t ConfigurationManager_FreeSerializeData(void* data, std::size_t /*size*/) {
    if (data == nullptr) return SetKeepCode::kBadArgument;
    OutBlockHeader* header = static_cast<OutBlockHeader*>(data) - 1;
    WipeMemory(data, header->bytes);
    std::free(header);
    return SetKeepCode::kOk;
}

SETKEEP_API std::uint32_t ConfigurationManager_Deserialize(ConfigurationHandle* manager, const void* data,
                                                           std::uint32_t size) {
    if (manager == nullptr || data == nullptr) return SetKeepCode::kBadArgument;
    ConfigurationManager_destroy(manager);
    return Guarded(
        [&]() -> std::uint32_t {
            auto made = std::make_unique<ConfigurationManager>();
            const std::uint32_t status = made->configuration.Deserialize(data, size);
            if (status != SetKeepCode::kOk) return status;
            *manager = made.release();
            return SetKeepCode::kOk;
        },
        SetKeepCode::kNoMemory);
}

SETKEEP_API std::uint32_t ConfigurationManager_ServerSectionNameW(ConfigurationHandle manager, wchar_t* buffer,
                                                                  std::uint32_t size) {
    if (manager == nullptr || buffer == nullptr || size == 0) return kSetKeepReadFailed;
    return Guarded([&] { return CopyWide(manager->configuration.ServerSection(), buffer, size); }, kSetKeepReadFailed);
}

SETKEEP_API std::uint32_t ConfigurationManager_ServerSectionName(ConfigurationHandle manager, char* buffer,
                                                                 std::uint32_t size) {
    if (manager == nullptr || buffer == nullptr || size == 0) return kSetKeepReadFailed;
    return Guarded([&] { return CopyNarrow(Narrow(manager->configuration.ServerSection()), buffer, size); },
                   kSetKeepReadFailed);
}

SETKEEP_API std::uint32_t ConfigurationManager_GetPrecedenceAndQelSetting(ConfigurationHandle manager,
                                                                          const char* section, const char* key,
                                                                          std::uint32_t* precedence,
                                                                          ConfigurationQelSetting* setting) {
    if (manager == nullptr || section == nullptr || key == nullptr) return 0;
    return Guarded(
        [&]() -> std::uint32_t {
            std::uint32_t source = SetKeepSource::kDefault;
            if (std::optional<std::wstring> answer = manager->configuration.Lookup(section, key, source)) {
                qelfile::WipeText(*answer);
            }
            if (precedence != nullptr) *precedence = source;
            std::optional<std::wstring> own = manager->configuration.LaunchFileValue(section, key);
            if (setting != nullptr && setting->buffer != nullptr && setting->size != 0) {
                setting->length =
                    CopyWide(own ? std::wstring_view(*own) : std::wstring_view(), setting->buffer, setting->size);
            }
            if (!own) return 0;
            qelfile::WipeText(*own);
            return 1;
        },
        0u);
}
