// The control's property page as a property frame drives it: the list of the control's properties, removing and
// editing a row in the name/value dialog, the box that lists every known property, and Apply, which writes the
// page's copy back without losing the values that the page could not read.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>
#include <ocidl.h>
#include <olectl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "activex/ControlCalls.h"
#include "activex/PropertyPageSuite.h"
#include "controls/qelclobj/activex/qdqel_h.h"

namespace {

// Drives the page from outside, by window messages to its child controls and by its COM interface,
// and compares the rows on screen with what the control stores. The fixture makes a control, a
// page and a frame window for each test; Open joins them and gives the dialog window whose
// children carry the ids below. The edit dialog blocks the test's own thread, so a timer started
// before the click fills it in and closes it, and leaves what it saw in a global.
constexpr int kList = 201;
constexpr int kEditButton = 202;
constexpr int kRemoveButton = 203;
constexpr int kShowAllBox = 204;
constexpr int kNameEdit = 205;
constexpr int kValueEdit = 206;

// The site keeps the page's status reports in the order they came. It is a member of the fixture,
// so its count starts at 1 for that owner and reaching zero would delete nothing.
class PageSite final : public IPropertyPageSite {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        *out = nullptr;
        if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IPropertyPageSite)) return E_NOINTERFACE;
        *out = static_cast<IPropertyPageSite*>(this);
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override { return --refs_; }
    STDMETHODIMP OnStatusChange(DWORD flags) override {
        statuses.push_back(flags);
        return S_OK;
    }
    STDMETHODIMP GetLocaleID(LCID* locale) override {
        *locale = 0x409;
        return S_OK;
    }
    STDMETHODIMP GetPageContainer(IUnknown**) override { return E_NOTIMPL; }
    // S_FALSE tells the page that the site did not use the key.
    STDMETHODIMP TranslateAccelerator(MSG*) override { return S_FALSE; }

    std::vector<DWORD> statuses;

private:
    ULONG refs_ = 1;
};

using Rows = std::vector<std::pair<std::wstring, std::wstring>>;

// Reads one cell; a text of more than 511 characters comes back cut to the buffer.
std::wstring Cell(HWND list, int row, int column) {
    wchar_t text[512] = {};
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = text;
    item.cchTextMax = 512;
    ::SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    return text;
}

Rows RowsOf(HWND list) {
    Rows rows;
    const int count = static_cast<int>(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    for (int row = 0; row < count; ++row) rows.emplace_back(Cell(list, row, 0), Cell(list, row, 1));
    return rows;
}

// The index holds only until the rows change, so the tests look a row up again before each use. A
// missing name gives -1.
int RowNamed(HWND list, const wchar_t* name) {
    const Rows rows = RowsOf(list);
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].first == name) return static_cast<int>(i);
    return -1;
}

bool HasRow(HWND list, const wchar_t* name) { return RowNamed(list, name) >= 0; }

// The row must exist: this message takes -1, RowNamed's answer for a missing name, to mean all
// items.
void Select(HWND list, int row) {
    LVITEMW state{};
    state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    state.state = LVIS_SELECTED | LVIS_FOCUSED;
    ::SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&state));
}

// The click is sent, not posted, so the page's handler has finished when this returns. For the
// edit button that means after the dialog has closed.
void Click(HWND page, int button) { ::SendMessageW(::GetDlgItem(page, button), BM_CLICK, 0, 0); }

