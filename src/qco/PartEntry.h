// The form of the client object's entries that work on one part of an instance (its platform session, its
// address record): each clears the last client error, runs on the part and stores the result as the last error.
#pragma once

#include "qco/QcoInstance.h"
#include "runtime/Status.h"

namespace qco {

// Runs `work`(part) on the part that `partOf`(instance) finds; no instance or no part gives kNoInstance.
template <typename PartOf, typename Work>
QcoStatus RunOnPart(QcoInstance instance, PartOf&& partOf, Work&& work) {
    if (instance == nullptr) return QcoCode::kNoInstance;
    QcoSetLastClientErrorBool(instance, 0);
    auto* part = partOf(instance);
    const QcoStatus status = part != nullptr ? work(part) : QcoCode::kNoInstance;
    QcoInst_SetLastError(instance, status);
    return status;
}

}  // namespace qco
