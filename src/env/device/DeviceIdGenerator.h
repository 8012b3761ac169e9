// The device identifier: a text shaped as a version-4 UUID, derived without randomness from the BIOS serial
// number, the first disk's serial number and the interactive user's name, so that one machine and user always
// give the same text. Stateless; any thread. The BIOS read initialises COM on the calling thread for its own
// duration; the user-name read may impersonate the interactive user for its duration.
#pragma once

#include <string>
#include <vector>

namespace VelmoraUtility {

class DeviceIdGenerator {
public:
    // The identifier, the fixed fallback identifier when a step throws, or empty when hashing fails.
    static std::string createClientID();

    static std::string getBiosSerialNumber();
    static std::string getDiskSerialNumber();
    static std::string getUserName();  // UTF-8

    // The identifier of a machine whose three facts are these (the steps of createClientID after the reads).
    static std::string deriveClientID(const std::string& biosSerial, const std::string& diskSerial,
                                      const std::string& userName);

    // The mixing step: 94 characters of the printable alphabet.
    static std::string mapToPrintableString(const char* text);
    static std::string getSha256HexString(const std::string& text, bool firstHalf);
    static std::vector<unsigned char> getHashBytes(const char* text, bool firstHalf);
    // Folds 64 hex digits to 32; throws std::invalid_argument on a character that is not a hex digit.
    static std::string getDeviceIdFromHashString(const std::string& hex);
    static std::string getUuid4FromString(const std::string& digits);
};

// The identifier given when the derivation fails by an exception.
inline constexpr char kFallbackClientId[] = "32BE0685-D9C3-4098-9969-741ABAD58248";

// The consecutive character codes from `first` to `last` inclusive.
std::string BuildCharRangeString(int first, int last);

}  // namespace VelmoraUtility
