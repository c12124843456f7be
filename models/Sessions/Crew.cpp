/*
 * Splits a case's workers into a lead, members and others, words the result for display, and works
 * out how many members may run at once. crew() orders members by the rank that roleRank gives, and
 * statusLine reads the statuses held in such a Crew. In the concurrency half, effective and
 * recorded pass a requested number through clamp, which takes its limit from upperBound. No
 * function keeps state between calls.
 */
#include "models/Sessions/Crew.h"

#include <algorithm>

namespace quillmar::CrewPresentation {

namespace {

// A worker without metadata counts as not flagged.
bool flagged(const Worker& worker, const QString& key)
{
    return worker.metadata && worker.metadata->value(key) == QStringLiteral("1");
}

} // namespace

std::pair<qsizetype, QString> roleRank(const Worker& worker, const QStringList& roleOrder)
{
    const QString role = worker.metadata ? worker.metadata->value(roleKey) : QString();
    const qsizetype index = roleOrder.indexOf(role);
    // A role outside the order ranks after the listed ones: with two roles in the order, an
    // unlisted one gets 2.
    return {index < 0 ? roleOrder.size() : index, role};
}

std::optional<Crew> crew(const QList<Worker>& workers, const QStringList& roleOrder)
{
    QList<Worker> members;
    QList<Worker> nonMembers;
    // The member flag is tested first, so a worker flagged as both member and lead becomes a
    // member and cannot be picked as lead below.
    for (const Worker& worker : workers)
        (flagged(worker, memberKey) ? members : nonMembers).append(worker);
    if (members.isEmpty())
        return std::nullopt;
    // Points into nonMembers, so that list must stay unchanged until the lead is copied into the
    // result.
    const Worker* lead = nullptr;
    for (const Worker& worker : nonMembers) {
        // The first flagged worker wins; a later one with another id ends up among the others.
        if (flagged(worker, leadKey)) {
            lead = &worker;
            break;
        }
    }
    if (!lead) {
        QList<const Worker*> candidates;
        for (const Worker& worker : nonMembers) {
            // The test is for the key, not its value: a worker with an empty role still counts as
            // having one.
            if (!worker.metadata || !worker.metadata->contains(roleKey))
                candidates.append(&worker);
        }
        // With no candidate or several, the lead would be a guess, so there is no crew.
        if (candidates.size() != 1)
            return std::nullopt;
        lead = candidates.first();
    }
    // Keys computed once; roles compare in NFC by scalar value, case-sensitive, no locale.
    struct Keyed {
        qsizetype index;
        std::u32string role;
        Worker worker;
    };
    QList<Keyed> keyed;
    for (const Worker& member : members) {
        auto [index, role] = roleRank(member, roleOrder);
        // UTF-32 makes the comparison go by code point; UTF-16 units would sort a surrogate pair
        // before U+FF21.
        keyed.append({index, role.normalized(QString::NormalizationForm_C).toStdU32String(), member});
    }
    // The role text decides only between roles missing from the order, as a listed role has its
    // own index. Stability keeps workers with equal keys in their input order.
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        return a.index != b.index ? a.index < b.index : a.role < b.role;
    });
    Crew out;
    out.lead = *lead;
    for (const Keyed& entry : keyed)
        out.members.append(entry.worker);
    for (const Worker& worker : nonMembers) {
        // Compares ids, so any non-member that shares the lead's id is left out as well.
        if (worker.id != out.lead.id)
            out.others.append(worker);
    }
    return out;
}

bool isBusy(WorkerStatus status)
{
    return status == WorkerStatus::working || status == WorkerStatus::searching || status == WorkerStatus::deploying
           || status == WorkerStatus::reviewing;
}

