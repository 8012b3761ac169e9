#include "qco/LaunchEnvironment.h"

// PENDING: the engine folder comes with the launch environment of the client object; until then it is not found.
QcoStatus FindEngineFolder(char* buffer, std::uint32_t size) {
    if (buffer != nullptr && size > 0) buffer[0] = '\0';
    return QcoCode::kBadArgument;
}
