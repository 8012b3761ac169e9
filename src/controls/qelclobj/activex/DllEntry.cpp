// The process entry and the four exports of qdqel.ocx.
#include <windows.h>
#include <objbase.h>

#include "com/ComObject.h"
#include "controls/qelclobj/activex/QELClient.h"
#include "controls/qelclobj/activex/QELClientProp.h"
#include "controls/qelclobj/activex/QdqelComModule.h"
#include "controls/qelclobj/activex/qdqel_h.h"
#include "runtime/Owners.h"
#include "runtime/Trace.h"
#include "runtime/settings/Settings.h"

namespace {

// Registration writes "EditFlags" only where this key already exists; the scripts make the 2.17 ProgID.
constexpr const wchar_t* kEditFlagsProgId = L"Velmora.QELClient.2.18";
constexpr BYTE kEditFlags[] = {0x00, 0x00, 0x01, 0x00};

constexpr int kControlScript = 102;
constexpr int kPropertyPageScript = 103;

// The classes of the module, in registration order.
const com::ClassEntry kClasses[] = {
    {&CLSID_QELClient, &CQELClient::Create, kControlScript, nullptr},
    {&CLSID_QELClientProp, &CQELClientProp::Create, kPropertyPageScript, nullptr},
};

LONG g_attached = 0;

struct GuidText {
    static constexpr int kChars = 40;  // "{8-4-4-4-12}" and the terminator, with room to spare
    wchar_t text[kChars] = L"?";
    explicit GuidText(REFGUID guid) { ::StringFromGUID2(guid, text, kChars); }
};

void ProcessAttach(HINSTANCE instance) {
    if (::InterlockedCompareExchange(&g_attached, 1, 0) == 0) Trace_RegisterProvider();
    QCO_TRACE(TraceFlag::LoadUnload, "qdqel.ocx attached");
    Settings_GetApi(&g_settingsApi);
    g_qdqelModule.Init(kClasses, instance, &LIBID_QDQELLib);
    g_qdqelModule.InitProcess();
    ::DisableThreadLibraryCalls(instance);
}

// When the process ends, other DLLs may already be gone: the module then lets go of nothing it got from them.
void ProcessDetach(bool processEnding) {
    Settings_ReleaseApi();
    g_settingsApi = nullptr;
    g_qdqelModule.TermProcess();
    if (!processEnding) g_qdqelModule.Term();
    QCO_TRACE(TraceFlag::LoadUnload, "qdqel.ocx detached");
    Trace_UnregisterProvider();
}

void WriteEditFlags() {
    UniqueKey key;
    LSTATUS status = ::RegOpenKeyExW(HKEY_CLASSES_ROOT, kEditFlagsProgId, 0, KEY_SET_VALUE, key.Put());
    if (status != ERROR_SUCCESS) {
        QCO_TRACE_INFO("no %ls key for EditFlags: %ld", kEditFlagsProgId, static_cast<long>(status));
        return;
    }
    status = ::RegSetValueExW(key.Get(), L"EditFlags", 0, REG_BINARY, kEditFlags, sizeof kEditFlags);
    if (status != ERROR_SUCCESS) QCO_TRACE_WARNING("EditFlags not set: %ld", static_cast<long>(status));
}

void RemoveEditFlags() {
    UniqueKey key;
    LSTATUS status = ::RegOpenKeyExW(HKEY_CLASSES_ROOT, kEditFlagsProgId, 0, KEY_SET_VALUE, key.Put());
    if (status != ERROR_SUCCESS) {
        QCO_TRACE_INFO("no %ls key for EditFlags: %ld", kEditFlagsProgId, static_cast<long>(status));
        return;
    }
    status = ::RegDeleteValueW(key.Get(), L"EditFlags");
    if (status != ERROR_SUCCESS) QCO_TRACE_INFO("EditFlags not removed: %ld", static_cast<long>(status));
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) ProcessAttach(instance);
    if (reason == DLL_PROCESS_DETACH) ProcessDetach(reserved != nullptr);
    return TRUE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* out) {
    const HRESULT result = g_qdqelModule.GetClassObject(clsid, iid, out);
    QCO_TRACE_INFO("DllGetClassObject %ls %ls: 0x%08lX", GuidText(clsid).text, GuidText(iid).text,
                   static_cast<unsigned long>(result));
    return result;
}

STDAPI DllCanUnloadNow() {
    const LONG locks = g_qdqelModule.LockCount();
    QCO_TRACE_INFO("DllCanUnloadNow: %ld locks", static_cast<long>(locks));
    return locks == 0 ? S_OK : S_FALSE;
}

STDAPI DllRegisterServer() {
    QCO_TRACE(TraceFlag::EntryExit, "DllRegisterServer");
    HRESULT result = g_qdqelModule.RegisterClasses();
    if (SUCCEEDED(result)) result = g_qdqelModule.RegisterTypeLibrary();
    QCO_TRACE_INFO("DllRegisterServer: 0x%08lX", static_cast<unsigned long>(result));
    if (FAILED(result)) return result;
    WriteEditFlags();
    return S_OK;
}

STDAPI DllUnregisterServer() {
    QCO_TRACE(TraceFlag::EntryExit, "DllUnregisterServer");
    RemoveEditFlags();
    HRESULT result = g_qdqelModule.UnregisterClasses();
    if (SUCCEEDED(result)) result = g_qdqelModule.UnregisterTypeLibrary();
    QCO_TRACE_INFO("DllUnregisterServer: 0x%08lX", static_cast<unsigned long>(result));
    return result;
}
