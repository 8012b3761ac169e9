/*
 * Keeps the parsed launch file of an instance and moves launch data between its forms: raw buffer,
 * parsed object, serialized bytes, UTF-8 text and ini file. CreateLaunchFileObject parses the raw
 * buffer and then frees it; from there the readers look values up in the parsed object through the
 * instance's handle slot and fall back to the caller's default. The writers go the other way,
 * converting each value to ANSI or the whole text to UTF-8. Beside these stand a table of built-in
 * ini defaults, a process-wide cache of the system version and the test whether a path is answered
 * from memory.
 */
#include "qco/platform/LaunchFile.h"

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "qco/ConnectionFile.h"
#include "qco/QcoInstance.h"
#include "qco/QcoMem.h"
#include "qco/platform/HostEnv.h"
#include "qco/platform/QelFileParam.h"
#include "qco/platform/TokenTable.h"
#include "runtime/CodePage.h"
#include "runtime/FileUtil.h"
#include "runtime/SecMem.h"

namespace {

// A launch text that cannot be given out as UTF-8; hosts know the status by its number, which is shared with the
// status for a temporary folder that cannot be used.
constexpr QcoStatus kLaunchTextNotConverted = QcoCode::kTempFolderFailed;

constexpr std::uint32_t kNameChars = 270;
// The status SerializeLaunchFile returns for a size query. It is not kOk, so a caller must test
// for it before treating the result as an error.
constexpr std::uint32_t kSizeQuery = 0xFFFFFFFF;

struct IniDefaultSection {
    // The bare file name; IniDefaults_Lookup compares it with the last part of the path it is
    // given.
    const char* file;
    const char* section;
    const char* keys;  // key=value texts, each ended by a zero; the list ends with an empty text
};

// Each list needs its written final \0: together with the literal's own terminator it forms the
// empty text that ends the walk. A key that starts with a digit from 0 to 7 must not follow \0
// within one literal, since the digit would be read as part of the escape. One section name may
// occur under two files with different values: DesiredColor of Vellumline3.0 is 0x0001 in
// module.ini and 0x0002 in qdclient.ini.
constexpr IniDefaultSection kIniDefaults[] = {
    {"module.ini", "TCP/IP",
     "DriverNameWin32=MOLBRETH.DLL\0Address=\0ProtocolSupport=RFrame, Encrypt, "
     "Compress\0NameEnumeratorWeb32=KASPIRE.DLL\0NameResolverWeb32=LUDOVEN.DLL\0HttpBrowserAddress="
     "\0HttpBrowserAddress2=\0HttpBrowserAddress3=\0HttpBrowserAddress4=\0HttpBrowserAddress5="
     "\0DefaultHttpBrowserAddress=\0BrowserRetry=\0BrowserTimeout=\0OutBufCountHost=6\0OutBufCountClient="
     "6\0OutBufLength=1500\0RFrame=On\0Encrypt=On\0Compress=Off\0UseAlternateAddress=\0QELSOCKSProtocolVersion=-"
     "1\0QELSOCKSProxyHost=\0QELSOCKSProxyPortNumber=1080\0SSLEnable=Off\0SSLProxyHost=*:443\0SSLNoCACerts="
     "0\0SSLCiphers=ALL\0"},
    {"module.ini", "QEL 3.0",
     "DriverNameWin32=FERNAXIL.DLL\0ProtocolSupport=Modem, RFrame, Frame, Reliable, "
     "Encrypt\0VirtualDriver=Vellumline3.0, ZWL, ClientDrive, ClientPrinter, Clipboard, "
     "LicenseHandler\0BufferLength=2048\0XmsReserve=0\0LowMemReserve=51200\0ConnectTTY=On\0ConnectTTYDelay="
     "1000\0ReducerWin32=GORSTAVE.DLL\0"},
    {"module.ini", "RFrame", "DriverNameWin32=BELTIMOR.DLL\0"},
    {"module.ini", "Encrypt", "DriverNameWin32=HASKRIDE.DLL\0"},
    {"module.ini", "EncRC5-0", "DriverNameWin32=JOVEL.DLL\0"},
    {"module.ini", "EncRC5-128", "DriverNameWin32=ZANDRIK.DLL\0"},
    {"module.ini", "Basic", "DriverNameWin32=HASKRIDE.DLL\0"},
    {"module.ini", "RC5 (128 bit - Login Only)", "DriverNameWin32=JOVEL.DLL\0"},
    {"module.ini", "RC5 (128 bit)", "DriverNameWin32=ZANDRIK.DLL\0"},
    {"module.ini", "EncryptionLevelSession",
     "Basic=Encrypt\0RC5 (128 bit - Login Only)=EncRC5-0\0RC5 (128 bit)=EncRC5-128\0"},
    {"module.ini", "EncryptionLevelSession_Basic", "Basic=Encrypt\0"},
    {"module.ini", "EncryptionLevelSession_128",
     "Basic=Encrypt\0RC5 (128 bit - Login Only)=EncRC5-0\0RC5 (128 bit)=EncRC5-128\0"},
    {"module.ini", "EncryptionLevelAuth", "Basic=Encrypt\0RC5 (128 bit)=EncRC5-128\0"},
    {"module.ini", "Encryption Levels", "Basic=Encrypt\0RC5 (128 bit)=EncRC5-128\0"},
    {"module.ini", "Vellumline3.0",
     "DriverNameWin32=RUSKAVE.DLL\0MinSpecialCache16Color=8\0MaxSpecialCache16Color=32\0MinMemoryCache="
     "750\0MaxMemoryCache=8192\0MaxCache16Color=8192\0MaxDiskCache=2048\0MinDiskLeft=2048\0DiskCacheDirectory="
     "\0SVGACapability=Off\0SVGAPreference=Off\0DesiredHRES=640\0DesiredVRES=480\0WindowsCache=3072\0ClickTicks="
     "5\0DesiredColor=0x0001\0ScreenPercent=0\0"},
    {"module.ini", "ClientDrive",
     "DriverNameWin32=TEMBROLA.DLL\0MaxWindowSize=6276\0MaxRequestSize=1046\0CacheTimeout=600\0CacheTimeoutHigh="
     "0\0CacheTransferSize=0\0CacheDisable=FALSE\0CacheWriteAllocateDisable=FALSE\0"},
    {"module.ini", "Frame", "DriverNameWin32=SPENDRIL.DLL\0"},
    {"module.ini", "Compress", "DriverNameWin32=WYSTRAM.DLL\0"},
    {"module.ini", "Reliable", "DriverNameWin32=NUMBRAL.DLL\0"},
    {"module.ini", "TAPIModem", "DriverNameWin32=OSKIVAR.DLL\0"},
    {"module.ini", "Standard COM Port",
     "DriverNameWin32=BOSKELT.DLL\0ProtocolSupport=Modem, Frame, Reliable, Encrypt, "
     "Compress\0OutBufCountHost=12\0OutBufCountClient=12\0OutBufLength=530\0Reliable=On\0Frame=On\0Encrypt=On\0"},
    {"module.ini", "LicenseHandler", "DriverNameWin32=FAULNE.DLL\0"},
    {"module.ini", "CTL", "DriverNameWin32=HURVID.DLL\0"},
    {"module.ini", "SmartCard", "DriverNameWin32=GLENMORT.DLL\0"},
    {"module.ini", "ClientComm", "DriverNameWin32=YARLOMEN.DLL\0WindowSize=1024\0"},
    {"module.ini", "ClientPrinter", "DriverNameWin32=VIRNASKE.DLL\0WindowSize=1024\0MaxWindowSize=2048\0"},
    {"module.ini", "Clipboard", "DriverNameWin32=SOLVAKE.DLL\0"},
    {"module.ini", "ZWL", "DriverName=Unsupported\0DriverNameWin32=DRIMET.DLL\0"},
    {"module.ini", "Keyboard Dll Codes",
     "kbdbe.dll=0x0000080C\0kbdbr.dll=0x00000416\0kbduk.dll=0x00000809\0kbdfc.dll=0x00001009\0kbdda.dll="
     "0x00000406\0kbdne.dll=0x00000413\0kbdfi.dll=0x0000040B\0kbdfr.dll=0x0000040C\0kbdca.dll=0x00010C0C\0kbdgr.dll="
     "0x00000407\0kbdic.dll=0x0000040F\0kbdit.dll=0x00000410\0kbdla.dll=0x0000080A\0kbdno.dll=0x00000414\0kbdpo.dll="
     "0x00000816\0kbdsp.dll=0x0000040A\0kbdsw.dll=0x0000041D\0kbdsf.dll=0x0000100C\0kbdsg.dll=0x00000807\0kbdus.dll="
     "0x00000409\0kbddv.dll=0x00010409\0kbdusx.dll=0x00020409\0"},
    {"qdclient.ini", "Vellumline3.0",
     "SVGACapability=Off\0SVGAPreference=Off\0DesiredHRES=640\0DesiredVRES=480\0DesiredColor=0x0002\0ScreenPercent="
     "0\0"},
    {"qdclient.ini", "QDClient", "Version=2\0ServerToClientBuffPowerOf2=15\0ClientToServerBuffPowerOf2=13\0"},
};

// Null both when the instance has no slot and when nothing has been parsed yet. The handle stays
// the instance's; callers here must not destroy it through this result.
QelFileHandle ParsedFile(QcoInstance instance) {
    void** slot = QcoInst_GetLaunchFileHandle(instance);
    return slot != nullptr ? static_cast<QelFileHandle>(*slot) : nullptr;
}

// The client error is set to 0 along with the new status, so that an older client error is not
// read as belonging to it.
void RecordLibraryError(QcoInstance instance, std::uint32_t status) {
    QcoInst_SetLastError(instance, status);
    QcoInst_SetLastClientError(instance, 0);
}

// Null becomes an empty text, which lets ReadLaunchFileParameter pass a missing key on to the
// library.
std::wstring ToWide(const char* text) {
    if (text == nullptr) return {};
    std::wstring wide(kNameChars, L'\0');
    const std::uint32_t length = AnsiTokenToWide(text, wide.data(), kNameChars);
    wide.resize(length);
    return wide;
}

// Wide text as ANSI, tokens where the code page falls short, in full.
std::string ToAnsi(const wchar_t* text) {
    if (text == nullptr) return {};
    // The first call measures, the second writes. The buffer has room for at least a whole token,
    // in case the text is written as one, and the resize then cuts it to the text actually there.
    const std::uint32_t needed = WideToAnsiToken(text, nullptr, 0);
    std::string ansi(std::max<std::uint32_t>(needed, kWideTokenLength + 1) + 1, '\0');
    WideToAnsiToken(text, ansi.data(), static_cast<std::uint32_t>(ansi.size()));
    ansi.resize(std::strlen(ansi.c_str()));
    return ansi;
}

// A signature in full, in the system code page, without best-fit characters.
std::string SignatureToAnsi(const wchar_t* text) {
    // The length -1 makes the count include the terminator, so the string is one character too
    // long until the resize below.
    const int needed = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text, -1, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return {};
    std::string ansi(static_cast<std::size_t>(needed), '\0');
    ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text, -1, ansi.data(), needed, nullptr, nullptr);
    ansi.resize(std::strlen(ansi.c_str()));
    return ansi;
}

