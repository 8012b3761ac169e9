// Outgoing interfaces: a ConnectionPoint keeps the sinks that clients advise for one interface, and an object that
// derives from ConnectionPointContainer offers its points to clients. A point lives inside its object and shares the
// object's identity and reference count. Sinks are kept in slots; a cookie is a slot number plus one, and an
// unadvised slot stays empty until a later Advise reuses it. Calls come on the object's apartment thread.
#pragma once

#include <windows.h>
#include <ocidl.h>

#include <span>
#include <vector>

namespace com {

class ConnectionPoint final : public IConnectionPoint {
public:
    // `owner` is the object's controlling unknown and container; a point of a dispinterface also takes sinks that
    // offer only IDispatch.
    ConnectionPoint(IUnknown* owner, IConnectionPointContainer* container, REFIID iid, bool takesDispatch);
    ~ConnectionPoint();
    ConnectionPoint(const ConnectionPoint&) = delete;
    ConnectionPoint& operator=(const ConnectionPoint&) = delete;

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override { return owner_->AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return owner_->Release(); }

    STDMETHODIMP GetConnectionInterface(IID* iid) override;
    STDMETHODIMP GetConnectionPointContainer(IConnectionPointContainer** out) override;
    STDMETHODIMP Advise(IUnknown* sink, DWORD* cookie) override;
    STDMETHODIMP Unadvise(DWORD cookie) override;
    STDMETHODIMP EnumConnections(IEnumConnections** out) override;

    const IID& Interface() const { return iid_; }

    // The sinks in slot order, each with a reference that the caller releases; empty slots are skipped. None when
    // memory is short.
    std::vector<IUnknown*> Sinks() const;
    // True while any sink is advised.
    bool Advised() const;

    // Calls every sink's IDispatch::Invoke with a method call; a sink's failure does not stop the others.
    void Fire(DISPID id, DISPPARAMS* params) const;

    // Lets go of every sink, as an object does when it is closed.
    void UnadviseAll();

private:
    IUnknown* owner_;
    IConnectionPointContainer* container_;
    IID iid_;
    bool takesDispatch_;
    std::vector<IUnknown*> slots_;
};

class ConnectionPointContainer : public IConnectionPointContainer {
public:
    STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints** out) override;
    STDMETHODIMP FindConnectionPoint(REFIID iid, IConnectionPoint** out) override;

protected:
    virtual std::span<ConnectionPoint* const> ConnectionPoints() = 0;
};

}  // namespace com
