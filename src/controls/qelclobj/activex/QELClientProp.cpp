#include "controls/qelclobj/activex/QELClientProp.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "com/Module.h"
#include "controls/qelclobj/activex/PersistStream.h"
#include "controls/qelclobj/activex/SecureString.h"
#include "controls/qelclobj/activex/WideBuffer.h"
#include "qco/QcoPropApi.h"
#include "runtime/Owners.h"
#include "runtime/Trace.h"

namespace {

using namespace qelclobj::page;

constexpr std::uint32_t kTextTag = 0x10000;
constexpr int kTextStep = 256;
constexpr int kTitleChars = 256;

HINSTANCE Resources() { return com::Module::Get()->ResourceInstance(); }

std::string LoadText(int id) {
    char text[kTitleChars] = {};
    ::LoadStringA(Resources(), static_cast<UINT>(id), text, kTitleChars);
    return text;
}

// A list-view cell's text, read with a buffer that grows until the text fits.
std::string CellText(HWND list, int row, int column) {
    std::vector<char> buffer;
    for (int size = kTextStep;; size += kTextStep) {
        buffer.assign(static_cast<size_t>(size), '\0');
        LVITEMA item{};
        item.iSubItem = column;
        item.pszText = buffer.data();
        item.cchTextMax = size;
        const LRESULT length =
            ::SendMessageA(list, LVM_GETITEMTEXTA, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
        if (length < size - 1) return std::string(buffer.data(), static_cast<size_t>(length));
    }
}

// A dialog item's text, read with a buffer that grows until the text fits.
std::string ItemText(HWND dialog, int id) {
    std::vector<char> buffer;
    for (int size = kTextStep;; size += kTextStep) {
        buffer.assign(static_cast<size_t>(size), '\0');
        const UINT length = ::GetDlgItemTextA(dialog, id, buffer.data(), size);
        if (static_cast<int>(length) < size - 1) {
            std::string text(buffer.data(), length);
            WipeMemory(buffer.data(), buffer.size());
            return text;
        }
    }
}

void SetCellText(HWND list, int row, int column, const char* text) {
    LVITEMA item{};
    item.iSubItem = column;
    item.pszText = const_cast<char*>(text);
    ::SendMessageA(list, LVM_SETITEMTEXTA, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

int FindRow(HWND list, const char* name) {
    LVFINDINFOA find{};
    find.flags = LVFI_STRING;
    find.psz = name;
    return static_cast<int>(
        ::SendMessageA(list, LVM_FINDITEMA, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&find)));
}

std::string RowNameOf(std::uint32_t id) {
    std::uint32_t length = 0;
    if (QcoPropTab_GetNameLengthById(id, &length) != QcoCode::kOk || length == 0) return {};
    std::string name(static_cast<size_t>(length) + 1, '\0');
    if (QcoPropTab_GetNameById(id, name.data(), length + 1) != QcoCode::kOk) return {};
    name.resize(std::strlen(name.c_str()));
    return name;
}

// The page's text of a property, empty when it holds none.
std::string StoredText(CQcoProp& properties, const char* name) {
    std::uint32_t length = 0;
    if (properties.GetValueLengthByName(name, &length) != 0 || length == 0) return {};
    std::string value(static_cast<size_t>(length) + 1, '\0');
    properties.GetStringByName(name, value.data(), length + 1);
    value.resize(std::strlen(value.c_str()));
    return value;
}

// A property that the table knows and that never leaves the control is not shown.
bool IsListed(const char* name) {
    if (name == nullptr || name[0] == '\0' || name[0] == '_') return false;
    std::uint32_t typeWord = 0;
    if (QcoPropTab_LookupByName(name, &typeWord) != QcoCode::kOk) return true;
    return (typeWord & kNotPersistedBits) == 0;
}

// The names of the control's properties whose values a page can read, so can replace.
// A value read from a control, wiped before it is freed.
class WipedValue {
public:
    WipedValue() = default;
    ~WipedValue() {
        if (value_ != nullptr) WipeMemory(value_, ::SysStringByteLen(value_));
        ::SysFreeString(value_);
    }
    WipedValue(const WipedValue&) = delete;
    WipedValue& operator=(const WipedValue&) = delete;
    BSTR* Put() { return &value_; }
    BSTR Get() const { return value_; }

private:
    BSTR value_ = nullptr;
};

// A reference to a control that the page has taken, given back when it goes.
class HeldControl {
public:
    HeldControl() = default;
    ~HeldControl() {
        if (control_ != nullptr) control_->Release();
    }
    HeldControl(const HeldControl&) = delete;
    HeldControl& operator=(const HeldControl&) = delete;
    IQELClient** Put() { return &control_; }
    IQELClient* Get() const { return control_; }
    IQELClient* operator->() const { return control_; }

private:
    IQELClient* control_ = nullptr;
};

std::vector<UniqueBstr> ReadableNames(IQELClient* control) {
    std::vector<UniqueBstr> names;
    LONG count = 0;
    if (control->GetPropCount(&count) != S_OK) return names;
    for (LONG index = 0; index < count; ++index) {
        BSTR name = nullptr;
        BSTR value = nullptr;
        const bool readable =
            control->GetPropNameByIndex(index, &name) == S_OK && control->GetPropValueByIndex(index, &value) == S_OK;
        if (value != nullptr) {
            WipeMemory(value, ::SysStringByteLen(value));
            ::SysFreeString(value);
        }
        if (readable && name != nullptr) {
            names.emplace_back(name);  // takes the text
        } else {
            ::SysFreeString(name);
        }
    }
    return names;
}

}  // namespace

// The name/value dialog.

INT_PTR CCQELPropDlg::DoModal(HWND owner) {
    return ::DialogBoxParamW(Resources(), MAKEINTRESOURCEW(kValueDialog), owner, &DialogProc,
                             reinterpret_cast<LPARAM>(this));
}

void CCQELPropDlg::SetName(const char* name) {
    hasName_ = name != nullptr;
    name_ = name != nullptr ? name : "";
}

void CCQELPropDlg::SetValue(const char* value) {
    WipeMemory(value_.data(), value_.size());
    hasValue_ = value != nullptr;
    value_ = value != nullptr ? value : "";
}

namespace {

void CopyCut(const std::string& field, char* buffer, int size) {
    if (buffer == nullptr || size < 1) return;
    const size_t length = std::min(field.size(), static_cast<size_t>(size - 1));
    std::memcpy(buffer, field.data(), length);
    buffer[length] = '\0';
}

}  // namespace

void CCQELPropDlg::GetName(char* buffer, int size) const { CopyCut(name_, buffer, size); }

void CCQELPropDlg::GetValue(char* buffer, int size) const { CopyCut(value_, buffer, size); }

int CCQELPropDlg::GetNameLength() const { return hasName_ ? static_cast<int>(name_.size()) + 1 : 0; }

int CCQELPropDlg::GetValueLength() const { return hasValue_ ? static_cast<int>(value_.size()) + 1 : 0; }

BOOL CCQELPropDlg::OnInitDialog() {
    const bool editing = mode_ == kEditMode;
    ::SetWindowTextA(window_, LoadText(editing ? kEditCaptionString : kAddCaptionString).c_str());
    const HWND name = ::GetDlgItem(window_, kNameEdit);
    if (editing) ::SendMessageA(name, EM_SETREADONLY, TRUE, 0);
    ::SetWindowTextA(name, name_.c_str());
    const HWND value = ::GetDlgItem(window_, kValueEdit);
    ::SetWindowTextA(value, value_.c_str());
    if (editing) ::SetFocus(value);
    return editing ? FALSE : TRUE;
}

void CCQELPropDlg::OnOK() {
    if (mode_ == kAddMode) SetName(ItemText(window_, kNameEdit).c_str());
    std::string typed = ItemText(window_, kValueEdit);
    SetValue(typed.c_str());
    WipeMemory(typed.data(), typed.size());
    ::EndDialog(window_, IDOK);
}

INT_PTR CALLBACK CCQELPropDlg::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) ::SetWindowLongPtrW(window, DWLP_USER, lParam);
    auto* self = reinterpret_cast<CCQELPropDlg*>(::GetWindowLongPtrW(window, DWLP_USER));
    if (self == nullptr) return FALSE;
    try {
        switch (message) {
            case WM_INITDIALOG: self->window_ = window; return self->OnInitDialog();
            case WM_COMMAND:
                if (LOWORD(wParam) == IDOK) {
                    self->OnOK();
                    return TRUE;
                }
                if (LOWORD(wParam) == IDCANCEL) {
                    ::EndDialog(window, IDCANCEL);
                    return TRUE;
                }
                return FALSE;
            default: return FALSE;
        }
    } catch (...) {
        return FALSE;
    }
}