// The value must be a ProtectedBlob, not text. It is unlocked just for the copy and locked again
// before the return. The result is clear text, which the caller has to wipe; a blob that cannot be
// unlocked gives an empty text.
std::string SecretToAnsi(const void* value) {
    auto* blob = const_cast<ProtectedBlob*>(static_cast<const ProtectedBlob*>(value));
    const auto* clear = static_cast<const wchar_t*>(SecMem_Unlock(blob));
    if (clear == nullptr) return {};
    std::string ansi = ToAnsi(clear);
    SecMem_Lock(const_cast<wchar_t*>(clear));
    return ansi;
}

// The overwrite needs the old size, so it comes before clear. SecureZeroMemory is used because the
// compiler may drop an ordinary fill of memory that is not read again.
void Wipe(std::string& text) {
    ::SecureZeroMemory(text.data(), text.size());
    text.clear();
}

// A line break inside a name or value would end its line in an ini file, and the rest would be
// read as a line of its own.
bool HasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

// Looks for backslashes alone; a path without one is returned whole. The result points into the
// argument.
const char* FileNameOf(const char* path) {
    const char* slash = std::strrchr(path, '\\');
    return slash != nullptr ? slash + 1 : path;
}

// Null equals nothing, not even another null, so an ini path that is not set matches no request.
// Case is ignored.
bool SamePath(const char* a, const char* b) { return a != nullptr && b != nullptr && ::_strnicmp(a, b, MAX_PATH) == 0; }

}  // namespace

