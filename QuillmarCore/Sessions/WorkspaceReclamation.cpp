/*
 * Turns folder facts, session states and a policy into one keep-or-reclaim decision per folder,
 * and words those decisions for reports. plan sorts a copy of the folders and passes each to
 * decide, where the first check that fits gives the reason to keep; only a folder that gets past
 * all of them is reclaimed. The current time is a parameter, so the same inputs give the same
 * plan. The Plan methods then filter, total or print the finished decisions without judging again.
 */
#include "QuillmarCore/Sessions/WorkspaceReclamation.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace quillmar::sessions::WorkspaceReclamation {

namespace {

// As printf's "%.Nf" rounds, without the locale's decimal separator.
QString fixed(double value, int precision)
{
    // Ample for formatBytes: the largest qint64 in GB is written 8589934592.0, 12 characters.
    std::array<char, 64> text{};
    const auto written = std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed, precision);
    return QString::fromLatin1(text.data(), written.ptr - text.data());
}

KeepReason keep(KeepReason::Kind kind, int count = 0, double remaining = 0)
{
    return KeepReason{kind, count, remaining};
}

Decision decide(const DirectoryFacts& folder, const Facts& facts, const Policy& policy, Date now)
{
    // Begins as a keep for a folder that names no session, so the early return below already
    // carries the right reason.
    Decision decision{folder.name, folder.sessionID(), folder.byteSize, Outcome::keeping(keep(KeepReason::Kind::notASessionDirectory))};
    if (!decision.sessionID)
        return decision;
    const WorkSessionID session = *decision.sessionID;
    const auto keeping = [&](KeepReason reason) {
        decision.outcome = Outcome::keeping(reason);
        return decision;
    };
    if (!policy.enabled)
        return keeping(keep(KeepReason::Kind::reclamationDisabled));
    // Being held is tested before being alive, so a session that is both is reported as busy.
    if (facts.busySessionIDs.contains(session))
        return keeping(keep(KeepReason::Kind::sessionBusy));
    if (facts.liveSessionIDs.contains(session))
        return keeping(keep(KeepReason::Kind::sessionAlive));
    // Neither live nor tombstoned: a missing record is no proof of deletion, so the folder stays.
    const auto tombstone = facts.tombstones.constFind(session);
    if (tombstone == facts.tombstones.cend())
        return keeping(keep(KeepReason::Kind::sessionStatusUnknown));
    if (folder.deliverableCount > 0)
        return keeping(keep(KeepReason::Kind::holdsDeliverables, folder.deliverableCount));
    // Both periods keep the folder at exact equality.
    const double sinceDeletion = now.secondsSince(*tombstone);
    // With a ttl of 604800 s (7 days) and a deletion 432000 s ago, 172800 s remain, worded as "2
    // days". A deletion time ahead of the clock gives a negative age and also keeps.
    if (sinceDeletion <= policy.ttl)
        return keeping(keep(KeepReason::Kind::withinGracePeriod, 0, policy.ttl - sinceDeletion));
    const double sinceWrite = now.secondsSince(folder.modifiedAt);
    // The same ttl runs again from the newest write: deleted 10 days ago but written to 3 days
    // ago, a 7-day policy keeps it for 4 more. The far-future time that marks a folder that could
    // not be walked makes this age negative, so such a folder is kept here.
    if (sinceWrite <= policy.ttl)
        return keeping(keep(KeepReason::Kind::recentlyModified, 0, policy.ttl - sinceWrite));
    decision.outcome = Outcome::reclaiming(ReclaimReason{*tombstone, folder.modifiedAt, policy.ttlDays()});
    return decision;
}

} // namespace

// The argument is ignored because the enum has a single value; adding a second one means choosing
// here.
QString modeRawValue(Mode)
{
    return QStringLiteral("tombstonedWorkspaces");
}

// The not-a-number test must come first: std::max would return such a ttl unchanged, and as every
// comparison with it is false, both waiting periods in decide would be skipped.
Policy::Policy(bool enabled, Mode mode, double ttl)
    : enabled(enabled), mode(mode), ttl(std::isnan(ttl) ? kSecondsPerDay : std::max(ttl, kSecondsPerDay))
{
}

// Used for wording only; decide compares unrounded seconds. A ttl of 129600 s is 1.5 days and
// reads as 2, yet runs out after 129600 s.
int Policy::ttlDays() const
{
    return static_cast<int>(std::round(ttl / kSecondsPerDay));
}

std::optional<WorkSessionID> DirectoryFacts::sessionID() const
{
    return WorkspaceReclamation::sessionID(name);
}

