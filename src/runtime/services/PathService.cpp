#include "runtime/services/PathService.h"

#include <windows.h>
#include <mbstring.h>

#include <cstring>
#include <string>

#include "runtime/services/ServiceRegistry.h"

namespace {

constexpr char kServiceName[] = "VLMPATH";

constexpr VlmPathApi kPathApi = {
    Path_CopyChecked,  Path_Copy,   Path_CopyInto,          Path_GetShortPath,
    Path_Append,       Path_CopyTo, Path_RemoveComponents,  Path_CountComponents,
    Path_GetComponent, Path_Join,   Path_CheckNewFileUnder,
};

const unsigned char* Bytes(const std::string& text) { return reinterpret_cast<const unsigned char*>(text.c_str()); }

// The offset of the first or last backslash that is a character of its own, or npos.
std::size_t FirstSeparator(const std::string& text) {
    const unsigned char* found = _mbschr(Bytes(text), '\\');
    return found != nullptr ? static_cast<std::size_t>(found - Bytes(text)) : std::string::npos;
}
std::size_t LastSeparator(const std::string& text) {
    const unsigned char* found = _mbsrchr(Bytes(text), '\\');
    return found != nullptr ? static_cast<std::size_t>(found - Bytes(text)) : std::string::npos;
}
bool EndsWithSeparator(const std::string& text) { return !text.empty() && LastSeparator(text) == text.size() - 1; }
void DropTrailingSeparator(std::string& text) {
    if (EndsWithSeparator(text)) text.pop_back();
}

std::string Reversed(const std::string& text) {
    std::string copy = text;
    _mbsrev(reinterpret_cast<unsigned char*>(copy.data()));
    return copy;
}

// Splits a path (one trailing backslash already removed) into its drive and root prefix and the rest.
void SplitPrefix(const std::string& path, std::string& prefix, std::string& rest) {
    prefix.clear();
    rest = path;
    const std::size_t colon = rest.find(':');
    if (colon != std::string::npos) {
        prefix = rest.substr(0, colon + 1);
        rest.erase(0, colon + 1);
    }
    if (!rest.empty() && rest[0] == '\\') {
        prefix += '\\';
        rest.erase(0, 1);
    }
}

QcoStatus CopyBounded(const char* source, char* destination, QcoStatus refusal, bool refuseNull) {
    if (source == nullptr) {
        destination[0] = '\0';
        return refuseNull ? refusal : 0;
    }
    const std::size_t length = strnlen(source, kVlmPathSize);
    if (length >= kVlmPathSize) {
        destination[0] = '\0';
        return refusal;
    }
    std::memmove(destination, source, length + 1);
    return 0;
}

void Store(const std::string& text, char* destination) {
    const std::size_t length = text.size() < kVlmPathSize ? text.size() : kVlmPathSize - 1;
    std::memcpy(destination, text.data(), length);
    destination[length] = '\0';
}

std::string Lowered(std::string text) {
    if (!text.empty()) ::CharLowerBuffA(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

bool Exists(const std::string& path) { return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

const VlmPathApi* VlmPath_GetApi() { return &kPathApi; }

QcoStatus VlmPath_Register() {
    if (const ModRegApi* registry = ModReg_KnownApi(); registry != nullptr)
        registry->Register(kServiceName, 0, const_cast<VlmPathApi*>(&kPathApi), nullptr);
    return 0;
}

QcoStatus VlmPath_Unregister() {
    if (const ModRegApi* registry = ModReg_KnownApi(); registry != nullptr) registry->Unregister(kServiceName);
    return 0;
}

QcoStatus Path_CopyChecked(char* destination, const char* source) {
    return CopyBounded(source, destination, PathCode::kCopyCheckedRefused, true);
}
QcoStatus Path_Copy(const char* source, char* destination) {
    return CopyBounded(source, destination, PathCode::kCopyRefused, false);
}
QcoStatus Path_CopyInto(char* destination, const char* source) {
    return CopyBounded(source, destination, PathCode::kCopyIntoRefused, false);
}
QcoStatus Path_CopyTo(char* destination, const char* source) {
    return CopyBounded(source, destination, PathCode::kCopyToRefused, false);
}

QcoStatus Path_GetShortPath(const char* source, std::uint32_t mode, char* destination) {
    if (mode == kPathModeCopy) {
        Store(source != nullptr ? source : "", destination);
        return 0;
    }
    const DWORD length = ::GetShortPathNameA(source, destination, kVlmPathSize);
    if (length == 0 || length > kVlmPathSize) {
        destination[0] = '\0';
        return PathCode::kShortPathFailed;
    }
    return 0;
}

QcoStatus Path_Append(char* path, const char* component) {
    if (component == nullptr || *component == '\0') return 0;
    if (*component == '\\') ++component;

    std::string joined = path;
    if (!joined.empty() && !EndsWithSeparator(joined)) joined += '\\';
    joined += component;
    if (joined.size() + 1 > kVlmPathSize) return PathCode::kTooLong;
    Store(joined, path);
    return 0;
}

QcoStatus Path_Join(char* path, const char* component) {
    if (component == nullptr || *component == '\0') return 0;
    std::size_t length = std::strlen(path);
    if (length > 0) {
        if (component[0] != '\0' && component[1] == ':') component += 2;
        if (*component == '\\') ++component;
    }
    // An empty path takes the component as it is: a backslash in front would make it a rooted path.
    if (length > 0 && !EndsWithSeparator(path)) {
        if (length + 1 >= kVlmPathSize) return PathCode::kTooLong;
        path[length++] = '\\';
        path[length] = '\0';
    }
    const std::size_t add = std::strlen(component);
    if (length + add >= kVlmPathSize) return PathCode::kTooLong;
    std::memcpy(path + length, component, add + 1);
    return 0;
}

QcoStatus Path_CountComponents(const char* path, std::uint32_t* count) {
    if (path == nullptr || *path == '\0') return 0;
    std::string copy = path;
    DropTrailingSeparator(copy);
    std::string prefix;
    std::string rest;
    SplitPrefix(copy, prefix, rest);

    std::uint32_t components = prefix.empty() ? 0 : 1;
    if (!rest.empty()) {
        ++components;
        for (std::size_t at = FirstSeparator(rest); at != std::string::npos;) {
            ++components;
            rest.erase(0, at + 1);
            at = FirstSeparator(rest);
        }
    }
    *count = components;
    return 0;
}

QcoStatus Path_GetComponent(const char* path, std::int32_t index, char* destination) {
    if (path == nullptr || *path == '\0') {
        destination[0] = '\0';
        return 0;
    }
    std::string copy = path;
    DropTrailingSeparator(copy);
    std::string prefix;
    std::string rest;
    SplitPrefix(copy, prefix, rest);

    if (index == 0) {
        if (prefix.empty()) {
            destination[0] = '\0';
            return PathCode::kNoPrefix;
        }
        Store(prefix, destination);
        return 0;
    }

    const bool fromEnd = index < 0;
    std::int64_t remaining = fromEnd ? -static_cast<std::int64_t>(index) : index;
    if (fromEnd) rest = Reversed(rest);
    std::string result;
    for (;;) {
        const std::size_t at = FirstSeparator(rest);
        if (at == std::string::npos || at == rest.size() - 1) {
            result = rest;
            break;
        }
        if (--remaining == 0) {
            result = rest.substr(0, at);
            break;
        }
        rest.erase(0, at + 1);
    }
    Store(fromEnd ? Reversed(result) : result, destination);
    return 0;
}

QcoStatus Path_RemoveComponents(char* path, std::uint32_t count) {
    if (count == 0 || path == nullptr || *path == '\0') return 0;
    std::string copy = path;
    DropTrailingSeparator(copy);
    std::string prefix;
    std::string rest;
    SplitPrefix(copy, prefix, rest);

    for (; count > 0; --count) {
        const std::size_t at = LastSeparator(rest);
        if (at != std::string::npos) {
            rest.erase(at);
        } else if (!rest.empty()) {
            rest.clear();
        } else {
            prefix.clear();
            break;
        }
    }
    Store(prefix + rest, path);
    return 0;
}

QcoStatus Path_CheckNewFileUnder(const char* filePath, const char* rootFolder) {
    if (filePath == nullptr || *filePath == '\0' || rootFolder == nullptr || *rootFolder == '\0')
        return PathCheckCode::kMissingArgument;
    if (strnlen(filePath, kVlmPathSize) >= kVlmPathSize || strnlen(rootFolder, kVlmPathSize) >= kVlmPathSize)
        return PathCheckCode::kTooLong;

    char full[kVlmPathSize];
    const DWORD length = ::GetFullPathNameA(filePath, kVlmPathSize, full, nullptr);
    if (length == 0 || length >= kVlmPathSize) return PathCheckCode::kFullPathFailed;
    if (Exists(full)) return PathCheckCode::kFileExists;

    std::string parent = full;
    DropTrailingSeparator(parent);
    const std::size_t cut = LastSeparator(parent);
    if (cut == std::string::npos) return PathCheckCode::kNoParentFolder;
    parent.erase(cut);
    if (!Exists(parent)) return PathCheckCode::kNoParentFolder;

    parent = Lowered(parent);
    std::string root = Lowered(rootFolder);
    DropTrailingSeparator(root);
    // The root must end where the parent has a separator or ends: c:\ab does not hold c:\abc.
    if (parent.compare(0, root.size(), root) != 0) return PathCheckCode::kOutsideRoot;
    if (parent.size() > root.size() && parent[root.size()] != '\\') return PathCheckCode::kOutsideRoot;
    return PathCheckCode::kUnderRoot;
}
