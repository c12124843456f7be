/*
 * Puts each claimed step through three tests and turns the first that applies into a verdict with
 * its sentence. Since judge() returns at the first hit, the order of its tests is the precedence
 * of the verdicts, and findings() just gathers the results.
 */
#include "QuillmarCore/Sessions/ExecutionHygiene.h"

#include <algorithm>
#include <cmath>

namespace quillmar::sessions::ExecutionHygiene {

namespace {

QString wholeMinutes(double seconds)
{
    return QString::number(static_cast<qint64>(std::floor(seconds / 60)));
}

std::optional<Finding> judge(const Candidate& candidate, const QSet<QString>& gone, Date now, double threshold)
{
    const auto finding = [&](Verdict verdict, QString sentence) {
        return Finding{candidate.workerID, candidate.taskID, verdict, std::move(sentence)};
    };
    if (candidate.containerName && gone.contains(*candidate.containerName))
        return finding(Verdict::died(), QStringLiteral("The worker's container stopped before this step finished."));
    // The moment of expiry already counts as over budget, with an overrun of 0.
    if (candidate.budgetExpiresAt && now >= *candidate.budgetExpiresAt) {
        const double overrun = now.unixSeconds() - candidate.budgetExpiresAt->unixSeconds();
        return finding(Verdict::overBudget(overrun),
                       u"This step has run " + wholeMinutes(overrun)
                           + u" minutes past the time its job allows. Let it continue, or stop the worker to "
                             u"release the step.");
    }
    // Silence is never counted from before the claim. With a last event at 10:00, a claim at 10:50
    // and the time now 11:00, the quiet time is 600 seconds, not 3600.
    const Date reference =
        candidate.lastEventAt ? std::max(*candidate.lastEventAt, candidate.claimedAt) : candidate.claimedAt;
    const double quiet = now.unixSeconds() - reference.unixSeconds();
    // The threshold itself is enough: with 1800, a step quiet for 1800 seconds is reported and one
    // quiet for 1799 is not.
    if (quiet >= threshold)
        return finding(Verdict::silent(quiet),
                       u"No activity for " + wholeMinutes(quiet)
                           + u" minutes \u2014 the agent may be stuck. Check on it, or stop the worker to release "
                             u"this step.");
    return std::nullopt;
}

} // namespace

QList<Finding> findings(const QList<Candidate>& candidates, const QSet<QString>& goneContainers, Date now,
                        double quietThresholdSeconds)
{
    QList<Finding> found;
    for (const Candidate& candidate : candidates) {
        if (std::optional<Finding> finding = judge(candidate, goneContainers, now, quietThresholdSeconds))
            found << std::move(*finding);
    }
    return found;
}

} // namespace quillmar::sessions::ExecutionHygiene
