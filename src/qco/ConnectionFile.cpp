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
