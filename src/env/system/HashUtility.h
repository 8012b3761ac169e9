// SHA-256 of a byte string, as 64 lower-case hexadecimal digits. Stateless; any thread.
#pragma once

#include <string>

namespace VelmoraUtility {
class HashUtility {
public:
    // Empty when the platform's hash primitives fail (the failing step is traced).
    static std::string calculateSha256HashString(const std::string& bytes);
};
}  // namespace VelmoraUtility
