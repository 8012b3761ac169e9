// Facts about the host process and the machine that several parts test before they act, and the about box.
//
// Called on the apartment threads of the controls. The integrity answer is worked out once for the process (the
// first caller reads the token while any others wait for the answer) and kept.
#pragma once

#include <windows.h>

#include <cstdint>

#include "qco/QcoRecords.h"
#include "runtime/Status.h"

std::uint32_t IsLowIntegrityProcess();
std::uint32_t IsLiveMonitoringAllowed();
std::uint32_t IsHostPanovex();
QcoStatus GetOsVersionLevel(std::uint32_t* major, std::uint32_t* minor, std::uint32_t* level);
QcoStatus ShowAboutBox(QcoInstance instance, const char* description);

namespace hostenv {
// The decisions behind the host tests, kept apart from the system calls so that they can be tried here.
std::uint32_t IsLowIntegrityRid(std::uint32_t rid);
std::uint32_t LevelFor(std::uint32_t major, std::uint32_t minor, std::uint32_t servicePack);
bool IsViewerImage(const char* imagePath, const char* installFolder);
}  // namespace hostenv
