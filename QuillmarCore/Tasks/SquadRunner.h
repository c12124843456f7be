#pragma once
// Runs a delegated crew: asks the user to approve it, then starts the members that fit the
// bound one after another, each on its brief, and reports the queued members and the roles
// the job lacks. It does nothing itself: every effect goes through the dispatch.
//
// No state outlives a call. A run is cancelled from the thread it runs on; the dispatch's
// implementations move to the main thread themselves.

#include "QuillmarCore/Async/CancellationToken.h"
#include "QuillmarCore/Tasks/MemberWorkspaceMode.h"
#include "QuillmarCore/Tasks/SquadCapacity.h"
#include "QuillmarCore/Tasks/SquadDelegation.h"

#include "models/Coding/Hashing.h"
#include "models/Coding/TypedID.h"
#include "models/Jobs/Squad.h"

#include <qcoro/qcorotask.h>

#include <QString>
#include <QStringList>

#include <optional>

namespace quillmar::tasks {
class SquadDispatch;
} // namespace quillmar::tasks

namespace quillmar::tasks::SquadRunner {

struct Outcome {
    // Member keys ("reviewer#2"), in start order.
    QStringList started;
    // The members that were to start and did not: the dispatch said no or failed, or the
    // run was cancelled first. With no approval, every member, queued ones included.
    QStringList notStarted;
    // The approval was refused or expired unanswered.
    bool declined = false;

    QUILLMAR_RECORD_FIELDS(Outcome, started, notStarted, declined)
};

// What one run is given, beside the dispatch.
struct Crew {
    SquadDelegation::Verdict verdict;
    Squad squad;
    QString goal;
    WorkSessionID sessionID;
    // The bound's value; 0 or below counts as 1.
    int atATime = 1;
    MemberWorkspaceMode mode = MemberWorkspaceMode::sharedReadOnly;
    // What the approval's detail explains the bound with.
    std::optional<SquadCapacity::Bound> bound;
    std::optional<int> userLimit;
    SquadCapacity::HostResources host;
    SquadCapacity::MemberCost cost = SquadCapacity::MemberCost::standard();
    // The planning depth of the plan's author; a sub-lead plans one below it, at 2 or deeper.
    int authorDepth = 1;
};

// The runner's report lines.
[[nodiscard]] QString queuedNote(qsizetype queued, int atATime);
[[nodiscard]] QString unknownRoleNote(const SquadDelegation::UnknownRole& role);
[[nodiscard]] const QString& onlyUnknownRolesNote();

// An approval that fails ends the run with its error and starts nobody; a member whose
// start fails is not started and the run goes on. Cancelled, the run stops waiting at once
// (whatever the dispatch answers later is ignored) and reports every member not yet started
// as not started.
[[nodiscard]] QCoro::Task<Outcome> run(Crew crew, SquadDispatch& dispatch, async::CancellationToken cancellation = {});

} // namespace quillmar::tasks::SquadRunner