// Keeps a picture of the window as a 24-bit bitmap file, for a person to look at.
void SaveScreenshot(HWND window, const char* path) {
    // The bounds and the device context both cover the whole window, so the title bar and borders
    // are in the picture.
    RECT bounds{};
    ::GetWindowRect(window, &bounds);
    const int width = bounds.right - bounds.left;
    const int height = bounds.bottom - bounds.top;
    const HDC source = ::GetWindowDC(window);
    const HDC copy = ::CreateCompatibleDC(source);
    BITMAPINFO format{};
    format.bmiHeader.biSize = sizeof format.bmiHeader;
    format.bmiHeader.biWidth = width;
    // A positive height makes the rows run bottom-up, the usual order in a bitmap file, so the
    // bits can be written as they are.
    format.bmiHeader.biHeight = height;
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 24;
    void* bits = nullptr;
    // The bitmap owns the memory behind bits, so the file is written before the bitmap is deleted.
    const HBITMAP bitmap = ::CreateDIBSection(copy, &format, DIB_RGB_COLORS, &bits, nullptr, 0);
    // The former bitmap is kept to be put back at the end, because a bitmap still selected into a
    // device context cannot be deleted.
    const HGDIOBJ old = ::SelectObject(copy, bitmap);
    ::BitBlt(copy, 0, 0, width, height, source, 0, 0, SRCCOPY);
    // Bitmap rows are padded to a multiple of 4 bytes: a width of 401 needs 1203 bytes, and (1203
    // + 3) & ~3 gives 1204.
    const DWORD stride = (static_cast<DWORD>(width) * 3 + 3) & ~3u;
    const DWORD imageSize = stride * static_cast<DWORD>(height);
    BITMAPFILEHEADER header{};
    header.bfType = 0x4D42;
    // The pixels follow the two headers directly, at 14 + 40 = 54 bytes.
    header.bfOffBits = sizeof header + sizeof format.bmiHeader;
    header.bfSize = header.bfOffBits + imageSize;
    if (FILE* file = std::fopen(path, "wb")) {
        std::fwrite(&header, sizeof header, 1, file);
        std::fwrite(&format.bmiHeader, sizeof format.bmiHeader, 1, file);
        std::fwrite(bits, imageSize, 1, file);
        std::fclose(file);
    }
    ::SelectObject(copy, old);
    ::DeleteObject(bitmap);
    ::DeleteDC(copy);
    ::ReleaseDC(window, source);
}

// What the name/value dialog showed when the test filled it in.
struct DialogSeen {
    bool found = false;
    bool nameReadOnly = false;
    std::wstring name;
    std::wstring caption;
    // Not copied: the text must live until the dialog has been filled in.
    const wchar_t* newValue = nullptr;
};
// A timer callback gets no pointer from its caller, hence a global. It is reset before each
// dialog, or a found left over from the last one would stop the timer at its first tick and hide a
// dialog that never came.
DialogSeen g_dialog;

// Called for the thread's top-level windows; the one with a value field is the dialog, and others
// are passed over.
BOOL CALLBACK FillDialog(HWND window, LPARAM) {
    if (::GetDlgItem(window, kValueEdit) == nullptr) return TRUE;
    g_dialog.found = true;
    const HWND name = ::GetDlgItem(window, kNameEdit);
    g_dialog.nameReadOnly = (::GetWindowLongW(name, GWL_STYLE) & ES_READONLY) != 0;
    wchar_t text[256] = {};
    ::GetWindowTextW(name, text, 256);
    g_dialog.name = text;
    ::GetWindowTextW(window, text, 256);
    g_dialog.caption = text;
    ::SetDlgItemTextW(window, kValueEdit, g_dialog.newValue);
    // Pictures are taken only when the environment names a file; the window is painted first so
    // that the new value shows.
    if (const char* shot = std::getenv("QDQEL_DIALOG_SCREENSHOT")) {
        ::UpdateWindow(window);
        SaveScreenshot(window, shot);
    }
    ::PostMessageW(window, WM_COMMAND, IDOK, 0);
    // The posted OK is handled after this callback has returned, so the dialog does not close in
    // the middle of the enumeration. FALSE ends the search.
    return FALSE;
}

// The dialog's own message loop delivers these ticks while the test waits in Click. A tick that
// comes before the dialog is there finds nothing and leaves the timer running for the next.
void CALLBACK OnDialogTimer(HWND, UINT, UINT_PTR timer, DWORD) {
    ::EnumThreadWindows(::GetCurrentThreadId(), &FillDialog, 0);
    if (g_dialog.found) ::KillTimer(nullptr, timer);
}

class PropertyPage : public PropertyPageSuite {
protected:
    void SetUp() override {
        control_ = NewControl();
        ASSERT_NE(nullptr, control_);
        ASSERT_EQ(S_OK, ::CoCreateInstance(CLSID_QELClientProp, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                                           reinterpret_cast<void**>(&page_)));
        frame_ = ::CreateWindowExW(0, L"STATIC", L"Properties", WS_OVERLAPPEDWINDOW | WS_VISIBLE | WS_CLIPCHILDREN, 0,
                                   0, 640, 420, nullptr, nullptr, nullptr, nullptr);
    }
    void TearDown() override {
        // TearDown also runs after a failed SetUp, so either pointer may still be null.
        if (page_ != nullptr) {
            // The page gives up its window, then the control, then the site, before the frame that
            // holds the window and the fixture that holds the site go away.
            page_->Deactivate();
            page_->SetObjects(0, nullptr);
            page_->SetPageSite(nullptr);
            page_->Release();
        }
        if (control_ != nullptr) control_->Release();
        ::DestroyWindow(frame_);
    }