// Returns whether the text was recognised, not its value: "off" returns 1 with *out 0, while "2"
// returns 0 and leaves *out as it was. The whole text must match, without regard to case.
std::uint32_t ParseBoolText(const char* text, std::uint32_t* out) {
    if (text == nullptr || out == nullptr) return 0;
    constexpr std::pair<const char*, std::uint32_t> kTexts[] = {{"ON", 1},  {"TRUE", 1},  {"Yes", 1}, {"1", 1},
                                                                {"OFF", 0}, {"FALSE", 0}, {"No", 0},  {"0", 0}};
    for (const auto& [word, value] : kTexts) {
        if (::lstrcmpiA(text, word) == 0) {
            *out = value;
            return 1;
        }
    }
    return 0;
}

// Counts the bytes of a list of zero-ended texts that closes with an empty one. For "a", "bc" the
// walk stops at offset 5 and the result is 6. Null gives 0, which readers take as no list.
std::uint32_t MultiStringSize(const char* list) {
    if (list == nullptr) return 0;
    const char* at = list;
    while (*at != '\0') at += std::strlen(at) + 1;
    // Both final zeros: the last text's and the empty one's. An empty list is its two zeros.
    return static_cast<std::uint32_t>(at - list) + (at == list ? 2 : 1);
}

