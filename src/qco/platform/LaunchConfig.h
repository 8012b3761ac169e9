// The configuration of a launch: the configuration-library object that the session object holds, built over the
// parsed launch file with the override parameters and the trust evidence, its read cache, and the readers of
// launch settings (control properties, then launch data, then configuration, then a default).
//
// Each control calls these on its own apartment thread. The read cache is process-wide and shared by the controls of
// every thread: one lock covers its test, its fill and the copy out of it, and an entry answers only the
// configuration that it was read from.
#pragma once

#include <cstdint>

#include "qco/QcoRecords.h"
#include "runtime/Status.h"

namespace QcoCode {
inline constexpr QcoStatus kConfigurationNoMemory = 1001;
inline constexpr QcoStatus kIniPathsMissing = 1011;
}  // namespace QcoCode

inline constexpr std::uint32_t kConfigValueChars = 270;

// Builds the configuration of the instance's session; 10 when an override name or value holds a line break.
QcoStatus LoadLaunchConfiguration(QcoInstance instance, std::uint32_t mode);
// The configuration handle, loading it first when there is none.
void* EnsureLaunchConfiguration(QcoInstance instance);
void DestroySessionConfiguration(QcoInstance instance);

// Size (length + 1) of the value; 1 for an empty value; 0 when no configuration can be loaded.
std::uint32_t Config_GetStringSizeCached(QcoInstance instance, const char* section, const char* key,
                                         const char* fallback);
// The length copied; answered from the cache when it holds this configuration's value of the same names.
std::uint32_t Config_GetStringCached(QcoInstance instance, const char* section, const char* key, const char* fallback,
                                     char* buffer, std::uint32_t size);
// The length of the text given in *out (QcoMem), 0 for nothing.
std::uint32_t ReadLaunchIniString(QcoInstance instance, const char* section, const char* key, const char* fallback,
                                  const char* path, char** out);
// The control DLL's full path (QcoMem), or null.
char* GetControlModulePathAlloc();

QcoStatus GetLaunchSettingBool(QcoInstance instance, const char* key, std::uint32_t fallback, std::uint32_t* out);
QcoStatus GetLaunchSettingInt(QcoInstance instance, const char* key, std::int32_t fallback, std::int32_t* out);
QcoStatus GetLaunchSettingLong(QcoInstance instance, const char* key, std::uint32_t fallback, std::uint32_t* out);
QcoStatus GetLaunchSettingShort(QcoInstance instance, const char* key, std::int16_t fallback, std::int16_t* out);
QcoStatus GetLaunchSettingString(QcoInstance instance, const char* key, const char* fallback, char* buffer,
                                 std::uint32_t size);
// 1 when the size is 0, else 0.
QcoStatus GetLaunchSettingSize(QcoInstance instance, const char* key, const char* fallback, std::uint32_t* size);
