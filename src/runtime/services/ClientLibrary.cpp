#include "runtime/services/ClientLibrary.h"

#include "runtime/services/CallsUp.h"
#include "runtime/services/ModuleLoader.h"
#include "runtime/services/PathService.h"
#include "runtime/services/ServiceRegistry.h"
#include "runtime/services/VlmLog.h"
#include "runtime/services/VlmOs.h"

namespace {

constexpr VlmClibApi kClibApi{};
// The client library links no module in; every name goes to the file road.
constexpr VlmBuiltinModule kNoBuiltins[] = {{nullptr, nullptr, nullptr}};

const VlmOsRecord* g_os = nullptr;
VlmModuleRecord g_ownRecord{};
const VlmModuleApi* g_moduleApi = nullptr;
const VlmAsockApi* g_asock = nullptr;

void* AsTable(const void* table) { return const_cast<void*>(table); }

}  // namespace

const VlmClibApi* VlmClib_GetApi() { return &kClibApi; }

QcoStatus ClientLib_RegisterServices(void* /*context*/) {
    const ModRegApi* registry = ModReg_KnownApi();
    if (registry == nullptr) return 0;

    registry->Register("VLMCLIB", 0, AsTable(VlmClib_GetApi()), nullptr);

    VlmOs_Register();
    void* os = nullptr;
    if (registry->Use("VLMOS", nullptr, &os) == ModRegCode::kOk) g_os = static_cast<const VlmOsRecord*>(os);

    VlmPath_Register();

    g_ownRecord = VlmModuleRecord{};
    VlmModule_Init(&g_ownRecord, &g_moduleApi, nullptr, kNoBuiltins);
    if (g_moduleApi != nullptr) registry->Register("VLMMODULE", 0, AsTable(g_moduleApi), nullptr);

    registry->Register("VLMLOG", 0, AsTable(VlmLog_GetApi()), nullptr);

    g_asock = VlmAsock_Register();
    return 0;
}

QcoStatus ClientLib_UnregisterServices() {
    const ModRegApi* registry = ModReg_KnownApi();
    if (registry != nullptr) {
        registry->Unregister("VLMASOCK");
        registry->Unregister("VLMLOG");
        registry->Unregister("VLMMODULE");
    }
    g_asock = nullptr;
    VlmModule_Term();
    g_moduleApi = nullptr;
    VlmPath_Unregister();
    if (registry != nullptr && g_os != nullptr) registry->Release(AsTable(g_os));
    g_os = nullptr;
    VlmOs_Unregister();
    if (registry != nullptr) registry->Unregister("VLMCLIB");
    return 0;
}

std::uint32_t ClientLib_InServerSession() { return g_os != nullptr ? g_os->inServerSession : 0; }
