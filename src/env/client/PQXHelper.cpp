#include "env/client/PQXHelper.h"

#include <stdexcept>

namespace {

constexpr char kMissingDependency[] = "unable to create PQXHelper object";
constexpr wchar_t kInstallKey[] = L"SOFTWARE\\Velmora\\Install";
constexpr wchar_t kPackageTypeValue[] = L"PqxPackageType";
constexpr std::uint64_t kFileTimeTicksPerSecond = 10000000;  // 100-ns units
constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600;

template <typename T>
T* Required(T* dependency) {
    if (dependency == nullptr) throw std::runtime_error(kMissingDependency);
    return dependency;
}

}  // namespace

PQXHelper::PQXHelper() : regUtil(std::make_shared<VelmoraUtility::RegUtil>()), registry(std::make_shared<Registry>()) {}

PQXHelper::PQXHelper(std::shared_ptr<VelmoraUtility::IRegUtil> sharedRegUtil, VelmoraUtility::EnvChecker* checker,
                     VelmoraUtility::FileUtil* files, std::shared_ptr<IRegistry> sharedRegistry)
    : regUtil(std::move(sharedRegUtil)),
      envChecker(Required(checker)->TokenApi(), &checker->Registry()),
      fileUtil(Required(files)->FileApi(), files->TokenApi()),
      registry(std::move(sharedRegistry)) {
    if (!regUtil || !registry) throw std::runtime_error(kMissingDependency);
}

std::int64_t PQXHelper::FileTimeToUnixSeconds(const FILETIME& time) {
    const std::uint64_t ticks = (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return static_cast<std::int64_t>(ticks / kFileTimeTicksPerSecond) - kSecondsFrom1601To1970;
}

void PQXHelper::AdjustRegistryViewForPackage(REGSAM& access) {
    BOOL wow64 = FALSE;
    if (::IsWow64Process(::GetCurrentProcess(), &wow64) && wow64) return;
    std::wstring packageType;
    regUtil->GetStringValue(HKEY_LOCAL_MACHINE, kInstallKey, kPackageTypeValue, packageType, L"", KEY_READ, REG_SZ);
    if (packageType == L"x64" || packageType == L"ARM64") access &= ~static_cast<REGSAM>(KEY_WOW64_32KEY);
}

REGSAM PQXHelper::ClientViewAccess() {
    REGSAM access = KEY_READ | KEY_WOW64_32KEY;
    AdjustRegistryViewForPackage(access);
    return access;
}