namespace {

// All zero until CacheOsVersion has run; GetCachedOsVersion returns a copy of whatever is here and
// does not ask the system.
CachedOsVersion g_osVersion{};

}  // namespace

QcoStatus CacheOsVersion() {
    GetOsVersionLevel(&g_osVersion.major, &g_osVersion.minor, &g_osVersion.level);
    return QcoCode::kOk;
}

CachedOsVersion GetCachedOsVersion() { return g_osVersion; }

// Returns the length copied without the terminator, cut to fit: OutBufLength of TCP/IP in
// module.ini gives 4 for "1500", but 2 and "15" with a buffer of 3. 0 stands for a missing key as
// well as an empty default; for a missing key the buffer is not touched.
std::uint32_t IniDefaults_Lookup(const char* section, const char* key, char* buffer, std::uint32_t size,
                                 const char* path) {
    if (section == nullptr || key == nullptr || path == nullptr || buffer == nullptr || size == 0) return 0;
    const char* file = FileNameOf(path);
    const std::size_t keyLength = std::strlen(key);
    for (const IniDefaultSection& entry : kIniDefaults) {
        // File and section names ignore case, as the Windows profile functions do; the key below
        // must match exactly.
        if (::lstrcmpiA(entry.file, file) != 0 || ::lstrcmpiA(entry.section, section) != 0) continue;
        for (const char* line = entry.keys; *line != '\0'; line += std::strlen(line) + 1) {
            // The test for '=' keeps a key from matching a longer one that begins alike, such as
            // HttpBrowserAddress and HttpBrowserAddress2.
            if (std::strncmp(line, key, keyLength) != 0 || line[keyLength] != '=') continue;
            const char* value = line + keyLength + 1;
            const std::size_t length = std::min<std::size_t>(std::strlen(value), size - 1);
            std::memcpy(buffer, value, length);
            buffer[length] = '\0';
            return static_cast<std::uint32_t>(length);
        }
    }
    return 0;
}

