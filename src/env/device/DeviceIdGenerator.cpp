#include "env/device/DeviceIdGenerator.h"

#include <windows.h>
#include <lmcons.h>
#include <roapi.h>
#include <winioctl.h>
#include <winstring.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "env/system/DebugTrace.h"
#include "env/system/EnvChecker.h"
#include "env/system/HashUtility.h"
#include "env/system/Impersonation.h"
#include "env/system/TextConversions.h"
#include "runtime/ByteReader.h"
#include "runtime/CodePage.h"
#include "runtime/Owners.h"

namespace VelmoraUtility {

namespace {

const std::string PrintableCharacters = BuildCharRangeString('!', '~');  // the printable ASCII characters
constexpr std::size_t kSha256HexLength = 64;
constexpr std::size_t kUuidDigits = 32;

constexpr wchar_t kSmbiosClass[] = L"Windows.System.Profile.SystemManufacturers.SmbiosInformation";

// The statics interface of the SMBIOS information class: IInspectable's six slots, then the serial number.
struct ISmbiosInformationStatics : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetIids(ULONG* count, IID** iids) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING* name) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTrustLevel(int* level) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_SerialNumber(HSTRING* value) = 0;
};
constexpr IID kSmbiosInformationStaticsId = {
    0x080CCA7C, 0x637C, 0x48C4, {0xB7, 0x28, 0xF9, 0x27, 0x38, 0x12, 0xDB, 0x8E}};

std::string LowBytes(const std::wstring& text) {
    std::string bytes;
    for (wchar_t c : text) bytes += static_cast<char>(c & 0xFF);
    return bytes;
}

int HexValue(char digit) {
    const std::string one(1, digit);
    std::size_t used = 0;
    const int value = std::stoi(one, &used, 16);
    if (used != 1) throw std::invalid_argument("invalid stoi argument");
    return value;
}

constexpr DWORD kStorageQueryProperty = 0x2D1400;  // IOCTL_STORAGE_QUERY_PROPERTY

struct StoragePropertyQuery {
    std::uint32_t propertyId;  // 0: the device property
    std::uint32_t queryType;   // 0: the standard query
    std::uint8_t additional[4];
};
static_assert(sizeof(StoragePropertyQuery) == 12);

// The two words at the start of every storage descriptor.
struct StorageDescriptorHeader {
    std::uint32_t version;
    std::uint32_t size;
};
static_assert(sizeof(StorageDescriptorHeader) == 8);

constexpr std::size_t kSerialOffsetField = 24;

}  // namespace

std::string BuildCharRangeString(int first, int last) {
    std::string range;
    for (int code = first; code <= last; ++code) range += static_cast<char>(code);
    return range;
}

std::string DeviceIdGenerator::createClientID() {
    try {
        const std::string userName = getUserName();
        const std::string diskSerial = getDiskSerialNumber();
        const std::string biosSerial = getBiosSerialNumber();
        return deriveClientID(biosSerial, diskSerial, userName);
    } catch (const std::exception& error) {
        ENV_TRACE_A("Failed to createClientID: %s\n", error.what());
    } catch (...) {
        ENV_TRACE_W(L"Failed to createClientID\n");
    }
    return kFallbackClientId;
}

std::string DeviceIdGenerator::deriveClientID(const std::string& biosSerial, const std::string& diskSerial,
                                              const std::string& userName) {
    const std::string joined = biosSerial + diskSerial + userName + PrintableCharacters;
    const std::string hex = getSha256HexString(mapToPrintableString(joined.c_str()), false);
    std::string digits;
    if (hex.size() >= kSha256HexLength)
        digits = getDeviceIdFromHashString(hex);
    else
        ENV_TRACE_A("Hash string is too short: %s\n", hex.c_str());
    return getUuid4FromString(digits);
}

std::string DeviceIdGenerator::mapToPrintableString(const char* text) {
    const std::uint16_t alphabet = static_cast<std::uint16_t>(PrintableCharacters.size());
    const std::uint16_t length = static_cast<std::uint16_t>(std::char_traits<char>::length(text));
    std::string mixed;
    if (alphabet == 0 || length == 0) return mixed;
    std::uint16_t previous = 0;
    std::uint16_t position = 0;
    for (std::uint16_t step = 0; step < alphabet; ++step) {
        const std::uint16_t byte = static_cast<unsigned char>(text[position]);
        const std::uint16_t index = static_cast<std::uint16_t>((byte + previous) % alphabet);
        mixed += PrintableCharacters[index];
        previous = index;
        position = static_cast<std::uint16_t>((position + 1) % length);
    }
    return mixed;
}

std::string DeviceIdGenerator::getSha256HexString(const std::string& text, bool firstHalf) {
    const std::string hex = HashUtility::calculateSha256HashString(text);
    return firstHalf ? hex.substr(0, kSha256HexLength / 2) : hex;
}

std::vector<unsigned char> DeviceIdGenerator::getHashBytes(const char* text, bool firstHalf) {
    const std::string hex = getSha256HexString(mapToPrintableString(text), firstHalf);
    return std::vector<unsigned char>(hex.begin(), hex.end());
}

