#pragma once
// What a crew needs from whoever runs it: the user's approval of the crew, a member started,
// and report lines. The runtime implements it for the crews it runs here; the headless
// supervisor for the crews it runs.

#include "QuillmarCore/Tasks/SquadMemberLaunch.h"

#include "models/Coding/Coding.h"
#include "models/Coding/TypedID.h"
#include "models/Workers/RiskLevel.h"

#include <qcoro/qcorotask.h>

#include <QString>

namespace quillmar::tasks {

// How the user answered a crew's approval: only `approved` starts anyone.
QUILLMAR_ENUM(SquadApproval, approved, declined, timedOut)

class SquadDispatch {
public:
    virtual ~SquadDispatch() = default;
    // `approved` only when the user approved in time; `timedOut` when the request expired
    // unanswered.
    [[nodiscard]] virtual QCoro::Task<SquadApproval> requireSquadApproval(QString title, QString detail,
                                                                          RiskLevel risk, WorkSessionID sessionID) = 0;
    // True when the member started.
    [[nodiscard]] virtual QCoro::Task<bool> spawnMember(SquadMemberLaunch launch) = 0;
    [[nodiscard]] virtual QCoro::Task<void> log(QString message) = 0;
};

} // namespace quillmar::tasks
