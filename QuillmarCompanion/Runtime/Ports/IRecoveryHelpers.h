#pragma once
// The worker supervision's part of session recovery after a restart: what the workers of
// local containers left on this Mac, and which workers a supervisor on another machine holds.

#include "models/Coding/TypedID.h"
#include "models/Foundation/Date.h"
#include "models/Sessions/SessionRun.h"

#include <qcoro/qcorotask.h>

#include <QList>
#include <QSet>

namespace quillmar::runtime {

class IRecoveryHelpers {
public:
    virtual ~IRecoveryHelpers() = default;
    // Resumes or checkpoints the runs whose local-container worker finished while the
    // application was down, from its outbox; other runs are left alone.
    [[nodiscard]] virtual QCoro::Task<void> reattachFromHostArtifacts(QList<SessionRun> runs, Date at) = 0;
    // The listed workers an adopted supervisor holds; empty without an adoption centre.
    [[nodiscard]] virtual QCoro::Task<QSet<WorkerID>> supervisorHeldWorkerIDs() = 0;
};

} // namespace quillmar::runtime
