// Facts about the device: its identifier, product name and manufacturer, hardware id, Windows version and name,
// the user's country and language, and the client identity file. Made on the stack for one question and dropped;
// no lock. Buffers are a pointer and a size in characters: a null pointer or a size below 1 writes nothing.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

#include "env/device/ClientInfoHandler.h"
#include "env/system/RegUtil.h"

class IVlmDeviceConfiguration;

namespace VelmoraUtility {

class IFileUtil;

// The marketing name of a Windows version; empty for a version the table does not know.
std::wstring OsMarketingName(DWORD major, DWORD minor, DWORD build, bool workstation, WORD architecture);

class DeviceUtilityFunctions {
public:
    DeviceUtilityFunctions();
    // Throws std::exception when `regUtil` or `deviceConfiguration` is null; owns `deviceConfiguration`.
    DeviceUtilityFunctions(RegUtil* regUtil, std::shared_ptr<IFileUtil> fileUtil,
                           IVlmDeviceConfiguration* deviceConfiguration);
    ~DeviceUtilityFunctions();
    DeviceUtilityFunctions(const DeviceUtilityFunctions&) = delete;
    DeviceUtilityFunctions& operator=(const DeviceUtilityFunctions&) = delete;

    void GetDeviceId(wchar_t* buffer, std::int32_t size);
    void GetSystemProductName(wchar_t* buffer, std::int32_t size);
    void GetSystemManufacturer(wchar_t* buffer, std::int32_t size);
    void GetComputerHardwareId(wchar_t* buffer, std::int32_t size);
    void GetOsVersionString(wchar_t* buffer, std::int32_t size);
    void GetOsName(wchar_t* buffer, std::int32_t size);
    void GetUserCountryCode(wchar_t* buffer, std::int32_t size);
    void GetUserUiLanguage(wchar_t* buffer, std::int32_t size);
    bool GetWorkstationVersion(std::uint32_t& major, std::uint32_t& minor);
    bool CreateClientIdIfNeeded(std::int32_t programFiles);
    void GetClientIdFromFile(wchar_t* buffer, std::int32_t size);
    bool TokenizeJsonText(const std::wstring& text);
    void ReadCurrentVersion(std::wstring& out);
    void ReadProductName(std::wstring& out);
    void ReadReleaseId(std::wstring& out);
    void ReadUpdateBuildRevision(std::wstring& out);

private:
    RegUtil regUtil;
    std::unique_ptr<IVlmDeviceConfiguration> deviceConfiguration;
    ClientInfoHandler clientInfoHandler;
};

}  // namespace VelmoraUtility
