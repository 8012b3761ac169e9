#include <gtest/gtest.h>
#include <windows.h>

#include <cctype>
#include <stdexcept>
#include <string>

#include "env/device/ClientInfoHandler.h"
#include "env/device/DeviceIdGenerator.h"
#include "env/device/DeviceUtilityFunctions.h"
#include "env/system/HashUtility.h"

#include <shlobj.h>

#include <fstream>

namespace {

using VelmoraUtility::DeviceIdGenerator;

// Expected values below were computed with Python 3 (hashlib.sha256 and a direct transcription of the mixing,
// folding and shaping steps), independently of this code.

TEST(DeviceIdDigest, Sha256MatchesTheStandardVectors) {
    EXPECT_EQ(VelmoraUtility::HashUtility::calculateSha256HashString(""),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(VelmoraUtility::HashUtility::calculateSha256HashString("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(DeviceIdGenerator::getSha256HexString("abc", true), "ba7816bf8f01cfea414140de5dae2223");
}

TEST(DeviceIdSteps, MixFoldAndShapeAsWorkedOut) {
    EXPECT_EQ(DeviceIdGenerator::mapToPrintableString("a"),
              R"x($'*-0369<?BEHKNQTWZ]`cfilorux{~#&),/258;>ADGJMPSVY\_behknqtwz}"%(+.147:=@CFILORUX[^adgjmpsvy|!)x");
    EXPECT_EQ(DeviceIdGenerator::mapToPrintableString("abc"),
              R"x($(-049<@EHLQTX]`dilpux|#&*/26;>BGJNSVZ_bfknrwz~%(,148=@DILPUX\adhmpty|"'*.36:?BFKNRWZ^cfjorv{~)x");
    EXPECT_EQ(DeviceIdGenerator::getDeviceIdFromHashString(
                  "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"),
              "6a7b775215183976f5513f3f4fae37c0");
    EXPECT_EQ(DeviceIdGenerator::getUuid4FromString("0123456789abcdef0123456789abcdef"),
              "01234567-89ab-4def-8123-456789abcdef");

    EXPECT_EQ(DeviceIdGenerator::getDeviceIdFromHashString(std::string(63, 'a')), "");
    EXPECT_EQ(DeviceIdGenerator::getUuid4FromString(std::string(31, 'a')), "");
    EXPECT_EQ(DeviceIdGenerator::getUuid4FromString(std::string(33, 'a')), "");
    EXPECT_THROW(DeviceIdGenerator::getDeviceIdFromHashString(std::string(63, 'a') + "g"), std::invalid_argument);
    EXPECT_EQ(VelmoraUtility::BuildCharRangeString(5, 4), "");
}

TEST(DeviceIdDerivation, GivesTheIndependentlyComputedIdentifiers) {
    EXPECT_EQ(DeviceIdGenerator::deriveClientID("BIOS-4711", "WD-WX11A", "alice"),
              "1e87c7ee-5747-436c-8a3a-adc61634fbd3");
    EXPECT_EQ(DeviceIdGenerator::deriveClientID("BIOS-4711", "WD-WX11A", "bob"),
              "97798b60-d8b9-44ab-827a-8aba5e1bf770");
    // Every machine without any of the three facts gets the same identifier.
    EXPECT_EQ(DeviceIdGenerator::deriveClientID("", "", ""), "39c0f5bf-c211-4f16-8642-c1ab682b7035");
    // Once the serial numbers fill the 94 mixed bytes, the user name has no effect: stored identifiers rely on it.
    const std::string longSerial(100, 'X');
    EXPECT_EQ(DeviceIdGenerator::deriveClientID(longSerial, "", "alice"), "113182e3-0922-49ec-8079-9c08d7529982");
    EXPECT_EQ(DeviceIdGenerator::deriveClientID(longSerial, "", "bob"), "113182e3-0922-49ec-8079-9c08d7529982");
}

bool IsUuid4Shaped(const std::string& id) {
    if (id.size() != 36 || id[14] != '4' || id[19] != '8') return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash != (id[i] == '-')) return false;
        if (!dash && !(std::isdigit(static_cast<unsigned char>(id[i])) || (id[i] >= 'a' && id[i] <= 'f'))) return false;
    }
    return true;
}

TEST(DeviceIdOfThisMachine, IsStableAndDerivedFromItsFacts) {
    const std::string id = DeviceIdGenerator::createClientID();
    EXPECT_TRUE(IsUuid4Shaped(id)) << id;
    EXPECT_EQ(DeviceIdGenerator::createClientID(), id);
    EXPECT_EQ(id, DeviceIdGenerator::deriveClientID(DeviceIdGenerator::getBiosSerialNumber(),
                                                    DeviceIdGenerator::getDiskSerialNumber(),
                                                    DeviceIdGenerator::getUserName()));

    // The device object hands out the same text, widened; a null buffer or no room writes nothing.
    VelmoraUtility::DeviceUtilityFunctions device;
    wchar_t buffer[260] = {};
    device.GetDeviceId(buffer, 260);
    EXPECT_EQ(std::wstring(buffer), std::wstring(id.begin(), id.end()));
    wchar_t untouched[4] = L"abc";
    device.GetDeviceId(untouched, 0);
    EXPECT_STREQ(untouched, L"abc");
    device.GetDeviceId(nullptr, 260);
}

TEST(ClientInfoFile, ParsesAndBuildsTheIdentityText) {
    using VelmoraUtility::ClientInfoHandler;
    EXPECT_EQ(ClientInfoHandler::buildClientInfoJson("1e87c7ee-5747-436c-8a3a-adc61634fbd3"),
              R"({"clientId":"1e87c7ee-5747-436c-8a3a-adc61634fbd3","version":"v3"})");
    const auto info = ClientInfoHandler::parseClientInfo(R"({"version":"v3","clientId":"x"})");
    EXPECT_EQ(info.version, "v3");
    EXPECT_EQ(info.clientId, "x");
    for (const char* broken : {"", "not json", R"({"version":3})", "[1,2]", R"({"clientId":"a" /* c */})"}) {
        const auto empty = ClientInfoHandler::parseClientInfo(broken);
        EXPECT_TRUE(empty.version.empty() && empty.clientId.empty()) << broken;
    }
}

std::wstring VendorFile(int folder, const wchar_t* name) {
    wchar_t base[MAX_PATH] = {};
    ::SHGetSpecialFolderPathW(nullptr, base, folder, FALSE);
    return std::wstring(base) + L"\\Velmora\\" + name;
}

std::string ReadText(const std::wstring& path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteText(const std::wstring& path, const std::string& text) {
    std::ofstream(path.c_str(), std::ios::binary) << text;
}

TEST(ClientIdentityFile, IsWrittenOnceAndMendedWhenDamaged) {
    const std::wstring data = VendorFile(CSIDL_COMMON_APPDATA, L"ClientInfo.json");
    const std::wstring program = VendorFile(CSIDL_PROGRAM_FILES, L"ClientInfo.json");
    const std::wstring old = VendorFile(CSIDL_COMMON_APPDATA, L"ClientID.txt");
    ::DeleteFileW(data.c_str());
    ::DeleteFileW(program.c_str());
    VelmoraUtility::DeviceUtilityFunctions device;
    const std::string id = DeviceIdGenerator::createClientID();
    const std::string current = R"({"clientId":")" + id + R"(","version":"v3"})";

    EXPECT_TRUE(device.CreateClientIdIfNeeded(0));
    EXPECT_EQ(ReadText(data), current);

    // A current file stays as it is; a leftover of the old format goes every time.
    const std::string otherCurrent = R"({"clientId":"01234567-89ab-cdef-0123-456789abcdef","version":"v3"})";
    WriteText(data, otherCurrent);
    WriteText(old, "old");
    EXPECT_TRUE(device.CreateClientIdIfNeeded(0));
    EXPECT_EQ(ReadText(data), otherCurrent);
    EXPECT_EQ(::GetFileAttributesW(old.c_str()), INVALID_FILE_ATTRIBUTES);

    for (const char* damaged : {R"({"clientId":"01234567-89ab-cdef-0123-456789abcdef","version":"v2"})", "", "not json",
                                R"({"clientId":"nope","version":"v3"})"}) {
        WriteText(data, damaged);
        EXPECT_TRUE(device.CreateClientIdIfNeeded(0)) << damaged;
        EXPECT_EQ(ReadText(data), current) << damaged;
    }

    // Reading prefers the program-files copy, and gives nothing for an id that is no GUID.
    wchar_t read[260] = {};
    device.GetClientIdFromFile(read, 260);
    EXPECT_EQ(std::wstring(read), std::wstring(id.begin(), id.end()));
    ::CreateDirectoryW(VendorFile(CSIDL_PROGRAM_FILES, L"").c_str(), nullptr);
    WriteText(program, R"({"clientId":"not-a-guid","version":"v3"})");
    device.GetClientIdFromFile(read, 260);
    EXPECT_STREQ(read, L"");
    ::DeleteFileW(program.c_str());
    ::DeleteFileW(data.c_str());
}

TEST(OsMarketingNames, FollowTheVersionTable) {
    struct Case {
        DWORD major, minor, build;
        bool workstation;
        const wchar_t* name;
    };
    const Case cases[] = {
        {10, 0, 22631, true, L"Windows 11"},
        {10, 0, 26100, true, L"Windows 11 24H2"},
        {10, 0, 26200, true, L"Windows 11 25H2"},
        {10, 0, 19045, true, L"Windows 10"},
        {10, 0, 20348, false, L"Windows Server 2022"},
        {10, 0, 26100, false, L"Windows Server 2025"},
        {10, 0, 17763, false, L"Windows 10 Server"},
        {6, 1, 7601, true, L"Windows 7"},
        {6, 3, 9600, false, L"Windows Server 2012 R2"},
        {5, 1, 2600, true, L"Windows XP"},
        {4, 0, 1381, true, L"unknown"},
        {6, 4, 0, true, L""},
        {7, 0, 0, true, L""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(
            VelmoraUtility::OsMarketingName(c.major, c.minor, c.build, c.workstation, PROCESSOR_ARCHITECTURE_AMD64),
            c.name)
            << c.major << "." << c.minor << " " << c.build;
    EXPECT_EQ(VelmoraUtility::OsMarketingName(5, 2, 3790, true, PROCESSOR_ARCHITECTURE_AMD64), L"Windows XP x64");
    EXPECT_EQ(VelmoraUtility::OsMarketingName(5, 2, 3790, true, PROCESSOR_ARCHITECTURE_INTEL), L"Windows Server 2003");
}

}  // namespace
