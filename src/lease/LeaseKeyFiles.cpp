// Key files in the "Keys" folder below the caller's folder: the first file whose name holds a key name, and the
// root-of-trust key named by a signed document's key id. A file holds DPAPI-protected bytes in base64, or the key
// text itself.
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

#include "lease/LeaseMgr.h"
#include "lease/LeaseUtil.h"
#include "lease/ProtectData.h"
#include "runtime/Trace.h"

namespace lease {
namespace {

using OrderedJson = nlohmann::ordered_json;

std::string KeyFolderOf(const char* folder, std::uint32_t length) {
    std::string path(folder, length);
    path.append("\\Keys\\");
    QCO_TRACE_INFO("Ornvex: key folder %s", path.c_str());
    return path;
}

void ListMatching(const std::string& keyFolder, const std::string& pattern, std::vector<std::string>& entries) {
    QCO_TRACE_INFO("Ornvex: key file pattern %s", pattern.c_str());
    ListDirectory(keyFolder, pattern, entries);
    QCO_TRACE_INFO("Ornvex: %u key files match", static_cast<unsigned>(entries.size()));
}

// Hands out the file's key text: decoded when it is protected, else the bytes as they are.
std::uint32_t HandOut(const std::string& content, char** data, std::uint32_t* length) {
    std::uint8_t* decoded = nullptr;
    std::uint64_t decodedLength = 0;
    const std::uint32_t status = DPAPIDecode(content.c_str(), &decoded, &decodedLength);
    if (status == 0) {
        QCO_TRACE_INFO("Ornvex: key file decoded");
        *data = reinterpret_cast<char*>(decoded);
        *length = static_cast<std::uint32_t>(decodedLength);
        return kLeaseOk;
    }
    // Running out of memory says nothing of whether the file is protected: its text is handed out as no key.
    if (status == ERROR_NOT_ENOUGH_MEMORY) {
        QCO_TRACE_ERROR("Ornvex: no memory to decode the key file");
        return kLeaseNotFound;
    }
    QCO_TRACE_INFO("Ornvex: key file taken as plain text");
    auto* copy = static_cast<char*>(std::malloc(content.size() + 1));
    if (copy == nullptr) return kLeaseNoMemory;
    std::memcpy(copy, content.data(), content.size());
    copy[content.size()] = '\0';
    *data = copy;
    *length = static_cast<std::uint32_t>(content.size());
    return kLeaseOk;
}

std::uint32_t ReadFirst(const std::string& keyFolder, const std::vector<std::string>& entries, char** data,
                        std::uint32_t* length) {
    if (entries.empty()) {
        QCO_TRACE_INFO("Ornvex: no key file found");
        return kLeaseNotFound;
    }
    const std::string path = keyFolder + entries.front();
    QCO_TRACE_INFO("Ornvex: reading key file %s", path.c_str());
    std::string content;
    ReadWholeFile(path, content);
    if (content.empty()) {
        QCO_TRACE_INFO("Ornvex: the key file is empty or unreadable");
        return kLeaseNotFound;
    }
    return HandOut(content, data, length);
}

// The key's name from a key id: the last path segment of an https URL, else the whole id.
std::string NameFromKid(const std::string& kid) {
    constexpr char kScheme[] = "https://";
    if (kid.size() >= 8 && kid.compare(0, 8, kScheme) == 0) {
        std::string last = kid.substr(kid.rfind('/') + 1);
        if (!last.empty()) return last;
    }
    return kid;
}

// A key id comes from outside: one that could steer the search out of the folder or widen it names no file.
bool IsSafeName(const std::string& name) { return name.find_first_of("\\/*?<>\"") == std::string::npos; }

void ListRootOfTrust(const std::string& keyFolder, const std::string& kid, std::vector<std::string>& entries) {
    const std::string name = NameFromKid(kid);
    if (!IsSafeName(name)) {
        QCO_TRACE_WARNING("Ornvex: a key id that is no file name");
        return;
    }
    std::string pattern = "RootOfTrust*";
    pattern.append(name).append("*");
    ListMatching(keyFolder, pattern, entries);
}

}  // namespace

std::uint32_t LeaseMgr_LoadKeys(char** data, std::uint32_t* length, const char* folder, std::uint32_t folderLength,
                                const char* keyName, std::uint32_t keyNameLength) {
    if (data != nullptr) *data = nullptr;
    if (length != nullptr) *length = 0;
    if (keyName == nullptr || folder == nullptr || data == nullptr || length == nullptr) return kLeaseInvalidParameter;
    try {
        const std::string keyFolder = KeyFolderOf(folder, folderLength);
        std::vector<std::string> entries;
        std::string pattern = "*";
        pattern.append(keyName, keyNameLength).append("*");
        ListMatching(keyFolder, pattern, entries);
        return ReadFirst(keyFolder, entries, data, length);
    } catch (const std::exception& error) {
        LeaseMgr_TraceException(error);
        return kLeaseNotFound;
    }
}

std::uint32_t LeaseMgr_LoadRootOfTrustKey(char** data, std::uint32_t* length, const char* folder,
                                          std::uint32_t folderLength, const char* document,
                                          std::uint32_t documentLength) {
    if (data != nullptr) *data = nullptr;
    if (length != nullptr) *length = 0;
    if (document == nullptr || folder == nullptr || data == nullptr || length == nullptr) return kLeaseInvalidParameter;
    try {
        const std::string keyFolder = KeyFolderOf(folder, folderLength);
        const OrderedJson parsed = OrderedJson::parse(document, document + documentLength);
        std::vector<std::string> entries;
        ListRootOfTrust(keyFolder, parsed.at("signature").at("kid").get<std::string>(), entries);
        if (entries.empty())
            ListRootOfTrust(keyFolder, parsed.at("previousSignature").at("kid").get<std::string>(), entries);
        return ReadFirst(keyFolder, entries, data, length);
    } catch (const std::exception& error) {
        LeaseMgr_TraceException(error);
        return kLeaseNotFound;
    }
}

}  // namespace lease
