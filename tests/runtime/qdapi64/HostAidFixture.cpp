// The client-helper library of an installation, for the tests: answers the serial number it was built with.
#include <windows.h>

#include <cstdint>

extern "C" __declspec(dllexport) std::uint32_t WINAPI HostAid_GetSerialNumber() { return HOSTAID_SERIAL; }
