// A group log-off of two engine sessions (41 and 42) in the group "Team", under request 5, as the platform object
// lists a group operation that is still running. The records point at each other: the object stays where it is made.
#pragma once

#include <cstdint>
#include <cstring>
#include <utility>

#include "qco/platform/PlatSess.h"

struct GroupLogoffOfTwo {
    PlatSessRecord first{};
    PlatSessRecord second{};
    PlatSessList sessions{};
    PlatSessGroupOperation operation{};

    GroupLogoffOfTwo(QcoInstance instance, std::uint64_t timerId) {
        for (auto [record, engine] : {std::pair{&first, 41u}, std::pair{&second, 42u}}) {
            record->size = sizeof(PlatSessRecord);
            record->version = 1;
            record->engineSessionId = engine;
        }
        first.next = &second;
        sessions = {2, &first, &second, instance};
        operation.size = sizeof operation;
        operation.version = 1;
        operation.sessions = &sessions;
        operation.requestId = 5;
        operation.operation = kGroupLogoff;
        operation.timerId = timerId;
        operation.instance = instance;
        std::memcpy(operation.groupName, "Team", 5);
    }
    GroupLogoffOfTwo(const GroupLogoffOfTwo&) = delete;
    GroupLogoffOfTwo& operator=(const GroupLogoffOfTwo&) = delete;
};
