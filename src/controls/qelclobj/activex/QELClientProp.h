// The control's property page: a two-column list of the control's named properties and their values, a button
// that edits the selected value in a small name/value dialog, a button that removes the selected property and a box
// that also lists every known property of the table. The page edits its own copy of the properties and Apply
// writes the copy back into each control it was given, through IQELClient.
//
// The dialogs and their texts come from the module's resource instance (the localised resource library).
// Everything runs on the frame's user-interface thread; the name/value dialog is modal.
#pragma once

#include <windows.h>
#include <commctrl.h>
#include <ocidl.h>

#include <string>

#include "com/ComObject.h"
#include "com/PropertyPage.h"
#include "controls/qelclobj/activex/qdqel_h.h"
#include "qco/PropItem.h"

// Resources of the page and of its name/value dialog.
namespace qelclobj::page {
inline constexpr int kPageDialog = 104;
inline constexpr int kValueDialog = 105;
inline constexpr int kTitleString = 101;
inline constexpr int kHelpFileString = 102;
inline constexpr int kDocString = 103;
inline constexpr int kNameColumnString = 104;
inline constexpr int kValueColumnString = 105;
inline constexpr int kAddCaptionString = 106;
inline constexpr int kEditCaptionString = 107;
inline constexpr int kList = 201;
inline constexpr int kEditButton = 202;
inline constexpr int kRemoveButton = 203;
inline constexpr int kShowAllBox = 204;
inline constexpr int kNameEdit = 205;
inline constexpr int kValueEdit = 206;
}  // namespace qelclobj::page

// The name/value dialog: edits one property's value (edit mode, the name is fixed) or a new pair (add mode).
class CCQELPropDlg {
public:
    explicit CCQELPropDlg(std::uint32_t mode) : mode_(mode) {}
    static constexpr std::uint32_t kAddMode = 0;
    static constexpr std::uint32_t kEditMode = 1;

    // Runs the dialog modally, owned by `owner`; IDOK, IDCANCEL, or -1 when it could not be shown.
    INT_PTR DoModal(HWND owner);

    void SetName(const char* name);
    void SetValue(const char* value);
    // Copies the field into the buffer, cut to size - 1 characters; nothing for a null buffer or a size below 1.
    void GetName(char* buffer, int size) const;
    void GetValue(char* buffer, int size) const;
    // The field's length + 1, 0 when it is not set.
    int GetNameLength() const;
    int GetValueLength() const;

    BOOL OnInitDialog();
    void OnOK();

private:
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    HWND window_ = nullptr;
    std::uint32_t mode_;
    std::string name_;
    std::string value_;
    bool hasName_ = false;
    bool hasValue_ = false;
};

class CQELClientProp : public com::ObjectRoot, public com::PropertyPage {
public:
    CQELClientProp();
    ~CQELClientProp();

    static const com::InterfaceEntry* Interfaces();
    static HRESULT Create(IUnknown* outer, REFIID iid, void** out);

    HRESULT FinalConstruct();

    // Writes the page's properties into every control it was given; properties that the page could not read
    // (the hidden ones) are left as they are.
    STDMETHODIMP Apply() override;

    BOOL OnInitDialog();
    void LoadFromControl();
    void FillList(std::uint32_t showAll);
    void InsertRow(HWND list, const char* name, const char* value);
    void SelectRow(int index, BOOL scroll);
    void RemoveRow(int index);
    void RemoveSelected();
    void EditRow(int index);
    void EditSelected();
    void ToggleShowAll();
    void OnListDoubleClick();

protected:
    bool OnPageMessage(UINT message, WPARAM wParam, LPARAM lParam, INT_PTR* result) override;

private:
    HWND List() const;
    int SelectedRow() const;

    std::uint32_t showAll_ = 0;
    CQcoProp* properties_;
};
