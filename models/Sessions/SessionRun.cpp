/*
 * Picks out a run's latest checkpoint and converts the run to and from its JSON record. `encode`
 * and `decode` use the same member names, so renaming one means changing both. Reading demands
 * only the run's own id and its session's; the other members are optional or fall back to a
 * default.
 */
#include "models/Sessions/SessionRun.h"


namespace quillmar {

std::optional<StepCheckpoint> SessionRun::lastStep() const
{
    // `QList::last()` needs a non-empty list, so a run that has passed no checkpoint must leave
    // here.
    if (steps.isEmpty())
        return std::nullopt;
    return steps.last();
}

void SessionRun::encode(JsonObjectWriter& out) const
{
    out.write(u"id", id);
    out.write(u"sessionID", sessionID);
    out.write(u"workerID", workerID);
    out.write(u"executorKind", executorKind);
    out.write(u"startedAt", startedAt);
    out.write(u"finishedAt", finishedAt);
    out.write(u"verdict", verdict);
    out.write(u"runtime", runtime);
    out.write(u"costUSD", costUSD);
    out.write(u"steps", steps);
    out.write(u"error", error);
}

SessionRun SessionRun::decode(const JsonObjectReader& in)
{
    SessionRun run;
    run.id = in.required<QString>(u"id");
    run.sessionID = in.required<WorkSessionID>(u"sessionID");
    run.workerID = in.optional<WorkerID>(u"workerID");
    run.executorKind = in.defaulted<ExecutorKind>(u"executorKind", ExecutorKind::agent);
    // A run stored without a start reads as begun at the Unix epoch.
    run.startedAt = in.defaulted<Date>(u"startedAt", Date::fromUnixSeconds(0));
    run.finishedAt = in.optional<Date>(u"finishedAt");
    run.verdict = in.optional<RunVerdict>(u"verdict");
    run.runtime = in.defaulted<QString>(u"runtime", QStringLiteral("container"));
    run.costUSD = in.optional<double>(u"costUSD");
    run.steps = in.defaulted<QList<StepCheckpoint>>(u"steps", {});
    run.error = in.optional<QString>(u"error");
    return run;
}


} // namespace quillmar
