/*
 * Links tasks to tracker issues and works out what the issues change. A task's stored reference,
 * typed as a key or as a web address, is parsed into one slug and number, and both spellings end
 * in the same "owner/repo#12" key. The collecting functions derive from it which repositories and
 * issue numbers the tasks mention, and reconcile() looks fetched issues up by that key. Tasks are
 * never modified here; the result is a list of proposed changes.
 */
#include "QuillmarCore/Tasks/TrackerReconcile.h"

#include "models/Coding/StringMap.h"
#include "models/Coding/Text.h"
#include "models/Sessions/WorkTask.h"

#include <QHash>
#include <QSet>
#include <QUrl>

#include <algorithm>

namespace quillmar::tasks::TrackerReconcile {

namespace {

// The characters the git host allows in owner and repository names; "." and ".." alone would
// walk the request path.
bool isSlugPiece(QStringView piece)
{
    if (piece.isEmpty() || piece == u"." || piece == u"..")
        return false;
    // Explicit ASCII ranges, because QChar's own letter test would also admit letters of other
    // scripts.
    return std::all_of(piece.begin(), piece.end(), [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' ||
               c == u'_' || c == u'.';
    });
}

// Decimal digits only, no sign, at least 1, within 64 bits.
std::optional<qint64> issueNumber(QStringView text)
{
    // Checking the digits first keeps out a sign, so "+5" and "-5" fail here, while "0" passes and
    // is stopped by the range check below.
    if (text.isEmpty() || !std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return std::nullopt;
    const std::optional<qint64> number = stringmap::parseDecimal(text);
    if (!number || *number < 1)
        return std::nullopt;
    return number;
}

// Keys and addresses both end here, so the same name and number rules apply to either spelling.
std::optional<TrackerReference> reference(QStringView owner, QStringView repository, QStringView number)
{
    if (!isSlugPiece(owner) || !isSlugPiece(repository))
        return std::nullopt;
    const std::optional<qint64> parsed = issueNumber(number);
    if (!parsed)
        return std::nullopt;
    return TrackerReference{owner.toString() + u'/' + repository, *parsed};
}

std::optional<TrackerReference> fromAddress(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    // port() is -1 only when the address names no port, so even an explicit ":443" is refused.
    if (!url.isValid() || (url.scheme() != u"https" && url.scheme() != u"http") || !url.userInfo().isEmpty() ||
        url.port() != -1)
        return std::nullopt;
    if (url.host() != u"github.com" && url.host() != u"www.github.com")
        return std::nullopt;
    // The path is decoded before it is split, so the pieces are checked in their final form.
    // "/o/r/pull/12/files" gives o, r, pull, 12 and files; whatever follows the fourth piece is
    // ignored, and the key becomes "o/r#12".
    const QStringList pieces = url.path(QUrl::FullyDecoded).split(u'/', Qt::SkipEmptyParts);
    if (pieces.size() < 4 || (pieces.at(2) != u"issues" && pieces.at(2) != u"pull"))
        return std::nullopt;
    return reference(pieces.at(0), pieces.at(1), pieces.at(3));
}

QString keyOf(const TrackerReference& reference)
{
    return reference.slug + u'#' + QString::number(reference.number);
}

} // namespace

std::optional<TrackerReference> parseKey(const QString& text)
{
    const QString trimmed = text::trimmed(text);
    // Addresses must be told apart first: one may carry a "#" fragment, which the split below
    // would take for the start of the number.
    if (trimmed.contains(u"://"))
        return fromAddress(trimmed);
    const qsizetype hash = trimmed.indexOf(u'#');
    if (hash < 0)
        return std::nullopt;
    // Exactly one slash is accepted, so "repo#12" and "a/b/c#12" both fail. A second "#" ends up
    // in the number part and fails the digit check.
    const QStringList slug = text::trimmedSpacesAndTabs(trimmed.left(hash)).split(u'/');
    if (slug.size() != 2)
        return std::nullopt;
    return reference(slug.at(0), slug.at(1), text::trimmedSpacesAndTabs(trimmed.mid(hash + 1)));
}

std::optional<TrackerReference> trackerReference(const WorkTask& task)
{
    const std::optional<QString> stored = task.trackerRef();
    if (!stored)
        return std::nullopt;
    return parseKey(*stored);
}

std::optional<QString> trackerKey(const WorkTask& task)
{
    const std::optional<TrackerReference> parsed = trackerReference(task);
    if (!parsed)
        return std::nullopt;
    return keyOf(*parsed);
}

QStringList trackedRepositories(const QList<WorkTask>& tasks)
{
    QSet<QString> seen;
    QStringList slugs;
    for (const WorkTask& task : tasks) {
        const std::optional<TrackerReference> parsed = trackerReference(task);
        if (parsed && !seen.contains(parsed->slug)) {
            seen.insert(parsed->slug);
            slugs.append(parsed->slug);
        }
    }
    // Sorting makes the result independent of the order of the tasks.
    std::sort(slugs.begin(), slugs.end());
    return slugs;
}

QList<qint64> trackedIssueNumbers(const QList<WorkTask>& tasks, const QString& repository)
{
    QSet<qint64> seen;
    QList<qint64> numbers;
    for (const WorkTask& task : tasks) {
        const std::optional<TrackerReference> parsed = trackerReference(task);
        // The slug comparison is case-sensitive, so the repository has to be spelled as
        // trackedRepositories() returned it.
        if (parsed && parsed->slug == repository && !seen.contains(parsed->number)) {
            seen.insert(parsed->number);
            numbers.append(parsed->number);
        }
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

// Several tasks may share an issue, and each gets its own change. A task whose issue is not among
// those given is skipped, so absence is not read as closed.
QList<TrackerChange> reconcile(const QList<WorkTask>& tasks, const QList<TrackerIssue>& issues)
{
    QList<TrackerChange> changes;
    if (issues.isEmpty())
        return changes;
    QHash<QString, TrackerIssue> byRef;
    byRef.reserve(issues.size());
    // If two issues carry the same ref, the later one replaces the earlier.
    for (const TrackerIssue& issue : issues)
        byRef.insert(issue.ref, issue);

    for (const WorkTask& task : tasks) {
        const std::optional<QString> key = trackerKey(task);
        if (!key)
            continue;
        const auto found = byRef.constFind(*key);
        if (found == byRef.constEnd())
            continue;
        const TrackerIssue& issue = *found;

        std::optional<QString> newName;
        const QString title = cleanedTitle(issue.title);
        // A title with nothing left after cleaning proposes no rename, so the task keeps its name.
        if (!title.isEmpty() && title != task.name)
            newName = text::prefixCharacters(title, nameLimit);

        std::optional<WorkTaskStatus> newStatus;
        if (issue.isClosed) {
            // A missing reason equals neither string, so a plainly closed issue means done. A
            // draft task whose issue closed as "duplicate" becomes cancelled; one already
            // cancelled gets no status change.
            const bool withdrawn = issue.stateReason == QStringLiteral("not_planned") || issue.stateReason == QStringLiteral("duplicate");
            const WorkTaskStatus target = withdrawn ? WorkTaskStatus::cancelled : WorkTaskStatus::done;
            if (task.status != target)
                newStatus = target;
        } else if (isTerminal(task.status)) {
            // The issue is open although the task had ended, so the task starts over as a draft.
            // Other statuses are left alone while the issue is open, which preserves local
            // progress.
            newStatus = WorkTaskStatus::draft;
        }

        if (newName || newStatus)
            changes.append(TrackerChange{task.id, *key, newName, newStatus});
    }
    return changes;
}

// Drops control characters but keeps line breaks. Trimming comes last because a removed character
// can expose a space: "Fix", a space and U+0007 ends as "Fix".
QString cleanedTitle(const QString& title)
{
    QString kept;
    kept.reserve(title.size());
    for (const QChar c : title) {
        const char16_t unit = c.unicode();
        const bool control = unit < 0x20 || (unit >= 0x7f && unit < 0xa0);
        if (!control || text::isLineBreak(c))
            kept.append(c);
    }
    return text::trimmed(kept);
}

} // namespace quillmar::tasks::TrackerReconcile
