// Members of IQELClient whose client-object entries are not in the client object yet.
#include "controls/qelclobj/activex/QELClient.h"

// PENDING: the client object's entries for the session cache (attach, detach, the cached count and the three
// probes), the session and group ids, the session GUID, the headless session object and the local machine's name
// and addresses; until they exist these members answer E_NOTIMPL.
// clang-format off
STDMETHODIMP CQELClient::GetClientNetworkName(BSTR*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::GetClientAddressCount(LONG*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::GetClientAddress(LONG, BSTR*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::AttachSession(BSTR, LONG*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::DetachSession(BSTR, LONG*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::GetCachedSessionCount(LONG*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::IsSessionAttached(BSTR, VARIANT_BOOL*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::IsSessionDetached(BSTR, VARIANT_BOOL*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::IsSessionRunning(BSTR, VARIANT_BOOL*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::SetSessionId(BSTR, LONG*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::SetSessionGroupId(BSTR, LONG*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::GetSessionGUID(BSTR*) { return E_NOTIMPL; }
STDMETHODIMP CQELClient::get_Session(ISession**) { return E_NOTIMPL; }
// clang-format on
