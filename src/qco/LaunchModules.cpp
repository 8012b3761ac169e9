// The process-wide handles of the launch environment: the control's own module and its resource module, the
// strings loaded from it and the engine folder. Kept apart from the instance defaults so that the runtime, which
// asks for the engine folder, links only this.
#include <windows.h>

#include <cstring>
#include <string>

#include "qco/LaunchEnvironment.h"

namespace {

HMODULE g_controlModule = nullptr;
HMODULE g_resourceModule = nullptr;

bool CopyWhole(const std::string& text, char* buffer, std::uint32_t size) {
    if (buffer == nullptr || text.size() + 1 > size) return false;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

}  // namespace

void LaunchEnv_SetModules(HMODULE control, HMODULE resource) {
    g_controlModule = control;
    g_resourceModule = resource;
}

QcoStatus GetControlModuleHandle(HMODULE* module) {
    if (module == nullptr) return QcoCode::kBadArgument;
    *module = g_controlModule;
    return QcoCode::kOk;
}

QcoStatus GetControlModulePath(char* buffer, std::uint32_t size) {
    if (g_controlModule == nullptr || buffer == nullptr || size == 0) return QcoCode::kBadArgument;
    const DWORD length = ::GetModuleFileNameA(g_controlModule, buffer, size);
    if (length == 0 || length >= size) return QcoCode::kBadArgument;
    return QcoCode::kOk;
}

QcoStatus LoadResourceString(std::uint32_t id, char* buffer, std::uint32_t size) {
    if (g_resourceModule == nullptr || buffer == nullptr || size == 0 || size > 0x7FFFFFFF)
        return QcoCode::kStringMissing;
    buffer[0] = 0;
    if (::LoadStringA(g_resourceModule, id, buffer, static_cast<int>(size)) <= 0) return QcoCode::kStringMissing;
    return QcoCode::kOk;
}

QcoStatus FindEngineFolder(char* buffer, std::uint32_t size) {
    if (buffer == nullptr || size == 0) return QcoCode::kBadArgument;
    buffer[0] = 0;
    char programId[260] = {};
    LONG programIdSize = sizeof programId;
    std::string command;
    if (::RegQueryValueA(HKEY_CLASSES_ROOT, ".qel", programId, &programIdSize) == ERROR_SUCCESS && programId[0] != 0) {
        std::string key = std::string(programId) + "\\shell\\open\\command";
        if (key.size() > 259) key.resize(259);
        std::string open(size, '\0');
        LONG openSize = static_cast<LONG>(size);
        if (::RegQueryValueA(HKEY_CLASSES_ROOT, key.c_str(), open.data(), &openSize) == ERROR_SUCCESS && open[0] != 0)
            command = open.c_str();
    }
    if (command.empty()) {
        // No association: the engine sits beside the control.
        if (GetControlModulePath(buffer, size) != QcoCode::kOk) return QcoCode::kBadArgument;
        command = buffer;
    }
    const std::size_t slash = command.rfind('\\');
    if (slash != std::string::npos) command.resize(slash + 1);
    if (!command.empty() && command[0] == '"') command.erase(0, 1);
    CopyWhole(command, buffer, size);
    return QcoCode::kOk;
}
