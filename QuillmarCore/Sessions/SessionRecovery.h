#pragma once
// What becomes of each run still open after a restart: a run whose agent worker is live again
// is reattached, a deterministic run is marked for replay from its last step, an agent run
// whose worker did not come back is flagged for the user, and a run whose session is gone or
// that never had a worker is closed. Planning is a pure function of the runs and the sets of
// live sessions and workers; the session manager records each decision on its run
// (`SessionManager::applyRecovery`).

#include "models/Coding/Hashing.h"
#include "models/Coding/TypedID.h"
#include "models/Sessions/SessionRun.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringView>

namespace quillmar::sessions::SessionRecovery {

// The first checkpoint of every run, and where a deterministic run without checkpoints is
// replayed from.
inline constexpr QStringView kTriggerStep = u"trigger";

inline constexpr QStringView kSessionGone = u"session no longer exists";
inline constexpr QStringView kNeverBound = u"run never bound to a worker";
inline constexpr QStringView kRuntimeLost = u"agent runtime did not survive the restart";

// One decision about one run. Equal when the case and the payload texts are equal.
class Action {
public:
    // In this order; the hash starts from the case's position.
    enum class Kind { reattach, rerunDeterministic, needsYou, finalizeOrphan };

    // The run's agent worker is live: the run stays open.
    [[nodiscard]] static Action reattach(QString runID);
    // A deterministic run to be replayed from the named step.
    [[nodiscard]] static Action rerunDeterministic(QString runID, QString fromStep);
    // An agent run whose worker did not come back: the user has to act.
    [[nodiscard]] static Action needsYou(QString runID, QString reason);
    // A run to be closed as cancelled.
    [[nodiscard]] static Action finalizeOrphan(QString runID, QString reason);

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] const QString& runID() const { return m_runID; }
    // The step of `rerunDeterministic`; empty for the other cases.
    [[nodiscard]] QString fromStep() const { return m_kind == Kind::rerunDeterministic ? m_detail : QString(); }
    // The reason of `needsYou` and `finalizeOrphan`; empty for the other cases.
    [[nodiscard]] QString reason() const
    {
        return m_kind == Kind::needsYou || m_kind == Kind::finalizeOrphan ? m_detail : QString();
    }

    QUILLMAR_RECORD_FIELDS(Action, m_kind, m_runID, m_detail)

private:
    Action(Kind kind, QString runID, QString detail)
        : m_kind(kind), m_runID(std::move(runID)), m_detail(std::move(detail))
    {
    }

    Kind m_kind = Kind::reattach;
    QString m_runID;
    // The second payload text; empty for `reattach`.
    QString m_detail;
};

// One action per run, in the runs' order. Which runs count as open is the caller's choice.
[[nodiscard]] QList<Action> plan(const QList<SessionRun>& openRuns, const QSet<WorkSessionID>& liveSessions,
                                 const QSet<WorkerID>& liveWorkers);

} // namespace quillmar::sessions::SessionRecovery
