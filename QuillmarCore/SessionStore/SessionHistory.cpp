#include "QuillmarCore/SessionStore/SessionHistory.h"

#include "models/Coding/Text.h"

#include <QByteArray>

#include <algorithm>
#include <cmath>
#include <compare>
#include <charconv>
#include <system_error>

namespace quillmar::sessionstore::SessionHistory {

namespace {

// Lines at every kind of line break, empty lines dropped.
QList<QStringView> lines(const QString& output)
{
    QList<QStringView> result;
    const QStringView all(output);
    qsizetype start = 0;
    for (qsizetype i = 0; i <= all.size(); ++i) {
        if (i < all.size() && !text::isLineBreak(all[i]))
            continue;
        if (i > start)
            result.append(all.sliced(start, i - start));
        start = i + 1;
    }
    return result;
}

// At most three fields: the third keeps any further separators.
QList<QStringView> splitInThree(QStringView line, QChar separator)
{
    QList<QStringView> fields;
    qsizetype start = 0;
    while (fields.size() < 2) {
        const qsizetype at = line.indexOf(separator, start);
        if (at < 0)
            break;
        fields.append(line.sliced(start, at - start));
        start = at + 1;
    }
    fields.append(line.sliced(start));
    return fields;
}

// A floating-point number written whole (an optional sign, no surrounding blanks), read
// the same in every locale; none otherwise and for infinities and NaN, which would leave
// the timeline without an order.
std::optional<double> finiteNumber(QStringView field)
{
    QByteArray bytes = field.toUtf8();
    // from_chars takes a minus sign but not a plus.
    if (bytes.startsWith('+') && !bytes.startsWith("+-"))
        bytes.remove(0, 1);
    double value = 0;
    const char* const end = bytes.constData() + bytes.size();
    const auto [stop, error] = std::from_chars(bytes.constData(), end, value);
    if (bytes.isEmpty() || error != std::errc() || stop != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// A decimal integer with an optional sign; none for anything else ("-" for binary files).
std::optional<qint64> lineCount(QStringView field)
{
    qsizetype digits = field.startsWith(u'+') || field.startsWith(u'-') ? 1 : 0;
    if (digits == field.size())
        return std::nullopt;
    for (qsizetype i = digits; i < field.size(); ++i) {
        if (field[i] < u'0' || field[i] > u'9')
            return std::nullopt;
    }
    bool ok = false;
    const qint64 value = field.toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

} // namespace

QString Entry::id() const
{
    if (const auto* run = std::get_if<SessionRun>(&kind))
        return QStringLiteral("run-") + run->id;
    return QStringLiteral("commit-") + std::get<Commit>(kind).sha;
}

QList<Commit> parseLog(const QString& output)
{
    QList<Commit> commits;
    for (QStringView line : lines(output)) {
        const QList<QStringView> fields = splitInThree(line, QChar(0x1f));
        if (fields.size() < 3)
            continue;
        const std::optional<double> seconds = finiteNumber(fields[1]);
        if (!seconds || fields[0].isEmpty())
            continue;
        commits.append(Commit{fields[0].toString(), Date::fromUnixSeconds(*seconds),
                              text::trimmedSpacesAndTabs(fields[2].toString())});
    }
    return commits;
}

QList<FileChange> parseNumstat(const QString& output)
{
    QList<FileChange> changes;
    for (QStringView line : lines(output)) {
        const QList<QStringView> fields = splitInThree(line, u'\t');
        if (fields.size() < 3 || fields[2].isEmpty())
            continue;
        changes.append(FileChange{fields[2].toString(), lineCount(fields[0]), lineCount(fields[1])});
    }
    return changes;
}

QList<Entry> timeline(const QList<SessionRun>& runs, const QList<Commit>& commits)
{
    QList<Entry> entries;
    entries.reserve(runs.size() + commits.size());
    for (const SessionRun& run : runs)
        entries.append(Entry{run, run.startedAt});
    for (const Commit& commit : commits)
        entries.append(Entry{commit, commit.at});
    // A total order on the times, so a run with an odd start still leaves the sort defined.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        const std::strong_ordering byTime = std::strong_order(a.at.unixSeconds(), b.at.unixSeconds());
        if (byTime != 0)
            return byTime > 0;
        return text::compareScalars(a.id(), b.id()) > 0;
    });
    return entries;
}

QString restoreBranchName(const QString& sha)
{
    return QStringLiteral("quillmar-restore/") + sha.left(7);
}

QSet<QString> parseBranchList(const QString& output)
{
    QSet<QString> branches;
    for (QStringView line : lines(output)) {
        const QString name = text::trimmedSpacesAndTabs(line.toString());
        if (!name.isEmpty())
            branches.insert(name);
    }
    return branches;
}

QString uniqueBranchName(const QString& base, const QSet<QString>& existing)
{
    if (!existing.contains(base))
        return base;
    for (int suffix = 2; suffix <= 99; ++suffix) {
        const QString candidate = base + u'-' + QString::number(suffix);
        if (!existing.contains(candidate))
            return candidate;
    }
    return base;
}

} // namespace quillmar::sessionstore::SessionHistory