QString statusLine(const Crew& crew)
{
    const auto waits = [](const Worker& worker) { return worker.status == WorkerStatus::waitingApproval; };
    // Checked first because one worker waiting for approval outranks any work still going on.
    if (waits(crew.lead) || std::any_of(crew.members.begin(), crew.members.end(), waits))
        return QStringLiteral("Waiting for you");
    const auto busy = std::count_if(crew.members.begin(), crew.members.end(),
                                    [](const Worker& worker) { return isBusy(worker.status); });
    if (busy > 0)
        return QStringLiteral("Building ") + QString::number(busy) + QStringLiteral(" of ")
               + QString::number(crew.members.size());
    // Reached only when no member is busy, so the lead's status alone decides from here.
    if (!isBusy(crew.lead.status))
        return QStringLiteral("Done");
    return crew.members.isEmpty() ? QStringLiteral("Planning") : QStringLiteral("Integrating");
}

QString memberTitle(const Worker& worker)
{
    const QString role = worker.metadata ? worker.metadata->value(roleKey) : QString();
    if (role.isEmpty())
        return worker.name;
    // The first user-visible character, a surrogate pair kept whole.
    const qsizetype first = role[0].isHighSurrogate() && role.size() > 1 ? 2 : 1;
    // Upper-casing can lengthen the text ("ß" becomes "SS"), so the rest is cut from the original
    // string by its original length.
    return role.left(first).toUpper() + role.mid(first);
}

QString summary(const Squad& squad, qint64 atOnce, bool automatic)
{
    QStringList roles;
    for (const Squad::Role& role : squad.members)
        roles.append(role.name);
    const qint64 r = roles.size();
    const qint64 s = squad.memberSeatCount();
    QString text = u"Runs a crew of " + QString::number(r);
    if (r < s)
        text += u" roles across up to " + QString::number(s) + u" agents";
    // The limit is named only when it was chosen and differs from the seat count. Three roles on
    // three seats with a limit of 2 read "Runs a crew of 3, up to 2 at once".
    if (!automatic && atOnce > 0 && atOnce != s)
        text += (r < s ? u", " : u", up to ") + QString::number(atOnce) + u" at once";
    return text + u": " + roles.join(u", ") + u". You'll see the plan before anything starts.";
}

} // namespace quillmar::CrewPresentation

namespace quillmar::CrewConcurrency {

qint64 seats(const Squad& squad) { return squad.memberSeatCount(); }

// Five seats give 3 on a capped host and 5 on an uncapped one; two seats give 2 on both.
qint64 defaultAtOnce(qint64 seats, bool uncapped)
{
    if (seats <= 0)
        return 0;
    return uncapped || seats < fallback ? seats : fallback;
}

// Uncapped, 5 seats allow 4096 and 5000 seats allow 5000; capped, the seat count is the limit.
qint64 upperBound(qint64 seats, bool uncapped) { return uncapped && seats > 0 ? std::max(seats, uncappedCeiling) : seats; }

qint64 clamp(qint64 requested, qint64 seats, bool uncapped)
{
    if (seats <= 0)
        return 0;
    // The guard above keeps the upper bound at 1 or more, so the result is too. With 5 seats, a
    // request of 0 gives 1, and 10 gives 5 capped or 10 uncapped.
    return std::min(std::max<qint64>(requested, 1), upperBound(seats, uncapped));
}

qint64 effective(qint64 requested, bool automatic, qint64 seats, bool uncapped)
{
    if (seats <= 0)
        return 0;
    // An automatic choice ignores the requested number altogether.
    return clamp(automatic ? defaultAtOnce(seats, uncapped) : requested, seats, uncapped);
}

std::optional<qint64> recorded(qint64 requested, bool automatic, qint64 seats, bool uncapped)
{
    if (seats <= 0)
        return std::nullopt;
    // An automatic launch on an uncapped host records the seat count outright; only a capped host
    // is left without a number.
    if (automatic)
        return uncapped ? std::optional<qint64>(seats) : std::nullopt;
    return clamp(requested, seats, uncapped);
}

bool isOutsideOneToFive(qint64 number) { return number < 1 || number > 5; }

} // namespace quillmar::CrewConcurrency