// The page.

CQELClientProp::CQELClientProp()
    : com::PropertyPage({kPageDialog, kTitleString, kHelpFileString, kDocString}),
      properties_(new (std::nothrow) CQcoProp) {}

CQELClientProp::~CQELClientProp() { delete properties_; }

const com::InterfaceEntry* CQELClientProp::Interfaces() {
    static const com::InterfaceEntry entries[] = {
        com::Entry<CQELClientProp, IPropertyPage>(),
        {nullptr, nullptr},
    };
    return entries;
}

HRESULT CQELClientProp::Create(IUnknown* outer, REFIID iid, void** out) {
    return com::ComObject<CQELClientProp>::Create(outer, iid, out);
}

HRESULT CQELClientProp::FinalConstruct() {
    // As the control, the page aggregates no free-threaded marshaler: its dialog, its page site and the controls
    // it was given belong to the frame's thread, and a caller in another apartment reaches it through COM's proxy.
    return properties_ != nullptr ? S_OK : E_OUTOFMEMORY;
}

HWND CQELClientProp::List() const { return ::GetDlgItem(PageWindow(), kList); }

int CQELClientProp::SelectedRow() const {
    return static_cast<int>(::SendMessageA(List(), LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

bool CQELClientProp::OnPageMessage(UINT message, WPARAM wParam, LPARAM lParam, INT_PTR* result) {
    try {
        switch (message) {
            case WM_INITDIALOG: *result = OnInitDialog(); return true;
            case WM_COMMAND:
                if (HIWORD(wParam) != BN_CLICKED) return false;
                switch (LOWORD(wParam)) {
                    case kRemoveButton: RemoveSelected(); return true;
                    case kEditButton: EditSelected(); return true;
                    case kShowAllBox: ToggleShowAll(); return true;
                    default: return false;
                }
            case WM_NOTIFY: {
                const auto* header = reinterpret_cast<const NMHDR*>(lParam);
                if (header->idFrom != static_cast<UINT_PTR>(kList) || header->code != static_cast<UINT>(NM_DBLCLK))
                    return false;
                OnListDoubleClick();
                return true;
            }
            default: return false;
        }
    } catch (...) {
        // A text that could not be had ends the step that needed it.
        return true;
    }
}

BOOL CQELClientProp::OnInitDialog() {
    const HWND list = List();
    ::SendMessageA(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
    RECT client{};
    ::GetClientRect(list, &client);
    const int width = client.right - client.left;
    const int columnWidths[] = {width / 2, width - width / 2};
    const int titles[] = {kNameColumnString, kValueColumnString};
    for (int column = 0; column < 2; ++column) {
        std::string title = LoadText(titles[column]);
        LVCOLUMNA format{};
        format.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
        format.fmt = LVCFMT_LEFT;
        format.cx = columnWidths[column];
        format.pszText = title.data();
        format.iSubItem = column;
        ::SendMessageA(list, LVM_INSERTCOLUMNA, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&format));
    }
    LoadFromControl();
    FillList(showAll_);
    return TRUE;
}

void CQELClientProp::LoadFromControl() {
    HeldControl control;
    for (IUnknown* object : Objects())
        if (SUCCEEDED(object->QueryInterface(IID_IQELClient, reinterpret_cast<void**>(control.Put())))) break;
    if (control.Get() == nullptr) return;
    properties_->ClearAll();
    LONG count = 0;
    if (control->GetPropCount(&count) == S_OK) {
        for (LONG index = 0; index < count; ++index) {
            // Owned, so that a copy that runs out of memory still gives them back, the value wiped.
            UniqueBstr name;
            WipedValue value;
            // Hidden values (the passwords) cannot be read back; such a property stays out of the page's copy.
            if (control->GetPropNameByIndex(index, name.Put()) == S_OK &&
                control->GetPropValueByIndex(index, value.Put()) == S_OK) {
                BSTR nameText = name.Get();
                BSTR valueText = value.Get();
                const CSecureAnsiString ansiName(&nameText);
                const CSecureAnsiString ansiValue(&valueText);
                properties_->SetString(ansiName.Text(), ansiValue.Text(), kTextTag);
            }
        }
    }
}

void CQELClientProp::FillList(std::uint32_t showAll) {
    const HWND list = List();
    const int selected = SelectedRow();
    const std::string selectedName = selected >= 0 ? CellText(list, selected, 0) : std::string();
    ::SendMessageA(list, LVM_DELETEALLITEMS, 0, 0);

    if (showAll == 1) {
        std::uint32_t rows = 0;
        QcoPropTab_GetCount(&rows);
        for (std::uint32_t id = 0; id < rows; ++id) {
            if (!IsPersistedRow(id)) continue;
            const std::string name = RowNameOf(id);
            if (name.empty()) continue;
            const std::string value = StoredText(*properties_, name.c_str());
            InsertRow(list, name.c_str(), value.empty() ? nullptr : value.c_str());
        }
    }
    const std::uint32_t count = properties_->GetCount();
    for (std::uint32_t index = 0; index < count; ++index) {
        std::uint32_t length = 0;
        if (properties_->GetNameLengthAt(static_cast<int>(index), &length) != 0) continue;
        std::string name(static_cast<size_t>(length) + 1, '\0');
        properties_->GetNameAt(static_cast<int>(index), name.data(), length + 1);
        name.resize(std::strlen(name.c_str()));
        if (!IsListed(name.c_str())) continue;
        if (showAll == 1 && FindRow(list, name.c_str()) >= 0) continue;
        const std::string value = StoredText(*properties_, name.c_str());
        InsertRow(list, name.c_str(), value.empty() ? nullptr : value.c_str());
    }
    if (!selectedName.empty()) {
        const int row = FindRow(list, selectedName.c_str());
        if (row >= 0) SelectRow(row, TRUE);
    }
}

void CQELClientProp::InsertRow(HWND list, const char* name, const char* value) {
    LVITEMA item{};
    item.mask = LVIF_TEXT;
    item.iItem = 0;
    item.pszText = const_cast<char*>(name);
    const int row = static_cast<int>(::SendMessageA(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item)));
    if (row < 0 || value == nullptr) return;
    SetCellText(list, row, 1, value);
    LVITEMA state{};
    state.stateMask = LVIS_FOCUSED | LVIS_SELECTED;
    state.state = LVIS_FOCUSED | LVIS_SELECTED;
    ::SendMessageA(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&state));
    ::SendMessageA(list, LVM_ENSUREVISIBLE, static_cast<WPARAM>(row), FALSE);
}

void CQELClientProp::SelectRow(int index, BOOL scroll) {
    const HWND list = List();
    const int count = static_cast<int>(::SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
    if (count <= 0) return;
    if (index >= count) index = count - 1;
    if (index < 0) index = 0;
    LVITEMA state{};
    state.stateMask = LVIS_FOCUSED | LVIS_SELECTED;
    state.state = LVIS_FOCUSED | LVIS_SELECTED;
    ::SendMessageA(list, LVM_SETITEMSTATE, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&state));
    if (scroll) ::SendMessageA(list, LVM_ENSUREVISIBLE, static_cast<WPARAM>(index), FALSE);
}

void CQELClientProp::RemoveRow(int index) {
    const HWND list = List();
    const std::string name = CellText(list, index, 0);
    properties_->RemoveByName(name.c_str());
    if (showAll_ == 1) {
        SetCellText(list, index, 1, "");
    } else {
        ::SendMessageA(list, LVM_DELETEITEM, static_cast<WPARAM>(index), 0);
        SelectRow(index, TRUE);
    }
    SetDirty(true);
}

void CQELClientProp::RemoveSelected() {
    const int row = SelectedRow();
    if (row >= 0) RemoveRow(row);
}

void CQELClientProp::EditRow(int index) {
    const HWND list = List();
    const std::string name = CellText(list, index, 0);
    std::string value = CellText(list, index, 1);
    CCQELPropDlg dialog(CCQELPropDlg::kEditMode);
    dialog.SetName(name.c_str());
    dialog.SetValue(value.c_str());
    WipeMemory(value.data(), value.size());
    if (dialog.DoModal(::GetActiveWindow()) != IDOK) return;
    std::string edited(static_cast<size_t>(dialog.GetValueLength()) + 1, '\0');
    dialog.GetValue(edited.data(), static_cast<int>(edited.size()));
    properties_->SetString(name.c_str(), edited.c_str(), kTextTag);
    SetCellText(list, index, 1, edited.c_str());
    WipeMemory(edited.data(), edited.size());
    SetDirty(true);
}

void CQELClientProp::EditSelected() {
    const int row = SelectedRow();
    if (row >= 0) EditRow(row);
}

void CQELClientProp::OnListDoubleClick() { EditSelected(); }

void CQELClientProp::ToggleShowAll() {
    showAll_ = showAll_ != 0 ? 0 : 1;
    FillList(showAll_);
}

STDMETHODIMP CQELClientProp::Apply() {
    if (IsPageDirty() != S_OK) return S_OK;
    return GuardSecureStrings([&] {
        for (IUnknown* object : Objects()) {
            // Owned, so that a copy that runs out of memory below still gives the control back.
            HeldControl control;
            if (FAILED(object->QueryInterface(IID_IQELClient, reinterpret_cast<void**>(control.Put())))) continue;
            // What the page shows replaces what the control holds, except the values that the page could not
            // read: clearing those would lose them (the passwords).
            std::set<std::string> kept;
            const std::uint32_t count = properties_->GetCount();
            std::vector<std::pair<CSecureAnsiString, CSecureAnsiString>> pairs;
            for (std::uint32_t index = 0; index < count; ++index) {
                std::uint32_t nameLength = 0;
                std::uint32_t valueLength = 0;
                if (properties_->GetNameLengthAt(static_cast<int>(index), &nameLength) != 0 ||
                    properties_->GetValueLengthAt(static_cast<int>(index), &valueLength) != 0)
                    continue;
                std::string name(static_cast<size_t>(nameLength) + 1, '\0');
                std::string value(static_cast<size_t>(valueLength) + 1, '\0');
                // Wiped on every way out, a copy below that runs out of memory included.
                const struct Wipe {
                    std::string& text;
                    ~Wipe() { WipeMemory(text.data(), text.size()); }
                } wipe{value};
                properties_->GetNameAt(static_cast<int>(index), name.data(), nameLength + 1);
                properties_->GetStringAt(static_cast<int>(index), value.data(), valueLength + 1);
                kept.insert(name.c_str());
                pairs.emplace_back(CSecureAnsiString(name.c_str()), CSecureAnsiString(value.c_str()));
            }
            for (const UniqueBstr& name : ReadableNames(control.Get())) {
                const CSecureAnsiString ansi(name.Get());
                if (kept.count(ansi.Text()) == 0) control->DeleteProp(name.Get());
            }
            for (const auto& [name, value] : pairs) {
                UniqueBstr wideName(BstrFromAnsi(name.Text()));
                UniqueBstr wideValue(BstrFromAnsi(value.Text()));
                if (wideName && wideValue) control->SetProp(wideName.Get(), wideValue.Get());
                if (wideValue) WipeMemory(wideValue.Get(), ::SysStringByteLen(wideValue.Get()));
            }
        }
        SetDirty(false);
        return S_OK;
    });
}
