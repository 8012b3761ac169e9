// A module as the engine's run-time loaded modules are: it links nothing of the client library, finds the socket
// facade "VLMASOCK" through the registry in its module record, and fetches a URL path from a loopback HTTP server
// with the facade's proxy sockets (directly, or through the proxy that a given configuration names).
//
// Entries: 1 unload (gives the table back), 2 fetch (first: a ProxyCfgData to set first, or null; second: a
// ProbeFetch that names the port and path and receives the whole response).
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdint>

#include "facade/Asock.h"
#include "runtime/services/ModuleLoader.h"
#include "runtime/services/ServiceRegistry.h"
#include "support/kpx/AsockFetch.h"
#include "support/kpx/AsockProbe.h"

namespace {

struct ProbeContext {
    const ModRegApi* registry;
    const VlmAsockApi* asock;
};
ProbeContext g_probe{};

std::uint32_t Unload(void* context, void*, void*) {
    auto* self = static_cast<ProbeContext*>(context);
    if (self->asock != nullptr) self->registry->Release(const_cast<VlmAsockApi*>(self->asock));
    self->asock = nullptr;
    return 0;
}

std::uint32_t Fetch(void* context, void* first, void* second) {
    const VlmAsockApi* asock = static_cast<ProbeContext*>(context)->asock;
    auto* job = static_cast<ProbeFetch*>(second);
    if (asock == nullptr || job == nullptr) return 1;
    if (first != nullptr) asock->ProxySetConfig(static_cast<const ProxyCfgData*>(first));
    AsockResponse response{job->response, sizeof(job->response), 0, 0};
    const std::uint32_t result = AsockHttpGet(*asock, job->port, job->path, response);
    job->length = response.length;
    job->error = response.error;
    return result;
}

const VlmModuleEntry kEntries[] = {nullptr, Unload, Fetch};

}  // namespace

extern "C" __declspec(dllexport) std::uint32_t Load(VlmModuleRecord* record, std::uintptr_t /*reserved*/) {
    const ModRegApi* registry = record->registry;
    if (registry == nullptr) return 1;
    void* table = nullptr;
    if (registry->Use("VLMASOCK", nullptr, &table) != 0 || table == nullptr) return 2;
    g_probe = ProbeContext{registry, static_cast<const VlmAsockApi*>(table)};
    record->table = kEntries;
    record->context = &g_probe;
    return 0;
}
