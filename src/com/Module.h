// The module of a COM server DLL: its instance, its lock count, its type library and the map of the classes that it
// creates and registers. One object of a class derived from Module exists per DLL; Get() finds it. The lock count
// is interlocked; the rest is set at process attach and read afterwards.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <span>
#include <string>

namespace com {

// One creatable class: its identifier, its factory function (the object's Create) and its registration script.
struct ClassEntry {
    const CLSID* clsid;
    HRESULT (*create)(IUnknown* outer, REFIID iid, void** out);
    int scriptResource;   // a "REGISTRY" resource of the module
    void (*classInit)();  // run once at module initialisation; may be null
};

class Module {
public:
    Module();
    virtual ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    static Module* Get();

    // Process attach: keeps the instance and the library identifier and runs each class's initialisation.
    void Init(std::span<const ClassEntry> classes, HINSTANCE instance, const GUID* libraryId);
    void Term();

    LONG Lock();
    LONG Unlock();
    LONG LockCount() const;

    HINSTANCE Instance() const { return instance_; }
    HINSTANCE ResourceInstance() const;
    // Replaces the instance that resources are loaded from; returns the old one.
    HINSTANCE ExchangeResourceInstance(HINSTANCE instance);
    const GUID& LibraryId() const { return *libraryId_; }
    std::span<const ClassEntry> Classes() const { return classes_; }

    // A class factory for a class of the map.
    HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** out);

    // Runs each class's registration script, in map order, stopping at the first failure.
    HRESULT RegisterClasses();
    // Undoes what RegisterClasses wrote, stopping at the first failure.
    HRESULT UnregisterClasses();
    // Registers or unregisters the type library embedded as "TYPELIB" 1.
    HRESULT RegisterTypeLibrary();
    HRESULT UnregisterTypeLibrary();

    // The module's full path, empty when it cannot be read.
    std::wstring Path() const;

private:
    LONG locks_ = 0;
    HINSTANCE instance_ = nullptr;
    HINSTANCE resourceInstance_ = nullptr;
    const GUID* libraryId_ = &GUID_NULL;
    std::span<const ClassEntry> classes_;
};

}  // namespace com
