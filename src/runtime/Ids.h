// Identifiers and other values of this system that no outside party fixes: made for this system, once, here.
#pragma once

#include <windows.h>

// Control GUID of the event-trace provider "QelClient_Controls_Qelclobj".
inline constexpr GUID kTraceProviderGuid = {
    0xf3452df7, 0xbd1d, 0x4298, {0xa2, 0x05, 0x64, 0x0e, 0x19, 0x64, 0x71, 0x1e}};

// Provider GUID of the user-readable trace events "Wrenlog_ZntCommon".
inline constexpr GUID kSupportTraceProviderGuid = {
    0x795b45bc, 0x8267, 0x4de3, {0x8a, 0xee, 0xc1, 0xaf, 0x24, 0x0f, 0xfa, 0x28}};

// Interface id of the automation interface ISession of the type library; the headless engine hands one out.
inline constexpr GUID kSessionInterfaceId = {
    0x02f664e9, 0xbaf6, 0x4eb8, {0xa3, 0x22, 0xfc, 0x42, 0x3d, 0x0f, 0x3b, 0x29}};
