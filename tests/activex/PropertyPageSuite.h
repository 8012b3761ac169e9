// The frame of a suite whose tests open the control's property page in a document container's apartment: the
// page's list of properties is a list-view common control, which the program registers once.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include "activex/ControlSuite.h"

class PropertyPageSuite : public RegisteredControlSuite<Apartment::Ole> {
protected:
    static void SetUpTestSuite() {
        RegisteredControlSuite::SetUpTestSuite();
        INITCOMMONCONTROLSEX controls{sizeof controls, ICC_LISTVIEW_CLASSES};
        ::InitCommonControlsEx(&controls);
    }
};
