/*
 * Splits a plan's steps into members that start now and members that wait, and builds the strings
 * that name them. delegate() makes two passes: the first matches steps to the squad's roles and
 * numbers them, the second fills the start list under two limits, so the numbers are settled
 * before the split. Both memberKey() forms leave the number off for the first copy; the free one
 * goes through roleSlug() because its result is used as a folder.
 */
#include "QuillmarCore/Tasks/SquadDelegation.h"

#include "models/Coding/Text.h"

#include <QHash>

#include <algorithm>

namespace quillmar::tasks::SquadDelegation {

Assignment::Assignment(Squad::Role role, QString name, std::optional<QString> assignment, qint64 ordinal)
    : role(std::move(role)), name(std::move(name)), assignment(std::move(assignment)), ordinal(std::max<qint64>(ordinal, 1))
{
}

QString Assignment::memberKey() const
{
    if (ordinal < 2)
        return role.id;
    return role.id + u'#' + QString::number(ordinal);
}

QList<Assignment> Verdict::members() const
{
    return start + queued;
}

Verdict delegate(const QList<TaskPlanEmission::Step>& steps, const Squad& squad, int bound)
{
    Verdict verdict;
    QList<Assignment> assignments;
    QHash<QString, qint64> stepsPerRole;
    for (const TaskPlanEmission::Step& step : steps) {
        const std::optional<QString> named = text::trimmedUnlessBlank(step.role);
        if (!named || *named == squad.leader.id)
            continue;
        const std::optional<Squad::Role> role = squad.role(*named);
        if (!role) {
            verdict.unknownRoles.append(UnknownRole{*named, step.name});
            continue;
        }
        // The test above compares only the step's text. This one compares the id of the role that
        // was found, so the leader gets no assignment however the lookup arrived at it.
        if (role->id == squad.leader.id)
            continue;
        // A role not seen before starts at 0 in the hash, so steps for reviewer, coder, reviewer
        // get 1, 1 and 2. Skipped and unknown steps use up no number.
        const qint64 ordinal = ++stepsPerRole[role->id];
        assignments.append(Assignment(*role, step.name, step.intent, ordinal));
    }

    const qsizetype limit = std::max(bound, 1);
    QHash<QString, qint64> startedPerRole;
    for (const Assignment& assignment : std::as_const(assignments)) {
        qint64& started = startedPerRole[assignment.role.id];
        // A role at its own limit does not hold up the roles after it. With a bound of 3, one
        // reviewer instance and two coder instances, the steps reviewer, reviewer, coder, coder
        // start reviewer, coder and coder#2, while reviewer#2 waits.
        if (verdict.start.size() < limit && started < std::max(assignment.role.instances, 1)) {
            ++started;
            verdict.start.append(assignment);
        } else {
            verdict.queued.append(assignment);
        }
    }
    return verdict;
}

Verdict delegate(const QList<TaskPlanEmission::Step>& steps, const Squad& squad)
{
    return delegate(steps, squad, squad.maxConcurrent.value_or(kDefaultBound));
}

QString roleSlug(const QString& roleID)
{
    QString slug;
    // Counts characters kept, not UTF-16 units, and dropped leading ones do not count: "../Ops
    // Lead" loses its first three characters and becomes "Ops-Lead" with 8 kept.
    qsizetype kept = 0;
    for (const QStringView character : text::characters(roleID)) {
        if (kept == kRoleSlugLength)
            break;
        const char32_t first = text::firstCodePoint(character);
        // What follows the first code point of a letter is marks and joiners; a character
        // that would carry anything ASCII with it ("/", ".") is not kept, whatever the
        // segmenter made of it.
        const QStringView rest = character.sliced(first > 0xFFFF ? 2 : 1);
        const bool restIsASCIIFree =
            std::none_of(rest.begin(), rest.end(), [](QChar c) { return c.unicode() < 0x80; });
        if ((text::isLetter(first) || text::isNumber(first)) && restIsASCIIFree) {
            slug += character;
        } else if (first == U'_' && character.size() == 1) {
            slug += u'_';
        } else {
            // A leading "-" would read as an option where the slug ends up in a command.
            if (slug.isEmpty())
                continue;
            slug += u'-';
        }
        ++kept;
    }
    return slug.isEmpty() ? QStringLiteral("role") : slug;
}

QString memberKey(const QString& roleID, qint64 ordinal)
{
    QString key = QStringLiteral("squad/") + roleSlug(roleID);
    if (ordinal >= 2)
        key += u'-' + QString::number(ordinal);
    return key;
}

} // namespace quillmar::tasks::SquadDelegation
