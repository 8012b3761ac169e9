// The registered control as a script holds it: created through COM, with a sink on its events that notes when each
// event came. Everything here runs on the benchmark's apartment thread.
#pragma once

#include <objbase.h>
#include <ocidl.h>

#include <map>

#include "controls/qelclobj/activex/qdqel_h.h"

namespace bench {

// Members of the event interface that the rows wait for.
inline constexpr DISPID kOnConnect = 3;
inline constexpr DISPID kOnDisconnect = 7;
inline constexpr DISPID kOnQelFile = 10;

// Registers the qdqel.ocx beside the benchmark; false when it cannot.
bool RegisterControl();

// A new control; the benchmark ends when the control cannot be created.
IQELClient* NewControl();

// Notes the time (Now) of the latest call of each event since the last Clear.
class EventSink final : public IDispatch {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override;

    void Clear() { heard_.clear(); }
    bool Heard(DISPID id) const { return heard_.count(id) != 0; }
    // 0 when the event did not come.
    double HeardAt(DISPID id) const;

private:
    std::map<DISPID, double> heard_;
};

// A sink advised on a control for as long as it lives.
class Advised {
public:
    Advised(IQELClient* control, EventSink* sink);
    ~Advised();
    Advised(const Advised&) = delete;
    Advised& operator=(const Advised&) = delete;

private:
    IConnectionPoint* point_ = nullptr;
    DWORD cookie_ = 0;
};

// SetProp by name; false when the control refuses.
bool SetProp(IQELClient* control, const wchar_t* name, const wchar_t* value);

// A launch text of one server section, which the stand-in engine takes.
inline constexpr wchar_t kLaunchText[] =
    L"[ApplicationServers]\r\nDesk=\r\n[Desk]\r\nAddress=host.example\r\nUsername=alice\r\n";

}  // namespace bench