// Consumes the instance's raw launch buffer: once the arguments are accepted it is freed whether
// parsing succeeds or not, so a second call needs a newly filled one. An object already in *handle
// is destroyed first, and after a failure *handle is null.
QcoStatus CreateLaunchFileObject(QcoInstance instance, QelFileHandle* handle) {
    if (instance == nullptr || handle == nullptr) return QcoCode::kBadArgument;
    if (*handle != nullptr) {
        QELFile_destroy(*handle);
        *handle = nullptr;
    }
    const std::uint32_t status =
        QELFile_create(handle, QcoInst_GetLaunchBuffer(instance), QcoInst_GetLaunchBufferSize(instance) + 1);
    if (status != QelFileCode::kOk) {
        // The library may have set the handle before it failed, so it is destroyed here instead of
        // being left to the caller.
        if (*handle != nullptr) QELFile_destroy(*handle);
        *handle = nullptr;
        RecordLibraryError(instance, status);
        QcoStoreLaunchFileAccepted(instance, 0);
    } else {
        QcoStoreLaunchFileAccepted(instance, 1);
    }
    QcoInst_FreeLaunchBuffer(instance);
    return status;
}

// Destroys the object only for a launch file held in memory, but clears the accepted mark in
// either case.
QcoStatus DestroyLaunchFileObject(QcoInstance instance) {
    void** slot = QcoInst_GetLaunchFileHandle(instance);
    std::uint32_t status = QcoCode::kOk;
    // The slot is emptied whatever the library returns, so a repeated call finds nothing to
    // destroy and returns kOk.
    if (QcoInst_IsLaunchFileInMemory(instance) && slot != nullptr && *slot != nullptr) {
        status = QELFile_destroy(static_cast<QelFileHandle>(*slot));
        *slot = nullptr;
        if (status != QelFileCode::kOk) RecordLibraryError(instance, status);
    }
    QcoStoreLaunchFileAccepted(instance, 0);
    return status;
}

// Returns the size needed with the terminator and copies only when the whole value fits: "1494"
// returns 5, and with a size of 4 the buffer stays untouched. A caller must therefore compare the
// result with its size before it uses the buffer. 0 means neither a value nor a fallback; an empty
// value that is present returns 1.
std::uint32_t ReadLaunchFileParameter(QcoInstance instance, const char* section, const char* key, const char* fallback,
                                      char* buffer, std::uint32_t size) {
    const QelFileHandle file = ParsedFile(instance);
    std::string value;
    bool found = false;
    if (file != nullptr && section != nullptr) {
        // Asked for without a key, this section gives the list of its entries, zero-separated,
        // instead of one value. The fallback plays no part here, and the result counts both
        // closing zeros.
        if (std::strcmp(section, "ApplicationServers") == 0 && (key == nullptr || *key == '\0')) {
            const std::uint32_t listSize = MultiStringSize(file->applicationServers);
            if (buffer != nullptr && listSize <= size && listSize > 0) {
                std::memcpy(buffer, file->applicationServers, listSize);
            }
            return listSize;
        }
        const std::wstring wideSection = ToWide(section);
        const std::wstring wideKey = ToWide(key);
        const wchar_t* text = QELFile_ReadParameter(file, wideSection.c_str(), wideKey.c_str());
        if (text != nullptr) {
            value = ToAnsi(text);
            found = true;
        }
    }
    if (!found) {
        // An empty fallback counts as none, which keeps the result 0 apart from the 1 of a present
        // but empty value. The buffer is still ended, so it can be read as an empty text.
        if (fallback == nullptr || *fallback == '\0') {
            if (buffer != nullptr && size > 0) buffer[0] = '\0';
            return 0;
        }
        value = fallback;
    }
    const auto needed = static_cast<std::uint32_t>(value.size() + 1);
    if (buffer != nullptr && needed <= size) std::memcpy(buffer, value.c_str(), needed);
    // The value may be a password, so this copy is wiped once the caller has its own.
    Wipe(value);
    return needed;
}

