/*
 * Builds the texts a user reads before a crew starts and the notes for when none does. detail()
 * puts the card together from the capacity explanation, the members to start, those that wait and
 * the unknown roles, and leaves assignmentLines() to group members by role. Text from the plan
 * passes through readable() on its way in, either directly or by way of shortened() and
 * roleName(), so a new line that shows plan text needs the same step.
 */
#include "QuillmarCore/Tasks/SquadPlanReview.h"

#include <algorithm>

namespace quillmar::tasks::SquadPlanReview {
namespace {

// Marks that embed, override or isolate text direction: they can make a line read
// differently from what it holds.
bool reviewIsDirectionMark(char16_t c)
{
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

struct ReviewGroup {
    Squad::Role role;
    QStringList texts;
};

QString reviewItemText(const SquadDelegation::Assignment& assignment)
{
    // A step with no intent, or one made only of blanks, is shown by its name so that its line is
    // not left without text. The blanks are only tested here; shortened() trims the result.
    const QString text = assignment.assignment && !assignment.assignment->trimmed().isEmpty() ? *assignment.assignment
                                                                                              : assignment.name;
    return text;
}

QString reviewTrimmedSpacesAndTabs(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && (text[begin] == u' ' || text[begin] == u'\t'))
        ++begin;
    while (end > begin && (text[end - 1] == u' ' || text[end - 1] == u'\t'))
        --end;
    return text.mid(begin, end - begin);
}

} // namespace

QString readable(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Working in UTF-16 units is enough here, because every character tested for fits in one
        // unit. Surrogate halves match none of the tests and are copied through in order, which
        // keeps their pairs whole.
        const char16_t c = text[i].unicode();
        // In "a\r\nb" the CR is dropped and the LF gives the space, so the result is "a b" with
        // one space. A CR on its own gives the space itself.
        if (c == u'\r') {
            // A CR LF pair is one break.
            if (i + 1 < text.size() && text[i + 1] == u'\n')
                continue;
            out += u' ';
        } else if (c == u'\n' || c == u'\t') {
            out += u' ';
        } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || reviewIsDirectionMark(c)) {
            continue;
        } else {
            out += QChar(c);
        }
    }
    return out;
}

QString shortened(const QString& text, qsizetype limit)
{
    // Cleaning comes before trimming and measuring, so breaks at the edges fall away as spaces and
    // dropped marks do not use up the limit. The limit counts UTF-16 units.
    QString flat = readable(text).trimmed();
    if (flat.size() <= limit)
        return flat;
    qsizetype cut = limit;
    // Never half of a surrogate pair.
    if (cut > 0 && flat[cut - 1].isHighSurrogate())
        --cut;
    QString head = flat.left(cut);
    const qsizetype space = head.lastIndexOf(u' ');
    // Cutting at the last space avoids ending inside a word: "alpha beta gamma" with a limit of 12
    // gives "alpha beta g", then "alpha beta…". Without a space the whole head stays.
    if (space >= 0)
        head.truncate(space);
    return reviewTrimmedSpacesAndTabs(head) + u'…';
}

QString roleName(const Squad::Role& role)
{
    // Blank is judged on the trimmed name, but the name is shown with its own spacing.
    return readable(role.name.trimmed().isEmpty() ? role.id : role.name);
}

QString title(const QString& goal)
{
    return QStringLiteral("Start a team for “") + readable(goal) + QStringLiteral("”?");
}

QStringList assignmentLines(const QList<SquadDelegation::Assignment>& assignments)
{
    QList<ReviewGroup> groups;
    for (const SquadDelegation::Assignment& assignment : assignments) {
        auto group = std::find_if(groups.begin(), groups.end(),
                                  [&](const ReviewGroup& g) { return g.role.id == assignment.role.id; });
        if (group == groups.end()) {
            groups.append(ReviewGroup{assignment.role, {}});
            // Appending may move the list's storage, so the iterator from the search is no longer
            // valid and is taken anew from the end.
            group = groups.end() - 1;
        }
        group->texts << reviewItemText(assignment);
    }
    QStringList lines;
    for (const ReviewGroup& group : groups) {
        // Members for reviewer, coder, reviewer give "• reviewer x2" with two indented items, then
        // one "• coder: …" line. The group's items have the shorter limit.
        if (group.texts.size() == 1) {
            lines << QStringLiteral("• ") + roleName(group.role) + QStringLiteral(": ")
                         + shortened(group.texts.first(), kSingleLimit);
            continue;
        }
        lines << QStringLiteral("• ") + roleName(group.role) + QStringLiteral(" x") + QString::number(group.texts.size());
        for (const QString& text : group.texts)
            lines << QStringLiteral("   – ") + shortened(text, kGroupLimit);
    }
    return lines;
}

QString detail(const QList<SquadDelegation::Assignment>& start, const QList<SquadDelegation::Assignment>& queued,
               const QList<SquadDelegation::UnknownRole>& unknownRoles,
               const std::optional<SquadCapacity::Bound>& bound, std::optional<int> userLimit,
               const SquadCapacity::HostResources& host, const SquadCapacity::MemberCost& cost)
{
    QStringList lines;
    // Without a bound the card opens directly with the count of agents, with no blank line before
    // it.
    if (bound) {
        lines << SquadCapacity::explanation(bound->value, bound->limitedBy, userLimit, host, cost);
        lines << QString();
    }
    lines << (start.size() == 1 ? QStringLiteral("1 agent would start now:")
                                : QString::number(start.size()) + QStringLiteral(" agents would start now:"));
    lines << assignmentLines(start);
    // Each optional block brings its own blank line in front, so leaving one out leaves no gap
    // behind.
    if (!queued.isEmpty()) {
        lines << QString();
        lines << (queued.size() == 1 ? QStringLiteral("1 more waits its turn:")
                                     : QString::number(queued.size()) + QStringLiteral(" more wait their turn:"));
        lines << assignmentLines(queued);
    }
    if (!unknownRoles.isEmpty()) {
        QStringList named;
        for (const SquadDelegation::UnknownRole& role : unknownRoles)
            named << readable(role.named);
        lines << QString();
        lines << QStringLiteral("The lead also asked for roles this job doesn't have (") + named.join(QStringLiteral(", "))
                     + QStringLiteral("). Those stay as steps you can run yourself.");
    }
    return lines.join(u'\n');
}

QString declinedNote(const QString& goal)
{
    return QStringLiteral("No team started for “") + readable(goal)
           + QStringLiteral("”. The plan is on the case as steps you can run yourself.");
}

QString timedOutNote(const QString& goal)
{
    return QStringLiteral("Nobody answered in time, so no team started for “") + readable(goal)
           + QStringLiteral("”. The plan is on the case as steps you can run yourself.");
}

} // namespace quillmar::tasks::SquadPlanReview
