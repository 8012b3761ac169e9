// The control that a page or an application embeds: the automation interface IQELClient over one client-object
// instance, the events of _IQELClientEvents and the property-change notifications.
//
// Every entry point runs on the host's apartment thread, and the instance calls the callbacks of its block on that
// thread too; the control takes no lock of its own. A failing automation method answers S_FALSE and leaves an error
// object with the text of its code (ReturnError), so that a script reads the failure instead of stopping.
#pragma once

#include <windows.h>
#include <objsafe.h>
#include <ocidl.h>
#include <oleauto.h>
#include <urlmon.h>

#include <array>
#include <concepts>
#include <cstdint>
#include <deque>
#include <span>
#include <type_traits>

#include "com/ComObject.h"
#include "com/ConnectionPoint.h"
#include "com/Control.h"
#include "com/Dispatch.h"
#include "com/ErrorInfo.h"
#include "controls/qelclobj/activex/PersistPropertyBag2.h"
#include "controls/qelclobj/activex/qdqel_h.h"
#include "qco/PropertyTable.h"
#include "qco/QcoRecords.h"
#include "runtime/Owners.h"
#include "runtime/Status.h"

// The event side of the control: the _IQELClientEvents connection point and the calls that fire its members.
class CProxy_IQELClientEvents {
public:
    void Fire_OnReadyStateChange(LONG state);
    void Fire_OnClick(LONG button, LONG x, LONG y, LONG keys);

protected:
    CProxy_IQELClientEvents(IUnknown* owner, IConnectionPointContainer* container);
    ~CProxy_IQELClientEvents() = default;
    CProxy_IQELClientEvents(const CProxy_IQELClientEvents&) = delete;
    CProxy_IQELClientEvents& operator=(const CProxy_IQELClientEvents&) = delete;

    // Calls the member `id` on every advised sink, in advise order; the arguments are in declaration order.
    void Fire(DISPID id, std::span<VARIANT> arguments);

    com::ConnectionPoint events_;
};

template <typename Client>
class CBindStatusCB;

namespace qelclobj {
class LaunchTransfer;
}