QString KeepReason::explanation() const
{
    switch (kind) {
    case Kind::notASessionDirectory:
        return QStringLiteral("not a session directory");
    case Kind::reclamationDisabled:
        return QStringLiteral("workspace reclamation is off");
    case Kind::sessionBusy:
        return QStringLiteral("a worker, run, or lease is holding it");
    case Kind::sessionAlive:
        return QStringLiteral("the session still exists");
    case Kind::sessionStatusUnknown:
        return QStringLiteral("no session row and no tombstone \u2014 status unknown");
    case Kind::holdsDeliverables:
        return u"it holds " + QString::number(count) + (count == 1 ? u" deliverable" : u" deliverables")
               + u" the run produced";
    case Kind::withinGracePeriod:
        return u"deleted, " + formatDays(remaining) + u" of grace left";
    case Kind::recentlyModified:
        return u"modified recently, " + formatDays(remaining) + u" until it is idle enough";
    }
    return {};
}

QString ReclaimReason::explanation() const
{
    return u"the session was deleted more than " + QString::number(ttlDays)
           + u" days ago and nothing has written here since";
}

QString Decision::reportLine() const
{
    return (outcome.isReclaim() ? u"reclaim " : u"keep ") + directory + u" \u00B7 " + formatBytes(byteSize)
           + u" \u00B7 " + outcome.explanation();
}

QList<Decision> Plan::reclaims() const
{
    QList<Decision> found;
    std::copy_if(decisions.cbegin(), decisions.cend(), std::back_inserter(found),
                 [](const Decision& decision) { return decision.outcome.isReclaim(); });
    return found;
}

QList<Decision> Plan::keeps() const
{
    QList<Decision> found;
    std::copy_if(decisions.cbegin(), decisions.cend(), std::back_inserter(found),
                 [](const Decision& decision) { return !decision.outcome.isReclaim(); });
    return found;
}

qint64 Plan::bytesToReclaim() const
{
    qint64 total = 0;
    for (const Decision& decision : decisions)
        if (decision.outcome.isReclaim())
            total += decision.byteSize;
    return total;
}

bool Plan::hasNothingToReclaim() const
{
    return std::none_of(decisions.cbegin(), decisions.cend(),
                        [](const Decision& decision) { return decision.outcome.isReclaim(); });
}

QStringList Plan::reportLines() const
{
    QStringList lines;
    lines.reserve(decisions.size());
    for (const Decision& decision : decisions)
        lines.append(decision.reportLine());
    return lines;
}

std::optional<QString> SweepResult::summary() const
{
    // A sweep in which every removal failed also gives none; failedCount does not enter the
    // sentence.
    if (reclaimedCount < 1)
        return std::nullopt;
    return u"Reclaimed " + QString::number(reclaimedCount) + (reclaimedCount == 1 ? u" workspace" : u" workspaces")
           + u" \u00B7 " + formatBytes(bytesReclaimed);
}

std::optional<WorkSessionID> sessionID(const QString& name)
{
    if (name.startsWith(u'.') || name.contains(u'/') || name.contains(u'\\'))
        return std::nullopt;
    return WorkSessionID::fromString(name);
}

QString formatDays(double seconds)
{
    const double days = std::ceil(seconds / kSecondsPerDay);
    // Written as a negation so that a value that is not a number also reads "1 day". 86400 s is
    // exactly 1, while 90000 s is about 1.04 and rounds up to "2 days".
    if (!(days >= 2))
        return QStringLiteral("1 day");
    return QString::number(static_cast<qint64>(days)) + u" days";
}

QString formatBytes(qint64 bytes)
{
    constexpr qint64 kKilo = 1024;
    constexpr qint64 kMega = kKilo * 1024;
    constexpr qint64 kGiga = kMega * 1024;
    const double value = static_cast<double>(bytes);
    if (bytes < kKilo)
        return QString::number(bytes) + u" bytes";
    // The unit is chosen before rounding, so 1048575 bytes, one short of a megabyte, reads "1024
    // KB"; 1572864 bytes reads "1.5 MB".
    if (bytes < kMega)
        return fixed(value / kKilo, 0) + u" KB";
    if (bytes < kGiga)
        return fixed(value / kMega, 1) + u" MB";
    return fixed(value / kGiga, 1) + u" GB";
}

Plan plan(const Facts& facts, const Policy& policy, Date now)
{
    QList<DirectoryFacts> folders = facts.directories;
    // The facts may come in file-system order, which is arbitrary; sorting makes reports
    // comparable between runs. The sort is stable, so equal names keep their given order.
    std::stable_sort(folders.begin(), folders.end(),
                     [](const DirectoryFacts& a, const DirectoryFacts& b) { return a.name < b.name; });
    Plan made;
    made.decisions.reserve(folders.size());
    for (const DirectoryFacts& folder : folders)
        made.decisions.append(decide(folder, facts, policy, now));
    return made;
}

} // namespace quillmar::sessions::WorkspaceReclamation
