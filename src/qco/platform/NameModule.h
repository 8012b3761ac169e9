// The engine's name-enumeration module as the control drives it: its path from the configuration, its loading in
// the engine folder, and the request block of browser, proxy and TLS settings read from the launch settings.
//
// Runs on the control's apartment thread. The process's current directory is changed only around the load, under a
// process-wide lock held for that alone.
#pragma once

#include <cstdint>

#include "imports/webnames.h"
#include "qco/QcoRecords.h"
#include "runtime/Status.h"
#include "runtime/services/ModuleLoader.h"

inline constexpr std::uint32_t kTransportTcpIp = 0;
inline constexpr std::uint32_t kBrowserProtocolHttpOnTcp = 1;
// Which module a path names: the name enumerator or the name resolver.
inline constexpr std::uint32_t kNameModuleEnumerator = 0;
inline constexpr std::uint32_t kNameModuleResolver = 1;
inline constexpr std::uint32_t kNameModulePathChars = 261;

// "TransportDriver": its size with the terminator, and its text (0 for "TCP/IP", else 10).
QcoStatus BrowseCfg_GetTransportDriverSize(QcoInstance instance, std::uint32_t* size);
QcoStatus BrowseCfg_GetTransportDriver(QcoInstance instance, char* buffer, std::uint32_t size,
                                       std::uint32_t* transport);
QcoStatus BrowseCfg_GetBrowserProtocol(QcoInstance instance, std::uint32_t transport, std::uint32_t* protocol);
// The first browser address and the table of 15 (the table is null when the first address is empty).
QcoStatus BrowseCfg_GetBrowserAddress(QcoInstance instance, std::uint32_t transport, std::uint32_t protocol,
                                      char* first, char (*table)[kBrowserAddressChars], bool* hasTable);
QcoStatus BrowseCfg_GetBrowserAddressKey(std::uint32_t transport, const char** key);
QcoStatus BrowseCfg_GetSocksSettings(QcoInstance instance, SocksSettings* socks);
QcoStatus BrowseCfg_GetSslSettings(QcoInstance instance, SslSettings* tls);
// 1 when names were kept, else 0.
QcoStatus BrowseCfg_GetCaCertList(QcoInstance instance, SslSettings* tls);
void BrowseCfg_FreeCaCertList(SslSettings* tls);

// The module's full path: the engine folder and the configured file name, which must be a bare file name.
QcoStatus BrowseCfg_GetNameModulePath(QcoInstance instance, std::uint32_t kind, const char* transport,
                                      std::uint32_t protocol, char* path, std::uint32_t size);
QcoStatus BrowseCfg_LoadNameModule(QcoInstance instance, std::uint32_t kind, const char* transport,
                                   std::uint32_t protocol, VlmModuleRecord* module);
QcoStatus BrowseCfg_QueryNameModule(QcoInstance instance, VlmModuleRecord* module);
QcoStatus BrowseCfg_UnloadNameModule(QcoInstance instance, VlmModuleRecord* module);

// Fills the request block from the settings (the caller frees it with NameRequest_Free).
QcoStatus NameRequest_Fill(QcoInstance instance, std::uint32_t transport, NameRequestBlock* block);
void NameRequest_Free(NameRequestBlock* block);
// Builds the request block, hands it to the module (entry 2) and frees it; 99 when the module refuses it.
QcoStatus QcoEnum_ConfigureNameModule(QcoInstance instance, VlmModuleRecord* module, std::uint32_t transport,
                                      std::uint32_t protocol);
