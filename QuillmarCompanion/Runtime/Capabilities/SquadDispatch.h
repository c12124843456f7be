#pragma once
// What a crew needs from whoever runs it: the user's approval for an action, a member
// started, and report lines. The runtime implements it for the crews on this Mac; the
// headless supervisor for the crews it runs.

#include "QuillmarCompanion/Runtime/Ports/ISquads.h"

#include "models/Coding/TypedID.h"
#include "models/Workers/RiskLevel.h"

#include <qcoro/qcorotask.h>

#include <QString>

namespace quillmar::runtime {

class SquadDispatch {
public:
    virtual ~SquadDispatch() = default;
    // True only when the user approved in time.
    [[nodiscard]] virtual QCoro::Task<bool> requireSquadApproval(QString title, QString detail, RiskLevel risk,
                                                                 WorkSessionID sessionID) = 0;
    // True when the member started.
    [[nodiscard]] virtual QCoro::Task<bool> spawnMember(SquadMemberLaunch launch) = 0;
    [[nodiscard]] virtual QCoro::Task<void> log(QString message) = 0;
};

} // namespace quillmar::runtime