    void Set(const wchar_t* name, const wchar_t* value) { SetStored(control_, name, value); }
    std::wstring Stored(const wchar_t* name) { return StoredText(control_, name); }
    std::vector<std::wstring> Names() { return StoredNames(control_); }

    // Opens the page over the control as a property frame does; the page's dialog window.
    HWND Open() {
        IUnknown* object = control_;
        EXPECT_EQ(S_OK, page_->SetPageSite(&site_));
        EXPECT_EQ(S_OK, page_->SetObjects(1, &object));
        PROPPAGEINFO info{};
        EXPECT_EQ(S_OK, page_->GetPageInfo(&info));
        EXPECT_STREQ(L"QEL Client", info.pszTitle);
        EXPECT_GT(info.size.cx, 100);
        EXPECT_GT(info.size.cy, 100);
        ::CoTaskMemFree(info.pszTitle);
        ::CoTaskMemFree(info.pszHelpFile);
        ::CoTaskMemFree(info.pszDocString);
        // The page gets the size it asked for, set 8 pixels in from the frame's corner: a size of
        // 300 by 200 gives 8, 8, 308, 208.
        const RECT area{8, 8, 8 + info.size.cx, 8 + info.size.cy};
        EXPECT_EQ(S_OK, page_->Activate(frame_, &area, FALSE));
        EXPECT_EQ(S_OK, page_->Show(SW_SHOW));
        // This is the system's window class for dialogs. The result is null when the frame has no
        // such child, so callers check it.
        return ::FindWindowExW(frame_, nullptr, L"#32770", nullptr);
    }

    IQELClient* control_ = nullptr;
    IPropertyPage* page_ = nullptr;
    HWND frame_ = nullptr;
    PageSite site_;
};

}  // namespace

