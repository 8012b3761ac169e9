#include "env/device/ClientInfoHandler.h"

#include <windows.h>
#include <shlobj.h>

#include <nlohmann/json.hpp>

#include "env/device/CallsUp.h"
#include "env/device/DeviceIdGenerator.h"
#include "env/system/DebugTrace.h"
#include "env/system/FileUtil.h"

namespace VelmoraUtility {

namespace {

constexpr char kFormatVersion[] = "v3";
constexpr wchar_t kVendorFolder[] = L"\\Velmora";
constexpr wchar_t kIdentityFile[] = L"\\ClientInfo.json";
constexpr wchar_t kOldIdentityFile[] = L"\\ClientID.txt";

// The machine-wide vendor folder, or empty when Windows does not name the special folder.
std::wstring VendorFolder(bool programFiles) {
    wchar_t base[MAX_PATH] = {};
    if (!::SHGetSpecialFolderPathW(nullptr, base, programFiles ? CSIDL_PROGRAM_FILES : CSIDL_COMMON_APPDATA, FALSE) ||
        base[0] == L'\0')
        return {};
    return std::wstring(base) + kVendorFolder;
}

}  // namespace

ClientInfoHandler::ClientInfoHandler(std::shared_ptr<IFileUtil> files)
    : fileUtil(files ? std::move(files) : std::make_shared<FileUtil>()) {}

bool ClientInfoHandler::createNewClientIdIfNeeded(bool programFiles) {
    try {
        // Without the folder there is nowhere to keep the file: writing beside the drive's root would put it
        // where no other component looks.
        const std::wstring folder = VendorFolder(programFiles);
        if (folder.empty()) return false;
        fileUtil->CreateDirectory(folder);

        const std::wstring oldFile = folder + kOldIdentityFile;
        bool existed = false;
        if (fileUtil->FileExists(oldFile)) fileUtil->RunShellFileOperation(oldFile.c_str(), existed, true, false);

        const std::wstring file = folder + kIdentityFile;
        if (fileUtil->FileExists(file)) {
            std::string text;
            fileUtil->ReadFileBytes(file, text, false);
            const ClientInfo info = parseClientInfo(text);
            if (info.version == kFormatVersion && PQXHelper::IsValidGuid(info.clientId)) return true;
            fileUtil->RunShellFileOperation(file.c_str(), existed, true, false);
        }

        const std::string clientId = DeviceIdGenerator::createClientID();
        if (!PQXHelper::IsValidGuid(clientId)) return false;
        return fileUtil->WriteStringToFile(file, buildClientInfoJson(clientId), false);
    } catch (const std::exception& error) {
        ENV_TRACE_A("Failed in createNewClientIdIfNeeded: %s\n", error.what());
    } catch (...) {
    }
    return false;
}

std::string ClientInfoHandler::readClientIdFromFile() {
    std::string clientId;
    try {
        std::wstring file;
        for (bool programFiles : {true, false}) {
            const std::wstring folder = VendorFolder(programFiles);
            if (!folder.empty() && fileUtil->FileExists(folder + kIdentityFile)) {
                file = folder + kIdentityFile;
                break;
            }
        }
        if (file.empty()) return clientId;
        std::string text;
        fileUtil->ReadFileBytes(file, text, false);
        const ClientInfo info = parseClientInfo(text);
        if (PQXHelper::IsValidGuid(info.clientId)) clientId = info.clientId;
    } catch (const std::exception& error) {
        ENV_TRACE_A("Failed in readClientIdFromFile: %s\n", error.what());
    } catch (...) {
        ENV_TRACE_A("Failed in readClientIdFromFile\n");
    }
    return clientId;
}

ClientInfo ClientInfoHandler::parseClientInfo(const std::string& text) {
    ClientInfo info;
    try {
        const nlohmann::json document = nlohmann::json::parse(text, nullptr, true, false);
        if (!document.is_object()) return info;
        if (document.contains("version")) info.version = document.at("version").get<std::string>();
        if (document.contains("clientId")) info.clientId = document.at("clientId").get<std::string>();
    } catch (const std::exception& error) {
        ENV_TRACE_A("Failed to parse client info from file: %s\n", error.what());
        return ClientInfo{};
    }
    return info;
}

std::string ClientInfoHandler::buildClientInfoJson(const std::string& clientId) {
    nlohmann::json document;
    document["version"] = kFormatVersion;
    document["clientId"] = clientId;
    return document.dump();
}

}  // namespace VelmoraUtility
