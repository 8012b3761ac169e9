// The client identity file: a small JSON file in a machine-wide folder of the maker that holds the client id, so
// that every component of the installed client reads the same value. No lock; two writers write the same id.
#pragma once

#include <memory>
#include <string>

namespace VelmoraUtility {

class IFileUtil;

struct ClientInfo {
    std::string version;
    std::string clientId;
};

class ClientInfoHandler {
public:
    // An empty `fileUtil` makes the handler create its own.
    explicit ClientInfoHandler(std::shared_ptr<IFileUtil> fileUtil);

    // True when a current identity file exists afterwards (found, or written anew).
    bool createNewClientIdIfNeeded(bool programFiles);
    std::string readClientIdFromFile();

    static ClientInfo parseClientInfo(const std::string& text);
    static std::string buildClientInfoJson(const std::string& clientId);

private:
    std::shared_ptr<IFileUtil> fileUtil;
};

}  // namespace VelmoraUtility
