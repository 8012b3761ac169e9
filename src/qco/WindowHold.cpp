#include "qco/WindowHold.h"

#include "com/Module.h"

namespace {

constexpr char kModuleHold[] = "QcoModuleHold";

}  // namespace

namespace qco {

void HoldModuleForWindow(HWND window) {
    com::Module* module = com::Module::Get();
    if (module == nullptr || window == nullptr) return;
    module->Lock();
    if (::SetPropA(window, kModuleHold, reinterpret_cast<HANDLE>(1)) == 0) module->Unlock();
}

void ReleaseModuleForWindow(HWND window) {
    if (window == nullptr || ::RemovePropA(window, kModuleHold) == nullptr) return;
    if (com::Module* module = com::Module::Get(); module != nullptr) module->Unlock();
}

}  // namespace qco
