/*
 * Keeps a memory page as plain text in which bullet lines are facts, and derives the names and
 * expiry of the daily log pages. `append` is the main path: it cleans the incoming facts, drops
 * those whose key is already on the page, dates the rest and caps the page from the top. Reading,
 * searching and counting parse the same bullet lines again, so `isFactLine` decides throughout
 * what a fact is. The functions keep no state between calls; callers pass in the text and the
 * time.
 */
#include "models/Knowledge/MemoryNotebook.h"

#include "models/Coding/Text.h"

#include <QDate>
#include <QRegularExpression>
#include <QSet>

#include <cmath>

namespace quillmar::MemoryNotebook {

namespace {

constexpr qint64 kSecondsPerDay = 86400;
// 2440588 is the Julian day of 1970-01-01.
constexpr qint64 kUnixEpochJulianDay = 2440588;

bool isSpaceOrTab(QChar c)
{
    return c == u' ' || c == u'\t';
}

QStringView withoutLeadingSpacesAndTabs(QStringView text)
{
    qsizetype from = 0;
    while (from < text.size() && isSpaceOrTab(text[from]))
        ++from;
    return text.sliced(from);
}

QStringView withoutLeadingWhitespace(QStringView text)
{
    qsizetype from = 0;
    while (from < text.size() && text[from].isSpace())
        ++from;
    return text.sliced(from);
}

// A leading "-" or "*" and the whitespace after it removed.
QStringView withoutBullet(QStringView text)
{
    if (!text.isEmpty() && (text.front() == u'-' || text.front() == u'*'))
        return withoutLeadingWhitespace(text.sliced(1));
    return text;
}

bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// Whether the text begins "(yyyy-MM-dd)".
bool beginsWithDay(QStringView text)
{
    // The length test comes first, so the fixed positions up to 11 exist. Only the shape is
    // checked: (2024-99-99) passes.
    if (text.size() < 12 || text[0] != u'(' || text[5] != u'-' || text[8] != u'-' || text[11] != u')')
        return false;
    for (const qsizetype at : {1, 2, 3, 4, 6, 7, 9, 10})
        if (!isAsciiDigit(text[at]))
            return false;
    return true;
}


// The oldest fact lines removed until at most `maxFacts` remain; other lines stay.
QStringList cappedToMaxFacts(QStringList lines)
{
    qsizetype facts = 0;
    for (const QString& line : lines)
        if (isFactLine(line))
            ++facts;
    // With 5 facts and a cap of 3 the excess is 2, and the loop below skips the first two fact
    // lines it meets. Those are the oldest, because `append` adds at the end.
    qsizetype excess = facts - maxFacts;
    if (excess <= 0)
        return lines;
    QStringList kept;
    kept.reserve(lines.size() - excess);
    for (QString& line : lines) {
        if (excess > 0 && isFactLine(line)) {
            --excess;
            continue;
        }
        kept.append(std::move(line));
    }
    return kept;
}

} // namespace

QString header()
{
    return QStringLiteral("# Memory");
}

QString dateString(Date date)
{
    const double seconds = date.unixSeconds();
    // A date with no day of its own (not finite) is written as the epoch's.
    const double days = std::isfinite(seconds) ? std::floor(seconds / double(kSecondsPerDay)) : 0.0;
    return QDate::fromJulianDay(kUnixEpochJulianDay + qint64(days)).toString(u"yyyy-MM-dd");
}

bool isFactLine(QStringView line)
{
    // The space after the bullet is required, so a rule such as "---" or a line like "-5" is no
    // fact.
    const QStringView rest = withoutLeadingSpacesAndTabs(line);
    return rest.startsWith(u"- ") || rest.startsWith(u"* ");
}

QStringList factLines(const QString& text)
{
    QStringList out;
    for (const QString& line : text.split(u'\n'))
        if (isFactLine(line))
            out.append(line);
    return out;
}

QString factText(const QString& line)
{
    return withoutBullet(withoutLeadingSpacesAndTabs(line)).trimmed().toString();
}

QStringList entries(const QString& text)
{
    QStringList out;
    for (const QString& line : factLines(text))
        out.append(factText(line));
    return out;
}

// The identity used to spot duplicates: bullet, capture date, outer spaces and case are ignored.
// "- (2024-05-01) Likes tea" and "likes tea" share the key "likes tea".
QString factKey(const QString& factOrLine)
{
    QStringView rest = withoutBullet(factOrLine);
    if (beginsWithDay(rest))
        rest = withoutLeadingWhitespace(rest.sliced(12));
    return rest.trimmed().toString().toLower();
}

std::optional<QString> captureDate(const QString& fact)
{
    if (!beginsWithDay(fact))
        return std::nullopt;
    return fact.sliced(1, 10);
}

QString consolidationMarker(Date date)
{
    return u"<!-- consolidated: " + dateString(date) + u" -->";
}

bool isConsolidationMarker(QStringView line)
{
    // Must match the opening text that `consolidationMarker` writes; change the two together, or
    // `countSinceConsolidation` stops resetting.
    return withoutLeadingSpacesAndTabs(line).startsWith(u"<!-- consolidated:");
}

int countSinceConsolidation(const QString& text)
{
    int count = 0;
    for (const QString& line : text.split(u'\n')) {
        // The count restarts at each marker, so three facts, a marker and two more facts give 2.
        if (isConsolidationMarker(line))
            count = 0;
        else if (isFactLine(line))
            ++count;
    }
    return count;
}

std::optional<QString> sanitizeFact(const QString& fact, bool trusted)
{
    // One line: no fact can begin a heading or a marker line of its own.
    QString out = fact.simplified();
    // Needs whitespace after the sign, so "-5 degrees" keeps its minus.
    if (out.size() >= 2 && (out[0] == u'-' || out[0] == u'*') && out[1].isSpace())
        out.remove(0, 2);
    // Text with `trusted` unset may not imitate the notebook's own notes. "(2024-01-02) moved"
    // becomes "on 2024-01-02: moved", which no longer reads as a capture date, and a closing
    // "(said in chat)" becomes "[claimed source: chat]".
    if (!trusted) {
        if (beginsWithDay(out))
            out = u"on " + out.sliced(1, 10) + u": " + withoutLeadingWhitespace(QStringView(out).sliced(12));
        static const QRegularExpression saidIn(QStringLiteral(R"(\s*\(said in ([^)]*)\)\s*$)"),
                                               QRegularExpression::CaseInsensitiveOption);
        if (const QRegularExpressionMatch match = saidIn.match(out); match.hasMatch())
            out = out.first(match.capturedStart()) + u" [claimed source: " + match.captured(1) + u']';
    }
    if (out.isEmpty())
        return std::nullopt;
    return out;
}

Appended append(const QStringList& facts, const QString& text, Date now, bool trusted)
{
    QStringList sanitized;
    for (const QString& fact : facts)
        if (std::optional<QString> clean = sanitizeFact(fact, trusted))
            sanitized.append(std::move(*clean));
    // With nothing to add the text goes back untouched, neither trimmed nor capped.
    if (sanitized.isEmpty())
        return {text, 0};

    QSet<QString> known;
    for (const QString& line : factLines(text))
        known.insert(factKey(line));
    const QString today = dateString(now);
    QStringList added;
    for (const QString& fact : sanitized) {
        const QString key = factKey(fact);
        // The key is empty when a fact is nothing but a date. Recording new keys in `known` also
        // drops repeats within the same call.
        if (key.isEmpty() || known.contains(key))
            continue;
        known.insert(key);
        added.append(u"- (" + today + u") " + fact);
    }
    if (added.isEmpty())
        return {text, 0};

    // A blank page gets the heading first. Otherwise trailing blanks are cut, so new bullets
    // directly follow the last line with no gap.
    const QString base = text::isBlank(text) ? QString(header() + u"\n\n") : QString(withoutTrailingBlanks(text) + u'\n');
    const QString joined = base + added.join(u'\n');
    const QStringList lines = cappedToMaxFacts(joined.split(u'\n'));
    return {lines.join(u'\n'), int(added.size())};
}

QStringList search(const QString& text, const QString& query, qsizetype limit)
{
    static const QRegularExpression separators(QStringLiteral("[ \t\n]+"));
    const QStringList words = query.toLower().split(separators, Qt::SkipEmptyParts);
    QStringList out;
    if (words.isEmpty() || limit <= 0)
        return out;
    // Each word must occur somewhere in the entry, in any order and also inside longer words:
    // "tea" finds "steam". Entries keep their date, so "2024-05" works as a query. Matches come in
    // page order, so the limit keeps the oldest.
    for (const QString& entry : entries(text)) {
        const QString lower = entry.toLower();
        bool all = true;
        for (const QString& word : words)
            all = all && lower.contains(word);
        if (!all)
            continue;
        out.append(entry);
        if (out.size() == limit)
            break;
    }
    return out;
}

QString contextText(const QString& text)
{
    // Trimmed before cutting, so leading blanks do not use up the allowance.
    return truncated(text.trimmed(), maxContextCharacters);
}

QString truncated(const QString& text, qsizetype maximum)
{
    return text::prefixCharacters(text, maximum);
}

QString logPath(Date date)
{
    return u"memory/log/" + dateString(date) + u".md";
}

QString dayBefore(int days, Date now)
{
    return dateString(now.addingSeconds(-double(days) * double(kSecondsPerDay)));
}

QStringList recentLogDays(int count, Date now)
{
    QStringList out;
    // Runs from the oldest day to today: a count of 3 on 2024-05-10 gives the 8th, 9th and 10th.
    // Zero or less gives an empty list.
    for (int back = count - 1; back >= 0; --back)
        out.append(dayBefore(back, now));
    return out;
}

QStringList expiredLogPaths(const QStringList& paths, Date now, int daysToKeep)
{
    static const QRegularExpression logPage(QStringLiteral(R"(memory/log/([0-9]{4}-[0-9]{2}-[0-9]{2})\.md$)"));
    const QString cutOff = dayBefore(daysToKeep, now);
    QStringList out;
    for (const QString& path : paths) {
        const QRegularExpressionMatch match = logPage.match(path);
        // Year-first dates with fixed widths sort as text in calendar order. Keeping 7 days on
        // 2024-05-10 sets the cut-off at 2024-05-03; that page stays and the one for 2024-05-02 is
        // listed. Paths of another form are passed over.
        if (match.hasMatch() && match.captured(1) < cutOff)
            out.append(path);
    }
    return out;
}

QString withoutTrailingBlanks(const QString& text)
{
    qsizetype end = text.size();
    while (end > 0 && (isSpaceOrTab(text[end - 1]) || text[end - 1] == u'\r' || text[end - 1] == u'\n'))
        --end;
    return text.first(end);
}

} // namespace quillmar::MemoryNotebook