// Asks for the size, allocates, then reads again. An empty value that is present returns 0 with
// *out set to an allocated empty text, so the caller must decide by *out, not by the length,
// whether there is something to free with QcoMem_Free.
std::uint32_t GetLaunchFileStringAlloc(QcoInstance instance, const char* section, const char* key, const char* fallback,
                                       char** out) {
    if (out == nullptr) return 0;
    *out = nullptr;
    const std::uint32_t size = ReadLaunchFileParameter(instance, section, key, fallback, nullptr, 0);
    if (size == 0) return 0;
    auto* text = static_cast<char*>(QcoMem_Calloc(size));
    if (text == nullptr) return 0;
    ReadLaunchFileParameter(instance, section, key, fallback, text, size);
    *out = text;
    // Takes off the terminator. For the server list the inner zeros stay in the count: the entries
    // "a" and "bc" give 5.
    return size - 1;
}

namespace {

// Types the file's value of `key`; false when the file lacks it.
bool ReadTyped(QcoInstance instance, const char* section, const char* key, QelFileParam* param) {
    const QelFileHandle file = ParsedFile(instance);
    if (file == nullptr || section == nullptr || key == nullptr) return false;
    const std::wstring wideSection = ToWide(section);
    const std::wstring wideKey = ToWide(key);
    const wchar_t* text = QELFile_ReadParameter(file, wideSection.c_str(), wideKey.c_str());
    // The parameter is left as the caller set it, which is why the callers start with a zeroed
    // one.
    if (text == nullptr) return false;
    // Typed without a key, so that nothing is copied into protected memory only to be read as a number.
    QelFileParam_FromString(text, nullptr, param);
    return true;
}

}  // namespace

// The fallback stands in for a missing key, not for odd text: a value that is present wins with
// whatever its typing left in the boolean field, which starts as 0. The return value says whether
// the file had the key, so a value equal to the fallback can be told from a missing one.
std::uint32_t GetLaunchFileBool(QcoInstance instance, const char* section, const char* key, std::uint32_t fallback,
                                std::uint32_t* out) {
    if (out == nullptr) return 0;
    QelFileParam param{};
    const bool found = ReadTyped(instance, section, key, &param);
    *out = found ? param.boolean : fallback;
    return found ? 1 : 0;
}

// Follows the same rule as GetLaunchFileBool, with the number field: 1 for a key that is present,
// 0 when *out holds the fallback.
std::uint32_t GetLaunchFileNumber(QcoInstance instance, const char* section, const char* key, std::uint32_t fallback,
                                  std::uint32_t* out) {
    if (out == nullptr) return 0;
    QelFileParam param{};
    const bool found = ReadTyped(instance, section, key, &param);
    *out = found ? param.number : fallback;
    return found ? 1 : 0;
}

