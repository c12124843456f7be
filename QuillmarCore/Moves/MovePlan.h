#pragma once
// The vocabulary of a case's move: six steps in two phases around the target's confirmation
// that it holds the workspace, each step's contract (what an abort there leaves behind and
// whether the case can simply restart where it was), the fixed step table every admitted move
// carries, and the plan of one admitted move. Plain values and constants.

#include "QuillmarCore/Moves/WorkspaceMaterialization.h"
#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Coding/StringMap.h"
#include "models/Coding/TypedID.h"

#include <QList>
#include <QString>

#include <optional>

namespace quillmar::moves {

// Coded as its case name; any other text fails to decode.
QUILLMAR_ENUM(MoveStep, prepare, freeze, materialize, rebind, resume, release)

// The progress title shown while the step runs.
[[nodiscard]] QString title(MoveStep step);

// Coded as its case name; any other text fails to decode.
QUILLMAR_ENUM(MovePhase, preConfirmation, postConfirmation)

struct MoveStepSpec {
    MoveStep step = MoveStep::prepare;
    MovePhase phase = MovePhase::preConfirmation;
    // What an abort at this step leaves behind, and where, for the user.
    QString onAbortLeavesBehind;
    bool abortIsRestartableAtSource = false;

    QUILLMAR_RECORD_FIELDS(MoveStepSpec, step, phase, onAbortLeavesBehind, abortIsRestartableAtSource)
};

struct MovePlan {
    WorkSessionID sessionID;
    WorkerID workerID;
    // The host names the case leaves ("mac-local" for this computer) and goes to.
    QString source;
    QString target;
    // Who asked: "client" for the paired phone, "mac-window" for this computer's window.
    QString invokedBy;
    MaterializationPlan materialization;
    QList<MoveStepSpec> steps;

    // The steps of each phase, in plan order.
    [[nodiscard]] QList<MoveStep> preConfirmationSteps() const;
    [[nodiscard]] QList<MoveStep> postConfirmationSteps() const;
    // The first spec of `step`; none when the plan has none.
    [[nodiscard]] std::optional<MoveStepSpec> spec(MoveStep step) const;

    // The six fields the move is journalled and audited under: "action" = "session.move",
    // "sessionID" and "workerID" as upper-case UUID text, "from", "to" and "invokedBy".
    [[nodiscard]] StringMap auditFields() const;
    // "moved: " + source + " → " + target.
    [[nodiscard]] static QString movedSummary(const QString& source, const QString& target);

    QUILLMAR_RECORD_FIELDS(MovePlan, sessionID, workerID, source, target, invokedBy, materialization, steps)
};

namespace MoveContract {

// The six specs every admitted move carries, one per step in step order; only `release` is
// not restartable at the source, as by then the case already runs on the target.
[[nodiscard]] const QList<MoveStepSpec>& steps();

} // namespace MoveContract

} // namespace quillmar::moves
