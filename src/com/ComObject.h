// Reference counting, aggregation and interface lookup for COM objects of this DLL.
//
// A class derives from ObjectRoot and from its interfaces, lists them in a null-terminated InterfaceEntry table, and
// is created through ComObject<T>::Create, which adds the IUnknown methods, holds one module lock for the object's
// life and, when an outer unknown is given, makes the object an aggregate part that delegates to it. Objects live on
// the apartment that created them; the reference count is interlocked all the same.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <cstddef>
#include <new>

#include "com/Module.h"

namespace com {

struct InterfaceEntry {
    const IID* iid;
    std::ptrdiff_t (*offset)();  // from the object to the interface's virtual table pointer
};

// The offset of interface I inside class T, for the interface tables.
template <typename T, typename I>
std::ptrdiff_t InterfaceOffset() {
    alignas(T) static char probe[sizeof(void*)];
    T* object = reinterpret_cast<T*>(probe);
    return reinterpret_cast<char*>(static_cast<I*>(object)) - reinterpret_cast<char*>(object);
}

template <typename T, typename I>
constexpr InterfaceEntry Entry() {
    return {&__uuidof(I), &InterfaceOffset<T, I>};
}

class ObjectRoot {
public:
    // Hooks for the most-derived class: FinalConstruct runs once the object is counted and, when aggregated, knows
    // its outer unknown; a failure destroys the object. FinalRelease runs before the destructor.
    HRESULT FinalConstruct() { return S_OK; }
    void FinalRelease() {}

protected:
    ObjectRoot() = default;
    ~ObjectRoot() = default;
    ObjectRoot(const ObjectRoot&) = delete;
    ObjectRoot& operator=(const ObjectRoot&) = delete;

    // The controlling unknown: the outer object when aggregated, else null.
    IUnknown* OuterUnknown() const { return outer_; }

    static HRESULT LookUp(void* self, const InterfaceEntry* map, REFIID iid, void** out);

    LONG refs_ = 0;
    IUnknown* outer_ = nullptr;

    template <typename T>
    friend class ComObject;
};

template <typename T>
class ComObject final : public T {
public:
    // Creates the object; with an outer unknown only IID_IUnknown may be asked for, and the answer is the inner,
    // non-delegating unknown.
    static HRESULT Create(IUnknown* outer, REFIID iid, void** out) {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        if (outer != nullptr && !IsEqualIID(iid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
        auto* object = new (std::nothrow) ComObject<T>(outer);
        if (object == nullptr) return E_OUTOFMEMORY;
        object->inner_.AddRef();
        HRESULT result = object->FinalConstruct();
        if (SUCCEEDED(result)) result = object->inner_.QueryInterface(iid, out);
        object->inner_.Release();
        return result;
    }

    // Creates an object of this class that is not aggregated and keeps its own pointer to it.
    static HRESULT CreateInstance(ComObject<T>** out) {
        IUnknown* unknown = nullptr;
        const HRESULT result = Create(nullptr, IID_IUnknown, reinterpret_cast<void**>(&unknown));
        *out = SUCCEEDED(result) ? static_cast<ComObject<T>*>(unknown) : nullptr;
        return result;
    }

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (this->outer_ != nullptr) return this->outer_->QueryInterface(iid, out);
        return inner_.QueryInterface(iid, out);
    }
    STDMETHODIMP_(ULONG) AddRef() override {
        return this->outer_ != nullptr ? this->outer_->AddRef() : inner_.AddRef();
    }
    STDMETHODIMP_(ULONG) Release() override {
        return this->outer_ != nullptr ? this->outer_->Release() : inner_.Release();
    }

private:
    // The identity of the object: it counts references and answers IID_IUnknown with itself when aggregated.
    class Inner final : public IUnknown {
    public:
        explicit Inner(ComObject* owner) : owner_(owner) {}
        STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
            if (out == nullptr) return E_POINTER;
            if (owner_->outer_ != nullptr && IsEqualIID(iid, IID_IUnknown)) {
                *out = static_cast<IUnknown*>(this);
                AddRef();
                return S_OK;
            }
            if (IsEqualIID(iid, IID_IUnknown)) {
                *out = nullptr;
                if (T::Interfaces()[0].iid == nullptr) return E_NOINTERFACE;
                *out = reinterpret_cast<char*>(owner_) + T::Interfaces()[0].offset();
                AddRef();
                return S_OK;
            }
            // The interface's own AddRef: the outer object's when aggregated, as COM asks.
            const HRESULT result = ObjectRoot::LookUp(owner_, T::Interfaces(), iid, out);
            if (SUCCEEDED(result)) static_cast<IUnknown*>(*out)->AddRef();
            return result;
        }
        STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(::InterlockedIncrement(&owner_->refs_)); }
        STDMETHODIMP_(ULONG) Release() override {
            const LONG left = ::InterlockedDecrement(&owner_->refs_);
            if (left == 0) {
                // A last release during FinalRelease must not destroy the object twice.
                owner_->refs_ = 1;
                owner_->FinalRelease();
                delete owner_;
            }
            return static_cast<ULONG>(left);
        }

    private:
        ComObject* owner_;
    };

    explicit ComObject(IUnknown* outer) : inner_(this) {
        this->outer_ = outer;
        Module::Get()->Lock();
    }
    ~ComObject() { Module::Get()->Unlock(); }

    Inner inner_;
};

}  // namespace com