// Meant to be called twice: with size 0 it gives the length in *length and returns kSizeQuery,
// then with a buffer of that size it copies. A launch file that is not held in memory gives kOk
// with length 0.
QcoStatus SerializeLaunchFile(QcoInstance instance, void* buffer, std::uint32_t size, std::uint32_t* length) {
    if (length == nullptr) return QcoCode::kBadArgument;
    *length = 0;
    if (!QcoInst_IsLaunchFileInMemory(instance)) return QcoCode::kOk;

    const QelFileHandle file = ParsedFile(instance);
    void* data = nullptr;
    std::uint32_t dataLength = 0;
    // The parsed object is preferred, since CreateLaunchFileObject frees the raw buffer; the raw
    // bytes serve while nothing has been parsed.
    if (file != nullptr) {
        const std::uint32_t status = QELFile_Serialize(file, &data, &dataLength);
        if (status != QelFileCode::kOk) {
            RecordLibraryError(instance, status);
            return status;
        }
    } else {
        dataLength = QcoInst_GetLaunchBufferSize(instance);
        if (dataLength == 0) return QcoCode::kOk;
    }
    const void* bytes = file != nullptr ? data : QcoInst_GetLaunchBuffer(instance);
    QcoStatus status = QcoCode::kOk;
    // Tested before the buffer, so a size query may pass a null one.
    if (size == 0) {
        *length = dataLength;
        // *length stays 0 in the next branch, so a caller whose buffer is too small has to ask for
        // the size again.
        status = kSizeQuery;
    } else if (dataLength > size || buffer == nullptr) {
        RecordLibraryError(instance, QcoCode::kBufferTooSmall);
        status = QcoCode::kBufferTooSmall;
    } else {
        std::memcpy(buffer, bytes, dataLength);
        *length = dataLength;
    }
    // Only bytes that the library allocated are given back. The raw buffer belongs to the
    // instance, and data is null in that case.
    if (data != nullptr) QELFile_FreeSerializeData(data, dataLength);
    return status;
}

// Counterpart of SerializeLaunchFile. The length is not a parameter: the instance must already
// have the size of the data recorded as its launch buffer size.
QcoStatus DeserializeLaunchFile(QcoInstance instance, QelFileHandle* handle, const void* data) {
    if (!QcoInst_IsLaunchFileInMemory(instance)) return QcoCode::kOk;
    const std::uint32_t size = QcoInst_GetLaunchBufferSize(instance);
    // The size is read before this call, so that it is the one recorded with the data, whatever
    // the detach does to the instance.
    QcoDetachRawLaunchData(instance);
    std::uint32_t status = QcoCode::kOk;
    // With a handle the data is taken as a serialized object; without one it is raw launch text
    // and goes back into the instance's buffer.
    if (handle != nullptr) {
        status = QELFile_Deserialize(handle, data, size);
    } else {
        status = QcoLaunchFile_AppendToBuffer(instance, data, size, nullptr);
    }
    if (status != QcoCode::kOk) RecordLibraryError(instance, status);
    return status;
}

// Gives two equal texts, each its own QcoMem block that the caller must free. It is both or
// neither: on each failure both outputs are null. A library failure is returned as it is, not
// recorded in the instance.
QcoStatus SerializeLaunchTextUtf8(QcoInstance instance, char** text, char** copy) {
    if (text == nullptr || copy == nullptr) return QcoCode::kBadArgument;
    *text = nullptr;
    *copy = nullptr;
    const QelFileHandle file = ParsedFile(instance);
    if (file == nullptr) return kLaunchTextNotConverted;
    wchar_t* wide = nullptr;
    std::uint32_t length = 0;
    const std::uint32_t status = QELFile_SerializeRawData(file, &wide, &length);
    if (status != QelFileCode::kOk) return status;
    const int needed = ::WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    // A result of 0 bytes means a failed conversion unless the text itself is empty, so the length
    // tells the two apart. The extra byte is the terminator, which the conversion does not write
    // because it is given an explicit length.
    auto* first =
        needed > 0 || length == 0 ? static_cast<char*>(QcoMem_Calloc(static_cast<std::size_t>(needed) + 1)) : nullptr;
    auto* second = first != nullptr ? static_cast<char*>(QcoMem_Calloc(static_cast<std::size_t>(needed) + 1)) : nullptr;
    if (first != nullptr && second != nullptr && needed > 0) {
        ::WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), first, needed, nullptr, nullptr);
        std::memcpy(second, first, static_cast<std::size_t>(needed));
    }
    // The wide text is released here, ahead of the allocation check, so that the failure path does
    // not leak it.
    QELFile_FreeSerializeData(wide, length);
    if (first == nullptr || second == nullptr) {
        QcoMem_Free(first);
        QcoMem_Free(second);
        return kLaunchTextNotConverted;
    }
    *text = first;
    *copy = second;
    return QcoCode::kOk;
}

