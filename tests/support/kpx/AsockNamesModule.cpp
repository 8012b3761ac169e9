// A name-enumeration module as the engine's are, for the control to load from its engine folder: it links nothing
// of the client library, finds the socket facade "VLMASOCK" through the registry in its module record, and asks the
// first browser of its request block for the server names with the facade's proxy sockets, through the proxy that
// the block names. The browser is an HTTP server on loopback ("127.0.0.1:port"); its "/names.txt" holds one name a
// line.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "facade/Asock.h"
#include "imports/webnames.h"
#include "runtime/services/ModuleLoader.h"
#include "runtime/services/ServiceRegistry.h"
#include "support/kpx/AsockFetch.h"
#include "webnames/NameModuleParts.h"

namespace {

using namespace name_module;

constexpr char kLoopbackPrefix[] = "127.0.0.1:";
constexpr std::uint32_t kResponseCapacity = 65536;

struct Context {
    const ModRegApi* registry = nullptr;
    const VlmAsockApi* asock = nullptr;
    std::uint16_t browserPort = 0;  // 0 until configured
};

Context* ContextOf(void* context) { return static_cast<Context*>(context); }

// The port of a loopback browser address; 0 for any other address.
std::uint16_t LoopbackPort(const char* address) {
    const std::size_t prefix = sizeof(kLoopbackPrefix) - 1;
    if (address == nullptr || std::strncmp(address, kLoopbackPrefix, prefix) != 0) return 0;
    const long port = std::strtol(address + prefix, nullptr, 10);
    return port > 0 && port <= 0xFFFF ? static_cast<std::uint16_t>(port) : 0;
}

// The lines of an HTTP response's body, when its status is 200.
bool BodyLines(const std::string& response, std::vector<std::string>& lines) {
    if (response.rfind("HTTP/1.0 200", 0) != 0 && response.rfind("HTTP/1.1 200", 0) != 0) return false;
    const std::size_t end = response.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    std::size_t at = end + 4;
    while (at < response.size()) {
        std::size_t next = response.find('\n', at);
        if (next == std::string::npos) next = response.size();
        std::string line = response.substr(at, next - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
        at = next + 1;
    }
    return true;
}

std::uint32_t Unload(void* context, void*, void*) {
    Context* self = ContextOf(context);
    if (self->asock != nullptr) self->registry->Release(const_cast<VlmAsockApi*>(self->asock));
    delete self;
    return NameModuleStatus::kOk;
}

std::uint32_t Configure(void* context, void* buffer, void* sizeWord) {
    if (buffer == nullptr || !SizeIs(sizeWord, sizeof(NameRequestBlock))) return NameModuleStatus::kBadRequest;
    const auto* block = static_cast<const NameRequestBlock*>(buffer);
    Context* self = ContextOf(context);
    self->browserPort = LoopbackPort(block->firstBrowser);
    if (self->browserPort == 0) return NameModuleStatus::kNoBrowser;
    // The facade keeps its own copy of the proxy settings; the block is the control's.
    self->asock->ProxySetConfig(&block->proxy);
    return NameModuleStatus::kOk;
}

std::uint32_t EndOfUse(void* context, void*, void*) {
    ContextOf(context)->browserPort = 0;
    return NameModuleStatus::kOk;
}

std::uint32_t Enumerate(void* context, void* buffer, void* sizeWord) {
    if (buffer == nullptr || !SizeIs(sizeWord, sizeof(NameEnumRequest))) return NameModuleStatus::kBadRequest;
    auto* request = static_cast<NameEnumRequest*>(buffer);
    const Context* self = ContextOf(context);
    if (self->browserPort == 0) return NameModuleStatus::kNotConfigured;
    if (request->kind != NameKind::kServers) return NameModuleStatus::kBadRequest;
    std::vector<char> bytes(kResponseCapacity);
    AsockResponse response{bytes.data(), kResponseCapacity, 0, 0};
    if (AsockHttpGet(*self->asock, self->browserPort, "/names.txt", response) != AsockFetchStep::kOk) {
        return NameModuleStatus::kNoBrowser;
    }
    std::vector<std::string> names;
    if (!BodyLines(std::string(bytes.data(), response.length), names)) return NameModuleStatus::kNoBrowser;
    request->names = MultiString(names);
    return request->names != nullptr ? NameModuleStatus::kOk : NameModuleStatus::kNoMemory;
}

constexpr VlmModuleEntry kEntries[NameModuleEntry::kTableSize] = {
    NotOffered, Unload, Configure, EndOfUse, NotOffered, NotOffered, Enumerate, NotOffered, FreeResult,
};

}  // namespace

extern "C" __declspec(dllexport) std::uint32_t Load(VlmModuleRecord* record, std::uintptr_t /*reserved*/) {
    if (record == nullptr || record->registry == nullptr) return NameModuleStatus::kBadRequest;
    void* table = nullptr;
    if (record->registry->Use("VLMASOCK", nullptr, &table) != 0 || table == nullptr) {
        return NameModuleStatus::kNoBrowser;
    }
    auto* context = new (std::nothrow) Context;
    if (context == nullptr) {
        record->registry->Release(table);
        return NameModuleStatus::kNoMemory;
    }
    context->registry = record->registry;
    context->asock = static_cast<const VlmAsockApi*>(table);
    record->table = kEntries;
    record->context = context;
    return NameModuleStatus::kOk;
}
