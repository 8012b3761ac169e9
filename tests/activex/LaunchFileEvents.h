// Hears the control's two launch-file events, OnQELFile and OnQELFileFailed, by DISPID and in order. A test object
// whose lifetime the test owns.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <vector>

#include "EventSinkBase.h"

constexpr DISPID kOnQelFile = 10;
constexpr DISPID kOnQelFileFailed = 11;

class LaunchFileEvents final : public EventSinkBase {
public:
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        if (id == kOnQelFile || id == kOnQelFileFailed) heard.push_back(id);
        return S_OK;
    }
    std::vector<DISPID> heard;
};
