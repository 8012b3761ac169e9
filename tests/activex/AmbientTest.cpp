// The host's user mode, read from the site's ambient properties when the host says it changed: a host in design
// mode puts the client object in design mode, and a host that offers no ambient properties runs it normally.
#include <gtest/gtest.h>
#include <windows.h>
#include <objbase.h>
#include <olectl.h>

#include "activex/ClientSiteMembers.h"
#include "activex/LinkedModuleSuite.h"
#include "controls/qelclobj/activex/QELClient.h"
#include "controls/qelclobj/activex/QdqelComModule.h"
#include "qco/QcoInstance.h"

namespace {

// A client site whose ambient properties, when it offers them, say whether the host runs in user mode.
class AmbientSite final : public ClientSiteMembers, public IDispatch {
public:
    explicit AmbientSite(bool offersAmbients) : offersAmbients_(offersAmbients) {}
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        *out = nullptr;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IOleClientSite)) {
            *out = static_cast<IOleClientSite*>(this);
        } else if (offersAmbients_ && IsEqualIID(iid, IID_IDispatch)) {
            *out = static_cast<IDispatch*>(this);
        } else {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override { return --refs_; }
    STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) override {
        if (id != DISPID_AMBIENT_USERMODE || result == nullptr) return DISP_E_MEMBERNOTFOUND;
        result->vt = VT_BOOL;
        result->boolVal = userMode ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }

    bool userMode = true;

private:
    bool offersAmbients_;
    ULONG refs_ = 1;
};

using Ambient = LinkedModuleSuite;

}  // namespace

TEST_F(Ambient, TheHostsUserModeSetsTheClientObjectsDesignMode) {
    ::CoInitialize(nullptr);
    IUnknown* unknown = nullptr;
    ASSERT_EQ(S_OK, CQELClient::Create(nullptr, IID_IQELClient, reinterpret_cast<void**>(&unknown)));
    // The control's identity is its IQELClient.
    auto* control = static_cast<CQELClient*>(reinterpret_cast<IQELClient*>(unknown));
    IOleObject* object = nullptr;
    IOleControl* ambient = nullptr;
    unknown->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&object));
    unknown->QueryInterface(IID_IOleControl, reinterpret_cast<void**>(&ambient));

    AmbientSite designer(true);
    designer.userMode = false;
    ASSERT_EQ(S_OK, object->SetClientSite(&designer));
    EXPECT_EQ(S_OK, ambient->OnAmbientPropertyChange(DISPID_AMBIENT_USERMODE));
    EXPECT_TRUE(QcoInst_IsDesignMode(control->Instance()));
    designer.userMode = true;
    EXPECT_EQ(S_OK, ambient->OnAmbientPropertyChange(DISPID_AMBIENT_USERMODE));
    EXPECT_FALSE(QcoInst_IsDesignMode(control->Instance()));

    designer.userMode = false;
    EXPECT_EQ(S_OK, ambient->OnAmbientPropertyChange(DISPID_AMBIENT_USERMODE));
    AmbientSite silent(false);
    ASSERT_EQ(S_OK, object->SetClientSite(&silent));
    EXPECT_EQ(S_OK, ambient->OnAmbientPropertyChange(DISPID_AMBIENT_USERMODE));
    EXPECT_FALSE(QcoInst_IsDesignMode(control->Instance()));
    // Other ambient properties change nothing.
    EXPECT_EQ(S_OK, ambient->OnAmbientPropertyChange(DISPID_AMBIENT_BACKCOLOR));

    object->SetClientSite(nullptr);
    ambient->Release();
    object->Release();
    unknown->Release();
    ::CoUninitialize();
}