// Writes the text up to its first zero. An empty file is created first and the text appended, and
// a failure of either step becomes the result. Both copies are wiped and freed whether or not the
// write worked; the second is not used otherwise.
QcoStatus WriteRawLaunchTextUtf8(QcoInstance instance, const char* path) {
    char* text = nullptr;
    char* copy = nullptr;
    QcoStatus status = SerializeLaunchTextUtf8(instance, &text, &copy);
    if (status != QcoCode::kOk) return status;
    const std::size_t length = std::strlen(text);
    status = File_CreateEmpty(path);
    std::uint32_t written = 0;
    if (status == QcoCode::kOk) status = File_AppendData(path, text, static_cast<std::uint32_t>(length), &written);
    ::SecureZeroMemory(text, length);
    ::SecureZeroMemory(copy, length);
    QcoMem_Free(text);
    QcoMem_Free(copy);
    return status;
}

// Writes key by key, so an error leaves the keys already written in the file, and the caller has
// to deal with a partial one. Without a parsed file or a path nothing is written and the result is
// kOk.
QcoStatus WriteParsedLaunchFile(QcoInstance instance, const char* path) {
    const QelFileHandle file = ParsedFile(instance);
    if (file == nullptr || path == nullptr) return QcoCode::kOk;
    QelFileSectionIterator sections{};
    while (QELFile_EnumerateSections(file, &sections) != 0) {
        // The values go out as ANSI text, so the encoding declared for the source would no longer
        // describe this file.
        if (::_wcsicmp(sections.section, L"Encoding") == 0) continue;
        const std::string section = ToAnsi(sections.section);
        if (HasLineBreak(section)) return QcoCode::kBadArgument;
        QelFileKeyIterator keys{};
        while (QELFile_EnumerateKeys(file, sections.section, &keys) != 0) {
            const std::string key = ToAnsi(keys.key);
            std::string value;
            // The key decides what the value pointer means: a protected blob for a secret key,
            // wide text otherwise. Reading a blob as text would write its protected bytes, so this
            // test comes first.
            if (QelFileParam_IsSecretKeyW(keys.key)) {
                value = SecretToAnsi(keys.value);
            } else if (::_wcsicmp(keys.key, L"signature") == 0) {
                value = SignatureToAnsi(static_cast<const wchar_t*>(keys.value));
            } else {
                value = ToAnsi(static_cast<const wchar_t*>(keys.value));
            }
            QcoStatus status = QcoCode::kOk;
            if (HasLineBreak(key) || HasLineBreak(value)) {
                status = QcoCode::kBadArgument;
            } else if (!::WritePrivateProfileStringA(section.c_str(), key.c_str(), value.c_str(), path)) {
                status = QcoCode::kFileWriteFailed;
            }
            // Wiped before the status is looked at, so that the error return does not leave a
            // password in freed memory.
            Wipe(value);
            if (status != QcoCode::kOk) return status;
        }
    }
    return QcoCode::kOk;
}

// 1 when a read for this path should be answered from the launch data in memory. A null path
// stands for the launch file itself. The instance's three ini files are real files and give 0; any
// other path gives 1.
std::uint32_t UsesInMemoryLaunchData(QcoInstance instance, const char* path) {
    if (!QcoInst_IsLaunchFileInMemory(instance)) return 0;
    if (path == nullptr) return 1;
    const char* iniPaths[] = {QcoInst_GetAppsrvIniPath(instance), QcoInst_GetModuleIniPath(instance),
                              QcoInst_GetClientIniPath(instance)};
    for (const char* iniPath : iniPaths) {
        if (SamePath(path, iniPath)) return 0;
    }
    return 1;
}