std::string DeviceIdGenerator::getDeviceIdFromHashString(const std::string& hex) {
    if (hex.size() < kSha256HexLength) {
        ENV_TRACE_A("Hash string is too short: %s\n", hex.c_str());
        return {};
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string folded;
    for (std::size_t i = 0; i < kUuidDigits; ++i)
        folded += kDigits[(HexValue(hex[i]) + HexValue(hex[i + kUuidDigits])) % 16];
    return folded;
}

std::string DeviceIdGenerator::getUuid4FromString(const std::string& digits) {
    if (digits.size() != kUuidDigits) {
        ENV_TRACE_W(L"Input string does not have correct format\n");
        return {};
    }
    return digits.substr(0, 8) + "-" + digits.substr(8, 4) + "-4" + digits.substr(13, 3) + "-8" + digits.substr(17, 3) +
           "-" + digits.substr(20, 12);
}

std::string DeviceIdGenerator::getBiosSerialNumber() {
    ENV_TRACE_W(L"Calling scan function for Serial Number\n");
    std::string serial;
    const HRESULT initialised = ::CoInitialize(nullptr);
    if (SUCCEEDED(initialised) || initialised == RPC_E_CHANGED_MODE) {
        HSTRING className = nullptr;
        if (SUCCEEDED(
                ::WindowsCreateString(kSmbiosClass, static_cast<UINT32>(std::size(kSmbiosClass) - 1), &className))) {
            ISmbiosInformationStatics* statics = nullptr;
            if (SUCCEEDED(::RoGetActivationFactory(className, kSmbiosInformationStaticsId,
                                                   reinterpret_cast<void**>(&statics)))) {
                HSTRING value = nullptr;
                if (SUCCEEDED(statics->get_SerialNumber(&value))) {
                    UINT32 length = 0;
                    const wchar_t* text = ::WindowsGetStringRawBuffer(value, &length);
                    serial = LowBytes(std::wstring(text, length));
                    ::WindowsDeleteString(value);
                }
                statics->Release();
            }
            ::WindowsDeleteString(className);
        }
    }
    if (SUCCEEDED(initialised)) ::CoUninitialize();
    if (serial.empty()) ENV_TRACE_W(L"Failed to get Serial Number\n");
    return serial;
}

std::string DeviceIdGenerator::getDiskSerialNumber() {
    const UniqueFile drive(::CreateFileW(L"\\\\.\\PhysicalDrive0", 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                         OPEN_EXISTING, 0, nullptr));
    if (!drive) {
        ENV_TRACE_W(L"Failed to get file handle to physical drive\n");
        return {};
    }
    StoragePropertyQuery query{};
    StorageDescriptorHeader header{};
    DWORD returned = 0;
    if (!::DeviceIoControl(drive.Get(), kStorageQueryProperty, &query, sizeof(query), &header, sizeof(header),
                           &returned, nullptr)) {
        ENV_TRACE_W(L"Failed to get output buffer size\n");
        return {};
    }
    std::vector<std::uint8_t> descriptor(header.size, 0);
    if (descriptor.empty() ||
        !::DeviceIoControl(drive.Get(), kStorageQueryProperty, &query, sizeof(query), descriptor.data(),
                           static_cast<DWORD>(descriptor.size()), &returned, nullptr)) {
        ENV_TRACE_W(L"Failed to get storage device descriptor\n");
        return {};
    }
    ByteReader reader(descriptor.data(), descriptor.size());
    std::uint32_t offset = 0;
    if (!reader.ReadAt(kSerialOffsetField, offset) || offset == 0 || offset >= descriptor.size()) return {};
    // The text ends at its NUL or at the end of the descriptor, whichever comes first.
    const char* start = reinterpret_cast<const char*>(descriptor.data() + offset);
    const std::string serial(start, strnlen(start, descriptor.size() - offset));
    return LowBytes(Cp_ToWideString(CP_THREAD_ACP, serial));
}

std::string DeviceIdGenerator::getUserName() {
    try {
        EnvChecker checker;
        UniqueHandle token;
        std::unique_ptr<ImpersonationScope> user;
        if (checker.IsCurrentProcessLocalSystem()) {
            token.Reset(checker.GetExplorerToken());
            user = std::make_unique<ImpersonationScope>(token.Get());
            if (!user->Active()) {
                ENV_TRACE_W(L"Impersonation failed: %lu\n", ::GetLastError());
                return {};
            }
        }
        wchar_t name[UNLEN + 1] = {};
        DWORD length = UNLEN + 1;
        const BOOL ok = ::GetUserNameW(name, &length);
        const DWORD error = ::GetLastError();
        user.reset();
        if (!ok) {
            ENV_TRACE_W(L"Failed to get user name: %lu\n", error);
            return {};
        }
        return WideToUtf8(name);
    } catch (const std::exception& error) {
        ENV_TRACE_A("Failed to get user name: %s\n", error.what());
    } catch (...) {
        ENV_TRACE_W(L"Failed to get user name\n");
    }
    return {};
}

}  // namespace VelmoraUtility
