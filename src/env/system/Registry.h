// A small registry reader: trimmed strings, DWORDs, booleans and a string write, each opening and closing its
// own key. Stateless; any thread.
#pragma once

#include <windows.h>

#include <string>

class IRegistry {
public:
    virtual bool GetString(HKEY root, const std::wstring& subKey, const std::wstring& valueName, std::wstring& out,
                           const std::wstring& defaultValue) = 0;
    virtual bool GetDword(HKEY root, const std::wstring& subKey, const std::wstring& valueName, DWORD& out,
                          DWORD defaultValue) = 0;
    virtual bool GetBool(HKEY root, const std::wstring& subKey, const std::wstring& valueName, bool& out,
                         bool defaultValue) = 0;
    virtual bool SetValue(HKEY root, const std::wstring& subKey, const std::wstring& valueName,
                          const std::wstring& text) = 0;

protected:
    ~IRegistry() = default;
};

class Registry : public IRegistry {
public:
    virtual ~Registry() = default;
    // The value up to its first NUL, without leading and trailing white space.
    bool GetString(HKEY root, const std::wstring& subKey, const std::wstring& valueName, std::wstring& out,
                   const std::wstring& defaultValue) override;
    bool GetDword(HKEY root, const std::wstring& subKey, const std::wstring& valueName, DWORD& out,
                  DWORD defaultValue) override;
    bool GetBool(HKEY root, const std::wstring& subKey, const std::wstring& valueName, bool& out,
                 bool defaultValue) override;
    bool SetValue(HKEY root, const std::wstring& subKey, const std::wstring& valueName,
                  const std::wstring& text) override;
};
