#pragma once
// The planning waves of a crew: the lead plans (wave 0), its members work and hand over, and
// when the last has finished the planner is either invited to write one amendment plan, which
// opens the next wave, or told that no waves remain and it must write its synthesis. What
// follows a finished wave, what a planner's finished turn means, which members still work,
// where a later plan numbers its copies of a role from, how deep planners may nest, and the
// two messages the planner receives. Pure: the runtime calls these at the end of turns.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Coding/TypedID.h"
#include "models/Sessions/WorkTask.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillmar::tasks::SquadWave {

// Where the runtime moves a plan file it did not apply, in the same folder.
inline constexpr QStringView refusedPlanFileName = u"quillmar-plan.refused.json";

class Verdict {
public:
    QUILLMAR_NESTED_ENUM(Kind, invite, wait, synthesise)

    // Offer the planner wave `wave`.
    [[nodiscard]] static Verdict invite(qint64 wave) { return Verdict(Kind::invite, wave); }
    // Members of the wave are still working.
    [[nodiscard]] static Verdict wait() { return Verdict(Kind::wait, 0); }
    // No waves remain: ask for the synthesis.
    [[nodiscard]] static Verdict synthesise() { return Verdict(Kind::synthesise, 0); }

    [[nodiscard]] Kind kind() const { return m_kind; }
    // The wave offered; none but for `invite`.
    [[nodiscard]] std::optional<qint64> wave() const
    {
        return m_kind == Kind::invite ? std::optional<qint64>(m_wave) : std::nullopt;
    }

    QUILLMAR_RECORD_FIELDS(Verdict, m_kind, m_wave)

private:
    Verdict(Kind kind, qint64 wave) : m_kind(kind), m_wave(wave) {}

    Kind m_kind;
    qint64 m_wave;
};

QUILLMAR_ENUM(PlanningTurnOutcome, none, release, releaseAndFinalCall)

// `wait` while any of the wave's member tasks is not final; then `invite` with the next wave
// while `wave` is below `maxWaves` (0 when negative), else `synthesise`.
[[nodiscard]] Verdict verdict(const QList<WorkTask>& memberTasks, qint64 wave, qint64 maxWaves);
// The same over two counts of members not yet finished: `wait` while either is above 0.
[[nodiscard]] Verdict verdict(qint64 unfinished, qint64 otherUnfinished, qint64 wave, qint64 maxWaves);

// The tasks of members still at work: naming a squad role, not final, with a worker assigned
// that is not the planner.
[[nodiscard]] QList<WorkTask> liveMembers(const QList<WorkTask>& tasks,
                                          const std::optional<WorkerID>& plannerWorkerID = std::nullopt);
// The tasks whose id is not in `released`, in order.
[[nodiscard]] QList<WorkTask> unreleased(const QList<WorkTask>& tasks, const QSet<WorkTaskID>& released);
// Per squad role (trimmed), the highest member ordinal already used; a later plan numbers its
// new copies of the role after it.
[[nodiscard]] QMap<QString, qint64> seatOffsets(const QList<WorkTask>& tasks);

// `release` when a plan was written; `releaseAndFinalCall` when none was while the planner's
// step is still planning in a later wave; otherwise `none`.
[[nodiscard]] PlanningTurnOutcome planningTurnOutcome(bool wrotePlan, WorkTaskStatus plannerStepStatus, qint64 wave);
// Depth raised to at least 1, against `maxDepth` held to 1 to 4.
[[nodiscard]] bool withinDepth(qint64 depth, qint64 maxDepth);

// The message that offers the planner one amendment plan after a wave.
[[nodiscard]] QString amendmentInvitation(const QStringList& memberSummaries, qint64 handoffs, qint64 wave,
                                          qint64 maxWaves);
// The message that tells the planner no waves remain.
[[nodiscard]] QString finalCall(const QStringList& memberSummaries, qint64 handoffs, qint64 wave, qint64 maxWaves);

} // namespace quillmar::tasks::SquadWave
