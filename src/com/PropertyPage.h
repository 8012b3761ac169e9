// A property page whose face is a dialog template of the module's resource instance: the page site, the objects
// that the page edits, the dialog window as a child of the frame's window, the page's title, help file and doc
// string from string resources, and the dirty flag that the page site hears of.
//
// A page class derives from PropertyPage, lists IPropertyPage in its interface table, answers the dialog's messages
// in OnPageMessage and writes its values back in Apply. Everything runs on the frame's user-interface thread.
#pragma once

#include <windows.h>
#include <ocidl.h>

#include <span>
#include <vector>

namespace com {

// The resources of a page: its dialog template and the string resources of its title, help file and doc string.
struct PageResources {
    int dialog;
    int title;
    int helpFile;
    int docString;
};

class PropertyPage : public IPropertyPage {
public:
    STDMETHODIMP SetPageSite(IPropertyPageSite* site) override;
    STDMETHODIMP Activate(HWND parent, LPCRECT rect, BOOL modal) override;
    STDMETHODIMP Deactivate() override;
    STDMETHODIMP GetPageInfo(PROPPAGEINFO* info) override;
    STDMETHODIMP SetObjects(ULONG count, IUnknown** objects) override;
    STDMETHODIMP Show(UINT command) override;
    STDMETHODIMP Move(LPCRECT rect) override;
    STDMETHODIMP IsPageDirty() override;
    STDMETHODIMP Help(LPCOLESTR folder) override;
    STDMETHODIMP TranslateAccelerator(MSG* message) override;

    HWND PageWindow() const { return window_; }
    // The objects that the page was given, each held with a reference of the page's.
    std::span<IUnknown* const> Objects() const { return objects_; }
    bool IsDirty() const { return dirty_; }
    // Sets the dirty flag and, when it changes, tells the page site (dirty, or clean).
    void SetDirty(bool dirty);

protected:
    explicit PropertyPage(const PageResources& resources);
    ~PropertyPage();
    PropertyPage(const PropertyPage&) = delete;
    PropertyPage& operator=(const PropertyPage&) = delete;

    // A message of the page's dialog; true when it was handled, with the dialog procedure's answer.
    virtual bool OnPageMessage(UINT message, WPARAM wParam, LPARAM lParam, INT_PTR* result) = 0;

private:
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void ReleaseObjects();

    PageResources resources_;
    HWND window_ = nullptr;
    IPropertyPageSite* site_ = nullptr;
    std::vector<IUnknown*> objects_;
    bool dirty_ = false;
};

// A string resource of the module's resource instance as a task-memory text for a caller who frees it; null
// when there is none.
LPOLESTR LoadTaskString(int id);

}  // namespace com
