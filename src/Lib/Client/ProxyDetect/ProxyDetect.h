// Proxy detection: the default browser's proxy settings (WinINet, or the Netscape and Mozilla preference files),
// WPAD, PAC scripts through the platform's two script engines, and Internet settings files.
//
// Called from the proxy layer's configuration step, on the thread that makes or connects a socket, so on several
// threads at once. The WinINet entry points and the older script engine are loaded once; the preference table is
// under a lock of its own. An entry that runs out of memory answers its own failure.
#pragma once

#include <cstdint>
#include <cstdio>

struct ProxyCfgData;
struct ProxyListEntry;
struct ProtectedBlob;

// Results of detection and download (0 = success).
namespace ProxyDetectResult {
inline constexpr std::uint32_t kOk = 0;
inline constexpr std::uint32_t kNoMemory = 1;
inline constexpr std::uint32_t kSourceUnreadable = 2;
inline constexpr std::uint32_t kBadUrl = 3;
inline constexpr std::uint32_t kNoUsableAnswer = 6;
inline constexpr std::uint32_t kNoInternetApi = 15;
inline constexpr std::uint32_t kServerUnreachable = 16;
inline constexpr std::uint32_t kNotFound = 17;
inline constexpr std::uint32_t kDownloadFailed = 18;
inline constexpr std::uint32_t kNoWpadUrl = 21;
// The script engines' codes, which are also socket errors.
inline constexpr std::uint32_t kEngineFailed = 1200023;
inline constexpr std::uint32_t kDiscoveryFailed = 1200026;
inline constexpr std::uint32_t kScriptDownloadFailed = 1200027;
inline constexpr std::uint32_t kScriptUnreadable = 1200029;
}  // namespace ProxyDetectResult

// Front end.
// Fills the record from the default browser's settings; 0, or 2 when that browser's settings cannot be read.
std::uint32_t ProxyAutoDetect(ProxyCfgData* data);
// Stores the location that WPAD discovers as the record's auto-configuration URL; 0, or 21 when discovery fails
// while the machine is online.
std::uint32_t ProxyDetectWpadUrl(ProxyCfgData* data);
// Downloads the script or settings file at `url` and turns it into the proxy list for the destination; the list
// is written only on success. Proxy entries get copies of the user name and password.
std::uint32_t ProxyScriptEvaluate(ProxyListEntry** list, const char* destination, const char* url, const char* userName,
                                  const ProtectedBlob* password);
// The lines of one section of a settings text, each NUL-terminated, the list ended by one more NUL (free with free);
// null when the section is missing or empty. `section` may carry its brackets.
char* ProxyInsGetSection(const char* text, const char* section);

// Browser settings through WinINet (its entry points: WinInetApi.h).
// 0, or 2 when neither settings reader succeeds (the record is then unchanged).
std::uint32_t ProxyCfgDataFromWininet(ProxyCfgData* data);
// The per-connection and the older settings readers. The three texts are GlobalAlloc blocks for the caller to free.
std::uint32_t GetIE5ProxyInfo(std::uint32_t* proxyFlags, std::uint32_t* discoveryFlags, char** proxyServer,
                              char** autoConfigUrl, char** bypass, std::uint8_t connectionChoice);
std::uint32_t GetIE4ProxyInfo(std::uint32_t* proxyFlags, std::uint32_t* discoveryFlags, char** proxyServer,
                              char** autoConfigUrl, char** bypass);
// Turns settings as read into the record's primary and alternative types (the decision table of the browser
// settings). `proxyServer` is modified in place.
void ProxyCfgData_FromBrowserSettings(ProxyCfgData* data, std::uint32_t proxyFlags, char* proxyServer,
                                      const char* autoConfigUrl, const char* bypass);
// Splits "[http://]host[:port]" in place; `host` points into the text. 1 parsed, 0 rejected. A port of 0 or above
// 65535 is rejected; no port gives 0.
int ProxyParseHostPort(char* text, char** host, std::uint32_t* port);

// PAC scripts.
// The proxy list that the script at `scriptUrl` (null: discovered by WPAD) gives for the destination; 0, 3, 6 or an
// engine code.
std::uint32_t PacScriptExecute(ProxyListEntry** list, const char* destination, const char* userName,
                               const ProtectedBlob* password, const char* scriptUrl);
// One item of the older engine's answer ("DIRECT", "PROXY host:port", "SOCKS host:port"), modified in place.
ProxyListEntry* ParseProxy(char* item, const char* userName, const ProtectedBlob* password);
// The answers of the two engines as lists, in the order of the answer; the WinHTTP list ends with a direct entry.
// The text is modified in place.
std::uint32_t PacParseLegacyAnswer(char* answer, const char* userName, const ProtectedBlob* password,
                                   ProxyListEntry** list);
ProxyListEntry* PacParseWinHttpAnswer(char* answer, const char* userName, const ProtectedBlob* password);
std::uint32_t FindProxyWpadAddr(char* answer, std::uint32_t size, const char* url, const char* host,
                                const char* scriptUrl);
std::uint32_t FindProxyWpadAddrWinHttp(char* answer, std::uint32_t size, const char* url, const char* host,
                                       const char* scriptUrl);
// Callbacks that the older engine calls from its script.
std::uint32_t PacResolveHostName(const char* host, char* answer, std::uint32_t* size);
int PacIsResolvable(const char* host);
std::uint32_t PacMyIpAddress(char* answer, std::uint32_t* size);
int PacIsInNet(const char* address, const char* destination, const char* mask);

// Netscape and Mozilla preferences.
// 1 when the program registered for ".htm" pages is Netscape or Mozilla; its folder then goes into the buffer.
int IsDefaultBrowserNetscape(char* folder, std::uint32_t size);
// 0, or 2 when no preference file can be read (the record is then unchanged).
std::uint32_t ProxyCfgDataFromNetscape(ProxyCfgData* data);
int GetNetscapePrefs();
void ParseNetscapePrefs(std::FILE* stream);
std::FILE* OpenNetscapePrefsFile(const char* fileName);
std::FILE* OpenNetscapeUsersDefaultPrefsFile(const char* fileName);
std::FILE* OpenNetscapeUserPrefsFile(const char* fileName);
// The application-data folder (a 261-byte buffer) joined with `folderName`; 1 when the base folder exists.
int getUserAppDataPath(char* path, const char* folderName);
int getUserAppDataDir(char* path);
int getSysAppDataDir(char* path);

// Script download.
// The whole body at an http or https URL, fetched directly, as NUL-terminated text to free with free; 0, 1, 3, 15,
// 16, 17 or 18. A body of more than 4 MiB, announced or streamed, and a download that takes longer than its time
// limit (60 s) are refused with 18.
std::uint32_t ProxyDownloadURL(const char* url, char** text);
// The whole download's time limit; tests shorten it.
void ProxyDownload_SetTimeLimit(std::uint32_t limitMs);
// 1 split, 0 rejected (every out given is then cleared). A part without an out is released.
int ProxyParseUrl(const char* url, char** server, char** path, std::uint32_t* secure, std::uint16_t* port,
                  std::uint32_t* kind);
std::uint8_t ProxyHttpGetFile(const char* server, std::uint16_t port, const char* path, char** block,
                              std::uint32_t* size, std::uint32_t secure);
std::uint8_t Host_ProxyHttpGetFile(const char* server, std::uint16_t port, const char* path, char** block,
                                   std::uint32_t* size, std::uint32_t secure);
