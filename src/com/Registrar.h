// Runs registration scripts: the "REGISTRY" resources that say which keys and values a class writes under a root.
//
//   HKCR {
//       NoRemove CLSID {
//           ForceRemove {00000000-0000-0000-0000-000000000000} = s 'Name' {
//               InprocServer32 = s '%MODULE%' { val ThreadingModel = s 'Apartment' }
//           }
//       }
//   }
//
// A key's default value follows '='; "val NAME = TYPE 'DATA'" sets a named value (s text, d number, b hex bytes).
// ForceRemove keys are deleted whole before they are written and at unregistration; NoRemove keys are never deleted;
// other keys are deleted at unregistration once their own subkeys are gone. %NAME% stands for a replacement, %% for %.
// A script is parsed whole before anything is written, so a malformed one changes nothing.
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

namespace com {

class Registrar {
public:
    void AddReplacement(std::wstring name, std::wstring value);

    HRESULT Register(const std::wstring& script);
    HRESULT Unregister(const std::wstring& script);

    // Loads a "REGISTRY" resource (ANSI text) of the module and runs it.
    HRESULT RunResource(HINSTANCE module, int resource, bool registering);

private:
    std::vector<std::pair<std::wstring, std::wstring>> replacements_;
};

}  // namespace com