class CQELClient : public com::ObjectRoot,
                   public com::Dispatch<IQELClient>,
                   public com::Control,
                   public com::SupportErrorInfo<&IID_IQELClient>,
                   public com::ConnectionPointContainer,
                   public IObjectSafety,
                   public IObjectWithSite,
                   public IPersistPropertyBag,
                   public IPersistPropertyBag2Impl<CQELClient>,
                   public CProxy_IQELClientEvents {
public:
    using PropertyId = qco::PropertyId;

    CQELClient();
    ~CQELClient();

    static const com::InterfaceEntry* Interfaces();
    static HRESULT Create(IUnknown* outer, REFIID iid, void** out);

    HRESULT FinalConstruct();
    void FinalRelease();

    // The error convention of every automation method: S_OK for 0, else S_FALSE with an error object that holds
    // the code's text.
    virtual HRESULT ReturnError(QcoStatus code);
    virtual HRESULT SetPropPair(const wchar_t* name, const wchar_t* value);

    QcoInstance Instance() const { return instance_; }

    // Hosting state, set by the site and safety code and read by every zone gate.
    std::uint32_t PageZone() const { return pageZone_; }
    void SetPageZone(std::uint32_t zone) { pageZone_ = zone; }
    void SetZoneKnown(bool known) { zoneKnown_ = known ? 1 : 0; }
    void SetSafetyMark(bool set) { safetyMark_ = set ? 1 : 0; }

    // The zone gate predicate: 1 when the page may use gated members now.
    std::int32_t IsZoneTrusted();
    std::int32_t IsIgnoreZones();
    std::int32_t IsZonePopupDisabled();
    // The host tests behind single sign-on: the allow-list of host programs, the programs that may sign on
    // outside a browser, and the launch-file URLs for which single sign-on is off.
    std::uint32_t IsHostProgramAllowed();
    std::int32_t IsSsonHostApp();
    std::int32_t IsSsonDisabledUrl();
    // S_OK when the page may call a gated member now; else records 133 and answers ReturnError(133).
    HRESULT ZoneGate();
    // The gate of the typed properties: S_OK for a row that any page may use, else ZoneGate's answer.
    HRESULT CheckPropZone(PropertyId id);

    // The host allow-list test over the client site or a given site: a browser's document or web-browser
    // service, else the host program's name. The answer goes to `allowed`; callers ignore the result.
    HRESULT IsHostAllowed(std::uint32_t* allowed);
    HRESULT IsHostAllowedForSite(IUnknown* site, std::uint32_t* allowed);
    // Reads the container's moniker display name and its bind host from the client site.
    HRESULT ReadContainerBindHost(IOleClientSite* site);
    // The message box that tells the user why the page is refused; 0 when nothing is shown.
    std::int32_t ShowZoneRefusal() noexcept;
    // The refusal's text: `format`, the text of code 133, with the page's URL (or nothing) in its place.
    WipedString RefusalText(const char* format);

    // IObjectWithSite: a browser's site fixes the page zone; the site is not kept.
    STDMETHODIMP SetSite(IUnknown* site) override;
    STDMETHODIMP GetSite(REFIID iid, void** site) override;

    // Typed operations over the client object's property table.
    HRESULT GetBoolProp(PropertyId id, VARIANT_BOOL* value);
    HRESULT GetLongProp(PropertyId id, LONG* value);
    HRESULT GetColorProp(PropertyId id, OLE_COLOR* value);
    HRESULT GetStringProp(PropertyId id, BSTR* value);
    HRESULT GetInt64Prop(PropertyId id, INT64* value);
    HRESULT PutBoolProp(PropertyId id, VARIANT_BOOL value);
    HRESULT PutLongProp(PropertyId id, LONG value);
    HRESULT PutColorProp(PropertyId id, OLE_COLOR value);
    HRESULT PutStringProp(PropertyId id, BSTR value);
    HRESULT PutInt64Prop(PropertyId id, INT64 value);
    // The text setters' form: the row's length check, then PutStringProp.
    HRESULT PutTextProp(PropertyId id, BSTR value);
    // The enumerated properties travel as longs.
    template <typename Enum>
    requires std::is_enum_v<Enum> HRESULT GetLongProp(PropertyId id, Enum* value) {
        if (value == nullptr) return E_POINTER;
        LONG number = 0;
        const HRESULT result = GetLongProp(id, &number);
        *value = static_cast<Enum>(number);
        return result;
    }
    template <typename Enum>
    requires std::is_enum_v<Enum> HRESULT PutLongProp(PropertyId id, Enum value) {
        return PutLongProp(id, static_cast<LONG>(value));
    }

    QcoStatus GetPropNameW(PropertyId id, wchar_t** name);
    QcoStatus FreePropBuffer(void* buffer);

    // The property bag's readers; the caller frees the text with QcoMem_FreeEx.
    QcoStatus ReadPropNameAt(LONG index, wchar_t** name);
    QcoStatus ReadPropValue(const wchar_t* name, wchar_t** value);
    QcoStatus ReadPropValueAt(LONG index, wchar_t** value);

    // Session events: the dispatcher of the instance's event codes and the events that the control fires itself.
    QcoStatus DispatchSessionEvent(std::uint32_t code, const void* data, std::uint32_t size);

    // Callbacks of the block that the instance calls.
    static std::uint32_t OnQcoMessage(QcoInstance instance, void* control, const char* text);
    static std::uint32_t OnQcoClick(QcoInstance instance, void* control, std::uint16_t button, std::uint16_t x,
                                    std::uint16_t y, std::uint32_t keys);
    static std::uint32_t OnQcoLoadFile(QcoInstance instance, void* control, const char* name);
    static std::uint32_t OnQcoEvent(QcoInstance instance, void* control, std::uint32_t code, const void* data,
                                    std::uint32_t size);
    static std::uint32_t OnQcoCheckZone(void* control);
    // Lets go of a hold that a callback took across a call into the page, once this thread's message loop runs.
    void ReleaseAfterCall();

    // Launch-file retrieval: a name is resolved against the page, checked against the URL rule and fetched, first
    // through WinINet, then through a URL moniker; its bytes become the instance's launch-file content.
    HRESULT LoadQelFileNow(BSTR name);
    HRESULT ResolveUrl(BSTR name, BSTR* url);
    std::int32_t IsLaunchUrlAllowed(const wchar_t* url);
    std::uint32_t OnBindData(CBindStatusCB<CQELClient>* callback, const void* data, std::uint32_t size);
    void OnBindDone(CBindStatusCB<CQELClient>* callback, HRESULT result, const wchar_t* text);
    HRESULT ClearUrlCacheEntry(const wchar_t* url);
    void ReadQfdcdFromLocalFile(const wchar_t* url);
    static std::uint64_t ParseKeyNumber(const char* text, const char* key);
    static HRESULT IsExecutableFile(const char* path, BOOL* isExecutable);
    // E_ACCESSDENIED unless the instance's launch-file path can be read and names a file that is no program.
    HRESULT CheckLaunchFile();
    // The words of a true or a false value, in any letter case: "TRUE", "ON", "Yes", "1" and "FALSE", "OFF", "No",
    // "0".
    static bool IsTrueText(const char* text);
    static bool IsFalseText(const char* text);
    std::uint32_t IsCacheQelFileOn();
    // The background loader's thread: the transfer of a load deferred during a property-bag load (a
    // qelclobj::LaunchTransfer), which moves its bytes to this control's thread and nothing else.
    static DWORD WINAPI LoadDeferredLaunchFile(void* transfer);

    // Property-change notifications to the IPropertyNotifySink connections.
    HRESULT FireOnRequestEdit(DISPID id);
    void FireOnChanged(DISPID id);

    // IObjectSafety: both options are supported; a page that is restricted, or not known while the host asks
    // for safety, may not enable safe calls from untrusted callers.
    STDMETHODIMP GetInterfaceSafetyOptions(REFIID iid, DWORD* supported, DWORD* enabled) override;
    STDMETHODIMP SetInterfaceSafetyOptions(REFIID iid, DWORD mask, DWORD enabled) override;

    // IPersistPropertyBag: the page's parameters in, the client object's stored properties out.
    STDMETHODIMP GetClassID(CLSID* clsid) override;
    STDMETHODIMP InitNew() override;
    STDMETHODIMP Load(IPropertyBag* bag, IErrorLog* errorLog) override;
    STDMETHODIMP Save(IPropertyBag* bag, BOOL clearDirty, BOOL saveAll) override;

    // The property-bag-2 side: the pairs that its load and save exchange, and the start and end of a load. The
    // end of a load hands the initial properties to the instance on a loader thread.
    HRESULT SetPropPairW(const wchar_t* name, const wchar_t* value) override;
    HRESULT GetPropPairAt(LONG index, wchar_t* name, UINT nameChars, wchar_t* value, UINT valueChars) override;
    HRESULT BeginLoad(IPropertyBag2* bag, IErrorLog* errorLog, const void* map);
    HRESULT EndLoad();
    using IPersistPropertyBag2Impl<CQELClient>::Load;
    using IPersistPropertyBag2Impl<CQELClient>::Save;

    // The embedding side: the client site and the page zone, the extent, the host's user mode, and the stream,
    // which an allowed host hands over as the text of a launch file.
    STDMETHODIMP SetClientSite(IOleClientSite* site) override;
    STDMETHODIMP SetExtent(DWORD aspect, SIZEL* size) override;
    STDMETHODIMP OnAmbientPropertyChange(DISPID id) override;
    STDMETHODIMP IsDirty() override;
    STDMETHODIMP Load(IStream* stream) override;
    STDMETHODIMP Save(IStream* stream, BOOL clearDirty) override;
    using com::Control::Load;
    using com::Control::Save;
    // The control's state in its stream, without the allow-list test.
    HRESULT LoadState(IStream* stream);
    HRESULT SaveState(IStream* stream);
    static const com::ControlClass& EmbeddingClass();

    // IQELClient
    // Stock properties.
    STDMETHODIMP put_TabStop(VARIANT_BOOL) override;
    STDMETHODIMP get_TabStop(VARIANT_BOOL*) override;
    STDMETHODIMP get_ReadyState(LONG*) override;
    STDMETHODIMP put_ReadyState(LONG) override;
    // The property bag.
    STDMETHODIMP ClearProps() override;
    STDMETHODIMP GetPropCount(LONG*) override;
    STDMETHODIMP DeleteProp(BSTR) override;
    STDMETHODIMP DeletePropByIndex(LONG) override;
    STDMETHODIMP GetPropNameByIndex(LONG, BSTR*) override;
    STDMETHODIMP ResetProps() override;
    STDMETHODIMP SetProp(BSTR, BSTR) override;
    STDMETHODIMP GetPropValue(BSTR, BSTR*) override;
    STDMETHODIMP GetPropValueByIndex(LONG, BSTR*) override;
    // Identification and errors.
    STDMETHODIMP GetClientIdentification(BSTR*) override;
    STDMETHODIMP GetNotificationReason(QELEvent*) override;
    STDMETHODIMP GetLastClientError(LONG*) override;
    STDMETHODIMP GetLastError(LONG*) override;
    STDMETHODIMP GetErrorMessage(LONG, BSTR*) override;
    STDMETHODIMP GetClientErrorMessage(LONG, BSTR*) override;
    // Typed properties.
    STDMETHODIMP get_Address(BSTR*) override;
    STDMETHODIMP put_Address(BSTR) override;
    STDMETHODIMP get_Application(BSTR*) override;
    STDMETHODIMP put_Application(BSTR) override;
    STDMETHODIMP get_AudioBandwidthLimit(QELSoundQuality*) override;
    STDMETHODIMP put_AudioBandwidthLimit(QELSoundQuality) override;
    STDMETHODIMP get_Border(LONG*) override;
    STDMETHODIMP put_Border(LONG) override;
    STDMETHODIMP get_CDMAllowed(VARIANT_BOOL*) override;
    STDMETHODIMP put_CDMAllowed(VARIANT_BOOL) override;
    STDMETHODIMP get_ClientAudio(VARIANT_BOOL*) override;
    STDMETHODIMP put_ClientAudio(VARIANT_BOOL) override;
    STDMETHODIMP get_ClientName(BSTR*) override;
    STDMETHODIMP put_ClientName(BSTR) override;
    STDMETHODIMP get_COMAllowed(VARIANT_BOOL*) override;
    STDMETHODIMP put_COMAllowed(VARIANT_BOOL) override;
    STDMETHODIMP get_Compress(VARIANT_BOOL*) override;
    STDMETHODIMP put_Compress(VARIANT_BOOL) override;
    STDMETHODIMP get_Connected(VARIANT_BOOL*) override;
    STDMETHODIMP get_ConnectionEntry(BSTR*) override;
    STDMETHODIMP put_ConnectionEntry(BSTR) override;
    STDMETHODIMP get_CPMAllowed(VARIANT_BOOL*) override;
    STDMETHODIMP put_CPMAllowed(VARIANT_BOOL) override;
    STDMETHODIMP get_CustomMessage(BSTR*) override;
    STDMETHODIMP put_CustomMessage(BSTR) override;
    STDMETHODIMP get_Description(BSTR*) override;
    STDMETHODIMP put_Description(BSTR) override;
    STDMETHODIMP get_DesiredColor(QELColorDepth*) override;
    STDMETHODIMP put_DesiredColor(QELColorDepth) override;
    STDMETHODIMP get_DesiredHRes(LONG*) override;
    STDMETHODIMP put_DesiredHRes(LONG) override;
    STDMETHODIMP get_DesiredVRes(LONG*) override;
    STDMETHODIMP put_DesiredVRes(LONG) override;
    STDMETHODIMP get_Domain(BSTR*) override;
    STDMETHODIMP put_Domain(BSTR) override;
    STDMETHODIMP get_Encrypt(VARIANT_BOOL*) override;
    STDMETHODIMP put_Encrypt(VARIANT_BOOL) override;
    STDMETHODIMP get_Height(LONG*) override;
    STDMETHODIMP get_QELFile(BSTR*) override;
    STDMETHODIMP put_QELFile(BSTR) override;
    STDMETHODIMP get_IconIndex(LONG*) override;
    STDMETHODIMP put_IconIndex(LONG) override;
    STDMETHODIMP get_IconPath(BSTR*) override;
    STDMETHODIMP put_IconPath(BSTR) override;
    STDMETHODIMP get_InitialProgram(BSTR*) override;
    STDMETHODIMP put_InitialProgram(BSTR) override;
    STDMETHODIMP get_IPXBrowserAddress(BSTR*) override;
    STDMETHODIMP put_IPXBrowserAddress(BSTR) override;
    STDMETHODIMP get_NetbiosBrowserAddress(BSTR*) override;
    STDMETHODIMP put_NetbiosBrowserAddress(BSTR) override;
    STDMETHODIMP get_NotificationReason(QELEvent*) override;
    STDMETHODIMP get_PersistentCacheEnabled(VARIANT_BOOL*) override;
    STDMETHODIMP put_PersistentCacheEnabled(VARIANT_BOOL) override;
    STDMETHODIMP get_ProtocolSupport(BSTR*) override;
    STDMETHODIMP put_ProtocolSupport(BSTR) override;
    STDMETHODIMP get_Reliable(VARIANT_BOOL*) override;
    STDMETHODIMP put_Reliable(VARIANT_BOOL) override;
    STDMETHODIMP get_SessionEndAction(QELSessionEndAction*) override;
    STDMETHODIMP put_SessionEndAction(QELSessionEndAction) override;
    STDMETHODIMP get_Start(VARIANT_BOOL*) override;
    STDMETHODIMP put_Start(VARIANT_BOOL) override;
    STDMETHODIMP get_TCPBrowserAddress(BSTR*) override;
    STDMETHODIMP put_TCPBrowserAddress(BSTR) override;
    STDMETHODIMP get_TransportDriver(BSTR*) override;
    STDMETHODIMP put_TransportDriver(BSTR) override;
    STDMETHODIMP get_UIActive(VARIANT_BOOL*) override;
    STDMETHODIMP put_UIActive(VARIANT_BOOL) override;
    STDMETHODIMP get_UpdatesAllowed(VARIANT_BOOL*) override;
    STDMETHODIMP put_UpdatesAllowed(VARIANT_BOOL) override;
    STDMETHODIMP get_Username(BSTR*) override;
    STDMETHODIMP put_Username(BSTR) override;
    STDMETHODIMP get_Version(BSTR*) override;
    STDMETHODIMP get_VSLAllowed(VARIANT_BOOL*) override;
    STDMETHODIMP put_VSLAllowed(VARIANT_BOOL) override;
    STDMETHODIMP get_Width(LONG*) override;
    STDMETHODIMP get_WinstationDriver(BSTR*) override;
    STDMETHODIMP put_WinstationDriver(BSTR) override;
    STDMETHODIMP get_WorkDirectory(BSTR*) override;
    STDMETHODIMP put_WorkDirectory(BSTR) override;
    STDMETHODIMP get_AppsrvIni(BSTR*) override;
    STDMETHODIMP put_AppsrvIni(BSTR) override;
    STDMETHODIMP get_ModuleIni(BSTR*) override;
    STDMETHODIMP put_ModuleIni(BSTR) override;
    STDMETHODIMP get_QdclientIni(BSTR*) override;
    STDMETHODIMP put_QdclientIni(BSTR) override;
    STDMETHODIMP get_ClientPath(BSTR*) override;
    STDMETHODIMP get_ClientVersion(BSTR*) override;
    STDMETHODIMP get_Title(BSTR*) override;
    STDMETHODIMP put_Title(BSTR) override;
    STDMETHODIMP get_LogAppend(VARIANT_BOOL*) override;
    STDMETHODIMP put_LogAppend(VARIANT_BOOL) override;
    STDMETHODIMP get_LogConnect(VARIANT_BOOL*) override;
    STDMETHODIMP put_LogConnect(VARIANT_BOOL) override;
    STDMETHODIMP get_LogErrors(VARIANT_BOOL*) override;
    STDMETHODIMP put_LogErrors(VARIANT_BOOL) override;
    STDMETHODIMP get_LogFile(BSTR*) override;
    STDMETHODIMP put_LogFile(BSTR) override;
    STDMETHODIMP get_LogFlush(VARIANT_BOOL*) override;
    STDMETHODIMP put_LogFlush(VARIANT_BOOL) override;
    STDMETHODIMP get_LogKeyboard(VARIANT_BOOL*) override;
    STDMETHODIMP put_LogKeyboard(VARIANT_BOOL) override;
    STDMETHODIMP get_LogReceive(VARIANT_BOOL*) override;
    STDMETHODIMP put_LogReceive(VARIANT_BOOL) override;
    STDMETHODIMP get_LogTransmit(VARIANT_BOOL*) override;
    STDMETHODIMP put_LogTransmit(VARIANT_BOOL) override;
    STDMETHODIMP get_Launch(VARIANT_BOOL*) override;
    STDMETHODIMP put_Launch(VARIANT_BOOL) override;
    STDMETHODIMP get_BackgroundColor(OLE_COLOR*) override;
    STDMETHODIMP put_BackgroundColor(OLE_COLOR) override;
    STDMETHODIMP get_BorderColor(OLE_COLOR*) override;
    STDMETHODIMP put_BorderColor(OLE_COLOR) override;
    STDMETHODIMP get_TextColor(OLE_COLOR*) override;
    STDMETHODIMP put_TextColor(OLE_COLOR) override;
    STDMETHODIMP get_EncryptionLevelSession(BSTR*) override;
    STDMETHODIMP put_EncryptionLevelSession(BSTR) override;
    STDMETHODIMP get_HttpBrowserAddress(BSTR*) override;
    STDMETHODIMP put_HttpBrowserAddress(BSTR) override;
    STDMETHODIMP get_BrowserProtocol(BSTR*) override;
    STDMETHODIMP put_BrowserProtocol(BSTR) override;
    STDMETHODIMP get_LocHTTPBrowserAddress(BSTR*) override;
    STDMETHODIMP put_LocHTTPBrowserAddress(BSTR) override;
    STDMETHODIMP get_LocIPXBrowserAddress(BSTR*) override;
    STDMETHODIMP put_LocIPXBrowserAddress(BSTR) override;
    STDMETHODIMP get_LocNETBIOSBrowserAddress(BSTR*) override;
    STDMETHODIMP put_LocNETBIOSBrowserAddress(BSTR) override;
    STDMETHODIMP get_LocTCPBrowserAddress(BSTR*) override;
    STDMETHODIMP put_LocTCPBrowserAddress(BSTR) override;
    STDMETHODIMP get_DoNotUseDefaultCSL(VARIANT_BOOL*) override;
    STDMETHODIMP put_DoNotUseDefaultCSL(VARIANT_BOOL) override;
    STDMETHODIMP get_QELPortNumber(LONG*) override;
    STDMETHODIMP put_QELPortNumber(LONG) override;
    STDMETHODIMP get_KeyboardTimer(LONG*) override;
    STDMETHODIMP put_KeyboardTimer(LONG) override;
    STDMETHODIMP get_MouseTimer(LONG*) override;
    STDMETHODIMP put_MouseTimer(LONG) override;
    STDMETHODIMP get_Scrollbars(VARIANT_BOOL*) override;
    STDMETHODIMP put_Scrollbars(VARIANT_BOOL) override;
    STDMETHODIMP get_ScalingHeight(LONG*) override;
    STDMETHODIMP put_ScalingHeight(LONG) override;
    STDMETHODIMP get_ScalingMode(QELScalingMode*) override;
    STDMETHODIMP put_ScalingMode(QELScalingMode) override;
    STDMETHODIMP get_ScalingPercent(LONG*) override;
    STDMETHODIMP put_ScalingPercent(LONG) override;
    STDMETHODIMP get_ScalingWidth(LONG*) override;
    STDMETHODIMP put_ScalingWidth(LONG) override;
    STDMETHODIMP get_VirtualChannels(BSTR*) override;
    STDMETHODIMP put_VirtualChannels(BSTR) override;
    STDMETHODIMP get_UseAlternateAddress(LONG*) override;
    STDMETHODIMP put_UseAlternateAddress(LONG) override;
    STDMETHODIMP get_BrowserRetry(LONG*) override;
    STDMETHODIMP put_BrowserRetry(LONG) override;
    STDMETHODIMP get_BrowserTimeout(LONG*) override;
    STDMETHODIMP put_BrowserTimeout(LONG) override;
    STDMETHODIMP get_LanaNumber(LONG*) override;
    STDMETHODIMP put_LanaNumber(LONG) override;
    STDMETHODIMP get_QELSOCKSProtocolVersion(LONG*) override;
    STDMETHODIMP put_QELSOCKSProtocolVersion(LONG) override;
    STDMETHODIMP get_QELSOCKSProxyHost(BSTR*) override;
    STDMETHODIMP put_QELSOCKSProxyHost(BSTR) override;
    STDMETHODIMP get_QELSOCKSProxyPortNumber(LONG*) override;
    STDMETHODIMP put_QELSOCKSProxyPortNumber(LONG) override;
    STDMETHODIMP get_QELSOCKSRFC1929Username(BSTR*) override;
    STDMETHODIMP put_QELSOCKSRFC1929Username(BSTR) override;
    STDMETHODIMP get_QELSOCKSTimeout(LONG*) override;
    STDMETHODIMP put_QELSOCKSTimeout(LONG) override;
    STDMETHODIMP get_SSLEnable(VARIANT_BOOL*) override;
    STDMETHODIMP put_SSLEnable(VARIANT_BOOL) override;
    STDMETHODIMP get_SSLProxyHost(BSTR*) override;
    STDMETHODIMP put_SSLProxyHost(BSTR) override;
    STDMETHODIMP get_SSLCiphers(BSTR*) override;
    STDMETHODIMP put_SSLCiphers(BSTR) override;
    STDMETHODIMP get_SSLNoCACerts(LONG*) override;
    STDMETHODIMP put_SSLNoCACerts(LONG) override;
    STDMETHODIMP get_SSLCommonName(BSTR*) override;
    STDMETHODIMP put_SSLCommonName(BSTR) override;
    STDMETHODIMP get_AUTHUsername(BSTR*) override;
    STDMETHODIMP put_AUTHUsername(BSTR) override;
    STDMETHODIMP get_XmlAddressResolutionType(BSTR*) override;
    STDMETHODIMP put_XmlAddressResolutionType(BSTR) override;
    STDMETHODIMP get_AutoScale(VARIANT_BOOL*) override;
    STDMETHODIMP put_AutoScale(VARIANT_BOOL) override;
    STDMETHODIMP get_AutoAppResize(VARIANT_BOOL*) override;
    STDMETHODIMP put_AutoAppResize(VARIANT_BOOL) override;
    STDMETHODIMP get_Hotkey1Char(BSTR*) override;
    STDMETHODIMP put_Hotkey1Char(BSTR) override;
    STDMETHODIMP get_Hotkey1Shift(BSTR*) override;
    STDMETHODIMP put_Hotkey1Shift(BSTR) override;
    STDMETHODIMP get_Hotkey2Char(BSTR*) override;
    STDMETHODIMP put_Hotkey2Char(BSTR) override;
    STDMETHODIMP get_Hotkey2Shift(BSTR*) override;
    STDMETHODIMP put_Hotkey2Shift(BSTR) override;
    STDMETHODIMP get_Hotkey3Char(BSTR*) override;
    STDMETHODIMP put_Hotkey3Char(BSTR) override;
    STDMETHODIMP get_Hotkey3Shift(BSTR*) override;
    STDMETHODIMP put_Hotkey3Shift(BSTR) override;
    STDMETHODIMP get_Hotkey4Char(BSTR*) override;
    STDMETHODIMP put_Hotkey4Char(BSTR) override;
    STDMETHODIMP get_Hotkey4Shift(BSTR*) override;
    STDMETHODIMP put_Hotkey4Shift(BSTR) override;
    STDMETHODIMP get_Hotkey5Char(BSTR*) override;
    STDMETHODIMP put_Hotkey5Char(BSTR) override;
    STDMETHODIMP get_Hotkey5Shift(BSTR*) override;
    STDMETHODIMP put_Hotkey5Shift(BSTR) override;
    STDMETHODIMP get_Hotkey6Char(BSTR*) override;
    STDMETHODIMP put_Hotkey6Char(BSTR) override;
    STDMETHODIMP get_Hotkey6Shift(BSTR*) override;
    STDMETHODIMP put_Hotkey6Shift(BSTR) override;
    STDMETHODIMP get_Hotkey7Shift(BSTR*) override;
    STDMETHODIMP put_Hotkey7Shift(BSTR) override;
    STDMETHODIMP get_Hotkey8Char(BSTR*) override;
    STDMETHODIMP put_Hotkey8Char(BSTR) override;
    STDMETHODIMP get_Hotkey8Shift(BSTR*) override;
    STDMETHODIMP put_Hotkey8Shift(BSTR) override;
    STDMETHODIMP get_Hotkey9Char(BSTR*) override;
    STDMETHODIMP put_Hotkey9Char(BSTR) override;
    STDMETHODIMP get_Hotkey9Shift(BSTR*) override;
    STDMETHODIMP put_Hotkey9Shift(BSTR) override;
    STDMETHODIMP get_Hotkey10Char(BSTR*) override;
    STDMETHODIMP put_Hotkey10Char(BSTR) override;
    STDMETHODIMP get_Hotkey10Shift(BSTR*) override;
    STDMETHODIMP put_Hotkey10Shift(BSTR) override;
    STDMETHODIMP get_ControlWindowText(BSTR*) override;
    STDMETHODIMP put_ControlWindowText(BSTR) override;
    STDMETHODIMP get_CacheQELFile(VARIANT_BOOL*) override;
    STDMETHODIMP put_CacheQELFile(VARIANT_BOOL) override;
    STDMETHODIMP get_ScreenPercent(LONG*) override;
    STDMETHODIMP put_ScreenPercent(LONG) override;
    STDMETHODIMP get_ZWLMode(VARIANT_BOOL*) override;
    STDMETHODIMP put_ZWLMode(VARIANT_BOOL) override;
    STDMETHODIMP get_TransportReconnectEnabled(VARIANT_BOOL*) override;
    STDMETHODIMP put_TransportReconnectEnabled(VARIANT_BOOL) override;
    STDMETHODIMP get_TransportReconnectDelay(LONG*) override;
    STDMETHODIMP put_TransportReconnectDelay(LONG) override;
    STDMETHODIMP get_TransportReconnectRetries(LONG*) override;
    STDMETHODIMP put_TransportReconnectRetries(LONG) override;
    STDMETHODIMP get_AutoLogonAllowed(VARIANT_BOOL*) override;
    STDMETHODIMP put_AutoLogonAllowed(VARIANT_BOOL) override;
    STDMETHODIMP get_EnableSessionSharingClient(VARIANT_BOOL*) override;
    STDMETHODIMP put_EnableSessionSharingClient(VARIANT_BOOL) override;
    STDMETHODIMP get_SessionSharingName(BSTR*) override;
    STDMETHODIMP put_SessionSharingName(BSTR) override;
    STDMETHODIMP get_SessionSharingLaunchOnly(VARIANT_BOOL*) override;
    STDMETHODIMP put_SessionSharingLaunchOnly(VARIANT_BOOL) override;
    STDMETHODIMP get_DisableCtrlAltDel(VARIANT_BOOL*) override;
    STDMETHODIMP put_DisableCtrlAltDel(VARIANT_BOOL) override;
    STDMETHODIMP get_SessionCacheEnable(VARIANT_BOOL*) override;
    STDMETHODIMP put_SessionCacheEnable(VARIANT_BOOL) override;
    STDMETHODIMP get_SessionCacheTimeout(LONG*) override;
    STDMETHODIMP put_SessionCacheTimeout(LONG) override;
    STDMETHODIMP get_OutputMode(OutputMode*) override;
    STDMETHODIMP put_OutputMode(OutputMode) override;
    STDMETHODIMP get_SessionExitTimeout(LONG*) override;
    STDMETHODIMP put_SessionExitTimeout(LONG) override;
    STDMETHODIMP get_EnableSessionSharingHost(VARIANT_BOOL*) override;
    STDMETHODIMP put_EnableSessionSharingHost(VARIANT_BOOL) override;
    STDMETHODIMP get_LongCommandLine(BSTR*) override;
    STDMETHODIMP put_LongCommandLine(BSTR) override;
    STDMETHODIMP get_ZWLDisableSessionSharing(VARIANT_BOOL*) override;
    STDMETHODIMP put_ZWLDisableSessionSharing(VARIANT_BOOL) override;
    STDMETHODIMP get_SessionSharingKey(BSTR*) override;
    STDMETHODIMP put_SessionSharingKey(BSTR) override;
    STDMETHODIMP get_IPCLaunch(VARIANT_BOOL*) override;
    STDMETHODIMP put_IPCLaunch(VARIANT_BOOL) override;
    STDMETHODIMP get_AudioDuringDetach(VARIANT_BOOL*) override;
    STDMETHODIMP put_AudioDuringDetach(VARIANT_BOOL) override;
    STDMETHODIMP get_Hotkey11Char(BSTR*) override;
    STDMETHODIMP put_Hotkey11Char(BSTR) override;
    STDMETHODIMP get_Hotkey11Shift(BSTR*) override;
    STDMETHODIMP put_Hotkey11Shift(BSTR) override;
    STDMETHODIMP get_VirtualCOMPortEmulation(VARIANT_BOOL*) override;
    STDMETHODIMP put_VirtualCOMPortEmulation(VARIANT_BOOL) override;
    STDMETHODIMP get_Hotkey7Char(BSTR*) override;
    STDMETHODIMP put_Hotkey7Char(BSTR) override;
    STDMETHODIMP get_InOstravaleViewer(VARIANT_BOOL*) override;
    STDMETHODIMP put_InOstravaleViewer(VARIANT_BOOL) override;
    STDMETHODIMP get_jcmSessionID(INT64*) override;
    STDMETHODIMP put_jcmSessionID(INT64) override;
    STDMETHODIMP get_clSessionId(INT64*) override;
    STDMETHODIMP put_clSessionId(INT64) override;
    STDMETHODIMP get_TransactionId(BSTR*) override;
    STDMETHODIMP put_TransactionId(BSTR) override;
    // Connection, session, window, scaling, channel, input, enumeration and launch-file members.
    STDMETHODIMP AboutBox() override;
    STDMETHODIMP Connect() override;
    STDMETHODIMP Disconnect() override;
    STDMETHODIMP Logoff() override;
    STDMETHODIMP LoadQelFile(BSTR) override;
    STDMETHODIMP RunPublishedApplication(BSTR, BSTR) override;
    STDMETHODIMP SetSessionEndAction(QELSessionEndAction) override;
    STDMETHODIMP IsConnected(VARIANT_BOOL*) override;
    STDMETHODIMP GetInterfaceVersion(BSTR*) override;
    STDMETHODIMP GetSessionString(QELSessionString, BSTR*) override;
    STDMETHODIMP GetSessionCounter(QELSessionCounter, LONG*) override;
    STDMETHODIMP Startup() override;
    STDMETHODIMP ScaleEnable(LONG*) override;
    STDMETHODIMP ScaleDisable(LONG*) override;
    STDMETHODIMP ScaleUp(LONG*) override;
    STDMETHODIMP ScaleDown(LONG*) override;
    STDMETHODIMP ScaleSize(LONG, LONG, LONG*) override;
    STDMETHODIMP ScalePercent(LONG, LONG*) override;
    STDMETHODIMP ScaleToFit(LONG*) override;
    STDMETHODIMP ScaleDialog(LONG*) override;
    STDMETHODIMP CreateChannels(BSTR, LONG*) override;
    STDMETHODIMP SendChannelData(BSTR, BSTR, LONG, QELVCDataType, LONG*) override;
    STDMETHODIMP GetChannelCount(LONG*) override;
    STDMETHODIMP GetChannelName(LONG, BSTR*) override;
    STDMETHODIMP GetChannelNumber(BSTR, LONG*) override;
    STDMETHODIMP GetGlobalChannelCount(LONG*) override;
    STDMETHODIMP GetGlobalChannelName(LONG, BSTR*) override;
    STDMETHODIMP GetGlobalChannelNumber(BSTR, LONG*) override;
    STDMETHODIMP GetMaxChannelCount(LONG*) override;
    STDMETHODIMP GetMaxChannelWrite(LONG*) override;
    STDMETHODIMP GetMaxChannelRead(LONG*) override;
    STDMETHODIMP SetChannelFlags(BSTR, LONG, LONG*) override;
    STDMETHODIMP GetChannelFlags(BSTR, LONG*) override;
    STDMETHODIMP GetChannelDataSize(BSTR, LONG*) override;
    STDMETHODIMP GetChannelDataType(BSTR, QELVCDataType*) override;
    STDMETHODIMP GetChannelData(BSTR, QELVCDataType, BSTR*) override;
    STDMETHODIMP EnumerateServers(LONG_PTR*) override;
    STDMETHODIMP EnumerateApplications(LONG_PTR*) override;
    STDMETHODIMP EnumerateFarms(LONG_PTR*) override;
    STDMETHODIMP GetEnumNameCount(LONG_PTR, LONG*) override;
    STDMETHODIMP GetEnumNameByIndex(LONG_PTR, LONG, BSTR*) override;
    STDMETHODIMP CloseEnumHandle(LONG_PTR, LONG*) override;
    STDMETHODIMP GetWindowWidth(QELWindowType, LONG, LONG*) override;
    STDMETHODIMP GetWindowHeight(QELWindowType, LONG, LONG*) override;
    STDMETHODIMP SetWindowSize(QELWindowType, LONG, LONG, LONG, LONG*) override;
    STDMETHODIMP GetWindowXPosition(QELWindowType, LONG, LONG*) override;
    STDMETHODIMP GetWindowYPosition(QELWindowType, LONG, LONG*) override;
    STDMETHODIMP SetWindowPosition(QELWindowType, LONG, LONG, LONG, LONG*) override;
    STDMETHODIMP DisplayWindow(QELWindowType, LONG*) override;
    STDMETHODIMP HideWindow(QELWindowType, LONG*) override;
    STDMETHODIMP UndockWindow(LONG*) override;
    STDMETHODIMP DockWindow(LONG*) override;
    STDMETHODIMP PlaceWindowOnTop(LONG*) override;
    STDMETHODIMP PlaceWindowOnBottom(LONG*) override;
    STDMETHODIMP MinimizeWindow(LONG*) override;
    STDMETHODIMP MaximizeWindow(LONG*) override;
    STDMETHODIMP RestoreWindow(LONG*) override;
    STDMETHODIMP ShowTitleBar(LONG*) override;
    STDMETHODIMP HideTitleBar(LONG*) override;
    STDMETHODIMP EnableSizingBorder(LONG*) override;
    STDMETHODIMP DisableSizingBorder(LONG*) override;
    STDMETHODIMP FullScreenWindow(LONG*) override;
    STDMETHODIMP FocusWindow(LONG*) override;
    STDMETHODIMP IsWindowDocked(VARIANT_BOOL*) override;
    STDMETHODIMP GetSessionWidth(LONG*) override;
    STDMETHODIMP GetSessionHeight(LONG*) override;
    STDMETHODIMP GetSessionColorDepth(LONG*) override;
    STDMETHODIMP GetScreenWidth(LONG*) override;
    STDMETHODIMP GetScreenHeight(LONG*) override;
    STDMETHODIMP GetScreenColorDepth(LONG*) override;
    STDMETHODIMP NewWindow(LONG, LONG, LONG, LONG, LONG, LONG*) override;
    STDMETHODIMP DeleteWindow(LONG*) override;
    STDMETHODIMP EnableKeyboardInput(LONG*) override;
    STDMETHODIMP DisableKeyboardInput(LONG*) override;
    STDMETHODIMP IsKeyboardInputEnabled(VARIANT_BOOL*) override;
    STDMETHODIMP EnableMouseInput(LONG*) override;
    STDMETHODIMP DisableMouseInput(LONG*) override;
    STDMETHODIMP IsMouseInputEnabled(VARIANT_BOOL*) override;
    STDMETHODIMP GetClientNetworkName(BSTR*) override;
    STDMETHODIMP GetClientAddressCount(LONG*) override;
    STDMETHODIMP GetClientAddress(LONG, BSTR*) override;
    STDMETHODIMP AttachSession(BSTR, LONG*) override;
    STDMETHODIMP DetachSession(BSTR, LONG*) override;
    STDMETHODIMP GetCachedSessionCount(LONG*) override;
    STDMETHODIMP IsSessionAttached(BSTR, VARIANT_BOOL*) override;
    STDMETHODIMP IsSessionDetached(BSTR, VARIANT_BOOL*) override;
    STDMETHODIMP IsSessionRunning(BSTR, VARIANT_BOOL*) override;
    STDMETHODIMP SetSessionId(BSTR, LONG*) override;
    STDMETHODIMP DisconnectSessions(BSTR, LONG_PTR*) override;
    STDMETHODIMP LogoffSessions(BSTR, LONG_PTR*) override;
    STDMETHODIMP SetSessionGroupId(BSTR, LONG*) override;
    STDMETHODIMP GetSessionHandle(LONG_PTR*) override;
    STDMETHODIMP SwitchSession(LONG_PTR, LONG*) override;
    STDMETHODIMP GetSessionCount(LONG*) override;
    STDMETHODIMP GetSessionHandleByIndex(LONG, LONG_PTR*) override;
    STDMETHODIMP GetSessionGroupCount(BSTR, LONG*) override;
    STDMETHODIMP IsPassThrough(VARIANT_BOOL*) override;
    STDMETHODIMP SetSessionSize(LONG, LONG, LONG, LONG, LONG*) override;
    STDMETHODIMP GetEngineWndHandle(INT64*) override;
    STDMETHODIMP CreateChannelComms(BSTR, BSTR, VARIANT_BOOL*) override;
    STDMETHODIMP EnumerateJCMSessions(LONG_PTR*) override;
    STDMETHODIMP StartMonitoringJCMSession(BSTR, VARIANT_BOOL) override;
    STDMETHODIMP StopMonitoringJCMSession(BSTR) override;
    STDMETHODIMP GetCDMSecuritySettings(LONG*) override;
    STDMETHODIMP SetCDMSecuritySettings(LONG) override;
    STDMETHODIMP GetAudioInSecuritySettings(LONG*) override;
    STDMETHODIMP SetAudioInSecuritySettings(LONG) override;
    STDMETHODIMP GetFlashSecuritySettings(LONG*) override;
    STDMETHODIMP SetFlashSecuritySettings(LONG) override;
    STDMETHODIMP GetTWAINSecuritySettings(LONG*) override;
    STDMETHODIMP SetTWAINSecuritySettings(LONG) override;
    STDMETHODIMP GetReconnectSettings(RECONNECT_SETTING_DATA*) override;
    STDMETHODIMP SendQelFileContent(BSTR) override;
    STDMETHODIMP LaunchLease(BSTR) override;
    STDMETHODIMP LaunchLeaseFile(BSTR) override;
    STDMETHODIMP GetSessionGUID(BSTR*) override;
    STDMETHODIMP get_Session(ISession**) override;

protected:
    std::span<com::ConnectionPoint* const> ConnectionPoints() override { return points_; }
    std::span<const com::PropertyEntry> PropertyMap() const override;
    HRESULT OnDraw(const com::DrawInfo& info) override;
    bool ProcessWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    IDispatch* ControlDispatch() override { return static_cast<IQELClient*>(this); }

private:
    // One load by name. Everything runs on the host's thread; with `background` the transfer itself runs on the
    // background loader, which hands each piece and the end back to this thread (OnLoaderNews). The load's fields
    // below are guarded by loadLock_, which is never held across a call into the page, the instance's events, a
    // wait for the network or a connection; a load that a newer one (or the control's release) has overtaken drops
    // what still comes for it.
    HRESULT LoadQelFileWith(BSTR name, bool background);
    HRESULT FetchLaunchFile(BSTR url, std::uint32_t unresolved, std::uint32_t generation, bool background);
    // The loader thread's transfer, whose pieces come back through the news window.
    HRESULT StartLaunchTransfer(BSTR url, std::uint32_t unresolved, std::uint32_t generation);
    // The whole transfer on this thread, or a moniker's download when WinINet cannot open the URL.
    HRESULT ReadLaunchFileHere(BSTR url, std::uint32_t unresolved, std::uint32_t generation);
    int OnWinInetData(std::uint32_t generation, const void* data, DWORD size);
    // The moniker road, for a URL that WinINet cannot open.
    HRESULT StartMonikerDownload(BSTR url, std::uint32_t unresolved, std::uint32_t generation);
    // The completion of the load `generation`; what comes for a load that is no longer current is dropped.
    void OnLaunchFileLoaded(HRESULT result, std::uint32_t generation);
    // Keeps a piece of the load `generation` until the whole file has come: 1 kept, 0 refused (no memory, or the
    // content would reach its limit; the code in `status`), -1 no longer the current load.
    int AppendLoadPiece(std::uint32_t generation, WipedBuffer&& piece, QcoStatus* status);
    // Makes the pieces kept the instance's content, in one append; false when they cannot be.
    bool HandContentOver(std::uint32_t generation);
    // Every way of giving the control a launch file starts here: the running load, its download and its transfer
    // are given up, and the new load's number is answered. With loadLock_ held.
    std::uint32_t OvertakeLoadLocked();
    void OvertakeLoad();
    // Lets go of the background transfer `transfer` if it is still the control's, cutting it off when asked.
    void DropTransfer(qelclobj::LaunchTransfer* transfer, bool cutOff);
    // The end of a property-bag load, on the host's thread after the load has returned: the initial properties,
    // then the load that was deferred during it.
    void RunDeferredLoad();
    // Asks the host's thread, by a posted message, to run RunDeferredLoad once the property-bag load has returned.
    HRESULT PostDeferredLoad();
    void OnLoaderNews(std::uint32_t generation);
    // What reaches the host's thread through the news window: the background loader's news, the end of a
    // property-bag load, and a hold to let go of.
    static constexpr UINT kLoaderNewsMessage = WM_APP + 1;
    static constexpr UINT kDeferredLoadMessage = WM_APP + 2;
    static constexpr UINT kReleaseHoldMessage = WM_APP + 3;
    static LRESULT CALLBACK NewsProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    // The news window is made with the control, on its thread, and let go of at its release; null before and after.
    HWND NewsWindow();
    void MakeNewsWindow();
    void DestroyNewsWindow();
    // Ends the background loader: a transfer or download still running is cut off, and the release waits, within a
    // bound, for the loader thread; a loader left behind holds only its own record and the module.
    void CutOffLoader();
    HRESULT SetStockReadyState(LONG state);
    // Gives up a running download for good: its callback no longer knows the control.
    void AbortDownload();
    HRESULT IsHostAllowedOver(IUnknown* site, bool isClientSite, std::uint32_t* allowed);
    // The container's side of moving and sizing the control's own window: the in-place site hears of a new
    // position; a new size (of at most 65535 each way) goes to the extent and the client site's layout, unless the
    // window has it already. Without a window, a client site or a container that lays the control out, the client
    // object sizes the window itself.
    enum class ControlSizing { kDone, kLeftToClientObject };
    void ReportControlPosition(LONG x, LONG y, LONG flags);
    ControlSizing RequestControlSize(LONG width, LONG height, LONG flags);
    std::int32_t ShowZoneRefusalBox();
    // Maps the page of a browser's site to its zone, once: from SetClientSite and from SetSite.
    void MapPageZone(IUnknown* site);
    HRESULT SaveNamedProperties(IStream* stream);
    // The row's stored text, in a buffer of the client object's; the caller has passed the zone gate.
    QcoStatus ReadTypedValue(PropertyId id, wchar_t** text);
    // The typed getters' form: `value` is read from the stored text by `fromText`, else from the row's default by
    // `fromDefault`; a text that cannot be allocated answers kNoResultString.
    template <typename Value, typename FromText, typename FromDefault>
    HRESULT LoadTypedValue(PropertyId id, Value* value, FromText fromText, FromDefault fromDefault);
    // The typed setters' form: zone gate, request edit, store through `store`(name), then the notifications.
    template <typename Store>
    HRESULT StoreTypedValue(PropertyId id, Store&& store);
    // The setters' and the colour getter's form of CheckPropZone: a refusal (error object set) answers 133 itself,
    // not ReturnError's S_FALSE.
    HRESULT RefuseOutsideZone(PropertyId id);

    QcoInstance instance_ = nullptr;
    std::int32_t connected_ = 0;
    std::uint32_t downloadState_ = 0;
    char productText_[80] = {};
    std::uint32_t loading_ = 0;
    std::uint32_t deferredLaunchFile_ = 0;
    std::uint32_t hostAllowed_ = 0;
    BSTR downloadUrl_ = nullptr;
    BSTR pendingLaunchFile_ = nullptr;
    BSTR monikerName_ = nullptr;
    BSTR pageUrl_ = nullptr;
    std::uint32_t pageZone_ = 0;
    std::uint32_t zoneKnown_ = 0;
    std::uint32_t safetyMark_ = 0;
    DWORD safetyOptions_ = 0;
    std::int32_t ignoreZones_ = -1;
    std::int32_t disableZonePopup_ = -1;
    IBindHost* bindHost_ = nullptr;
    IBindStatusCallback* bindStatus_ = nullptr;
    ISession* session_ = nullptr;
    IInternetSecurityManager* securityManager_ = nullptr;
    BOOL tabStop_ = TRUE;
    LONG readyState_ = 0;
    // The times that a local launch file carries, for the load that read them.
    std::uint64_t launchFileStart_ = 0;
    std::uint64_t launchFileEnd_ = 0;
    bool launchFileTimesFound_ = false;

    bool controlCounted_ = false;
    QcoCallbackBlock callbacks_{};
    com::ConnectionPoint propertyNotify_;
    std::array<com::ConnectionPoint*, 2> points_;

    CriticalSection loadLock_;
    std::uint32_t loadGeneration_ = 0;
    bool loaderCutOff_ = false;
    qelclobj::LaunchTransfer* transfer_ = nullptr;  // the background transfer of the current load, or null
    std::uint32_t transferUnresolved_ = 0;          // the unresolved mark of that transfer's URL
    HWND newsWindow_ = nullptr;                     // hears of the background transfer and of a load's end
    std::deque<WipedBuffer> loadPieces_;            // what has come of the current load so far
    std::uint64_t loadBytes_ = 0;                   // their bytes
};