TEST_F(PropertyPage, ListsEditsRemovesAndAppliesWithoutLosingHiddenValues) {
    Set(L"Address", L"host.example");
    Set(L"Username", L"alice");
    Set(L"Password", L"secret");
    // This value and the password are stored but must not appear as rows; the password's name is
    // looked for again after Apply.
    Set(L"_private", L"kept to the control");

    const HWND page = Open();
    ASSERT_NE(nullptr, page);
    const HWND list = ::GetDlgItem(page, kList);
    const Rows rows = RowsOf(list);
    EXPECT_NE(rows.end(), std::find(rows.begin(), rows.end(), Rows::value_type(L"Address", L"host.example")));
    EXPECT_NE(rows.end(), std::find(rows.begin(), rows.end(), Rows::value_type(L"Username", L"alice")));
    EXPECT_FALSE(HasRow(list, L"Password"));
    EXPECT_FALSE(HasRow(list, L"_private"));
    EXPECT_EQ(S_FALSE, page_->IsPageDirty());

    // Removing a row without the show-all box takes it away and selects its neighbour.
    Select(list, RowNamed(list, L"Username"));
    Click(page, kRemoveButton);
    EXPECT_FALSE(HasRow(list, L"Username"));
    // Compared as a whole, so exactly one report has come so far, and none from opening the page.
    EXPECT_EQ(std::vector<DWORD>{PROPPAGESTATUS_DIRTY}, site_.statuses);
    EXPECT_EQ(S_OK, page_->IsPageDirty());

    // Editing opens the name/value dialog with the name fixed.
    Select(list, RowNamed(list, L"Address"));
    g_dialog = DialogSeen{};
    g_dialog.newValue = L"other.example";
    ::SetTimer(nullptr, 0, 20, &OnDialogTimer);
    // The timer has to be running already, since this call comes back only once the dialog is
    // closed.
    Click(page, kEditButton);
    EXPECT_TRUE(g_dialog.found);
    EXPECT_TRUE(g_dialog.nameReadOnly);
    EXPECT_EQ(L"Address", g_dialog.name);
    EXPECT_EQ(L"Edit Property", g_dialog.caption);
    EXPECT_EQ(L"other.example", Cell(list, RowNamed(list, L"Address"), 1));

    // The show-all box adds the table's other rows, empty, and still hides what never leaves the control.
    Click(page, kShowAllBox);
    EXPECT_EQ(BST_CHECKED, ::SendMessageW(::GetDlgItem(page, kShowAllBox), BM_GETCHECK, 0, 0));
    ASSERT_TRUE(HasRow(list, L"WorkDirectory"));
    EXPECT_EQ(L"", Cell(list, RowNamed(list, L"WorkDirectory"), 1));
    // Read-only run-time values are not offered.
    EXPECT_FALSE(HasRow(list, L"Width"));
    // Filling the list again must keep the edit, which so far exists only in the page's copy.
    EXPECT_EQ(L"other.example", Cell(list, RowNamed(list, L"Address"), 1));
    EXPECT_FALSE(HasRow(list, L"Password"));
    // Removing in show-all mode keeps the row and empties it.
    Select(list, RowNamed(list, L"Address"));
    Click(page, kRemoveButton);
    EXPECT_TRUE(HasRow(list, L"Address"));
    EXPECT_EQ(L"", Cell(list, RowNamed(list, L"Address"), 1));
    Select(list, RowNamed(list, L"Address"));
    g_dialog = DialogSeen{};
    g_dialog.newValue = L"third.example";
    ::SetTimer(nullptr, 0, 20, &OnDialogTimer);
    Click(page, kEditButton);
    ::UpdateWindow(frame_);
    if (const char* shot = std::getenv("QDQEL_PAGE_SCREENSHOT")) SaveScreenshot(frame_, shot);

    ASSERT_EQ(S_OK, page_->Apply());
    EXPECT_EQ(PROPPAGESTATUS_CLEAN, site_.statuses.back());
    EXPECT_EQ(S_FALSE, page_->IsPageDirty());
    // The control held host.example until now; of the values the row went through, only the last
    // one arrives.
    EXPECT_EQ(L"third.example", Stored(L"Address"));
    // A row removed without the show-all box is gone from the control, not stored as an empty
    // text.
    EXPECT_EQ(L"(not stored)", Stored(L"Username"));
    const std::vector<std::wstring> names = Names();
    // The page never showed this property, yet writing its copy back must not drop it.
    EXPECT_NE(names.end(), std::find(names.begin(), names.end(), L"Password"));
}

TEST_F(PropertyPage, ApplyWithoutChangesOrControlsLeavesThemAlone) {
    Set(L"Address", L"host.example");
    // Neither Open nor SetObjects has run, so the page has no control to write to and still
    // answers with success.
    EXPECT_EQ(S_OK, page_->Apply());
    EXPECT_EQ(L"host.example", Stored(L"Address"));
    IUnknown* none = nullptr;
    EXPECT_EQ(S_OK, page_->SetObjects(0, &none));
    EXPECT_EQ(S_OK, page_->Apply());
    EXPECT_TRUE(site_.statuses.empty());
}

TEST_F(PropertyPage, ApplyGivesBackTheTextsOfTheThreadsCodePage) {
    // A thread whose code page is not the system's: the page narrows the control's texts with it and must widen
    // them with it again.
    const LCID before = ::GetThreadLocale();
    ASSERT_TRUE(::SetThreadLocale(MAKELCID(MAKELANGID(LANG_RUSSIAN, SUBLANG_DEFAULT), SORT_DEFAULT)));
    // If the system's code page were 1251 too, narrowing with one and widening with the other
    // would give the same text and the test would show nothing.
    ASSERT_NE(::GetACP(), 1251u);
    Set(L"Description", L"\x041F\x0440\x0438\x0432\x0435\x0442");
    Set(L"Username", L"alice");
    const HWND page = Open();
    ASSERT_NE(nullptr, page);
    const HWND list = ::GetDlgItem(page, kList);
    Select(list, RowNamed(list, L"Username"));
    // Removing another row makes the page dirty, so that Apply writes its copy back, the untouched
    // description included.
    Click(page, kRemoveButton);
    EXPECT_EQ(S_OK, page_->Apply());
    // Widened with a code page other than the one it was narrowed with, the Cyrillic text would
    // come back as different letters.
    EXPECT_EQ(L"\x041F\x0440\x0438\x0432\x0435\x0442", Stored(L"Description"));
    ::SetThreadLocale(before);
}
