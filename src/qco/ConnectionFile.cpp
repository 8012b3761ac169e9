#include "qco/ConnectionFile.h"

// PENDING: the connection file comes with the client object's launch-file handling; until then nothing is written.
QcoStatus QcoLaunchFile_CreateEmpty(QcoInstanceRecord* /*instance*/, const char* /*fileName*/) {
    return QcoCode::kFileCreateFailed;
}

// PENDING: as above.
QcoStatus QcoLaunchFile_AppendToFile(QcoInstanceRecord* /*instance*/, const char* /*fileName*/, const void* /*data*/,
                                     std::uint32_t /*length*/, std::uint32_t* written) {
    if (written != nullptr) *written = 0;
    return QcoCode::kFileWriteFailed;
}

// PENDING: as above; no launch file is read, so none can be accepted, and no file is known to exist.
QcoStatus QcoLaunchFile_ApplyDefaults(QcoInstanceRecord* /*instance*/) { return QcoCode::kNoLaunchFile; }
QcoStatus QcoLaunchFile_ResetDefaults(QcoInstanceRecord* /*instance*/) { return QcoCode::kOk; }
QcoStatus QcoLaunchFile_ReloadIfUsed(QcoInstanceRecord* /*instance*/) { return QcoCode::kOk; }
QcoStatus QcoLaunchFile_Exists(const char* /*name*/, int* exists) {
    if (exists != nullptr) *exists = 0;
    return QcoCode::kBadArgument;
}
