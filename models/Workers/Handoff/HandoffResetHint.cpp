// Reading the usage-limit reset hints agents print ("in 2h 30m", "3:45 pm (Europe/Berlin)").

#include "models/Workers/Handoff/HandoffPolicy.h"

#include "models/Coding/Text.h"

#include <QDateTime>
#include <QHash>
#include <QTimeZone>

#include <limits>

namespace quillmar {

namespace {

// A scanner that skips spaces and tabs (not line breaks) before each token; a failed read
// leaves the position where it was.
class ResetHintScanner {
public:
    explicit ResetHintScanner(QStringView text) : m_text(text) {}

    std::optional<qint64> integer()
    {
        qsizetype at = skipped();
        bool negative = false;
        if (at < m_text.size() && (m_text[at] == u'+' || m_text[at] == u'-')) {
            negative = m_text[at] == u'-';
            ++at;
        }
        const qsizetype digits = at;
        // Too many digits to hold saturate; every caller range-checks or adds the amount.
        qint64 value = 0;
        while (at < m_text.size() && m_text[at] >= u'0' && m_text[at] <= u'9') {
            const qint64 digit = m_text[at].unicode() - u'0';
            value = value > (std::numeric_limits<qint64>::max() - digit) / 10 ? std::numeric_limits<qint64>::max()
                                                                               : value * 10 + digit;
            ++at;
        }
        if (at == digits)
            return std::nullopt;
        m_position = at;
        return negative ? -value : value;
    }

    std::optional<QString> letters()
    {
        const qsizetype start = skipped();
        qsizetype at = start;
        while (at < m_text.size()) {
            char32_t codePoint = m_text[at].unicode();
            qsizetype width = 1;
            if (m_text[at].isHighSurrogate() && at + 1 < m_text.size() && m_text[at + 1].isLowSurrogate()) {
                codePoint = QChar::surrogateToUcs4(m_text[at], m_text[at + 1]);
                width = 2;
            }
            if (!text::isLetter(codePoint))
                break;
            at += width;
        }
        if (at == start)
            return std::nullopt;
        m_position = at;
        return m_text.mid(start, at - start).toString();
    }

    bool literal(QStringView expected)
    {
        const qsizetype at = skipped();
        if (!m_text.mid(at).startsWith(expected))
            return false;
        m_position = at + expected.size();
        return true;
    }

private:
    qsizetype skipped() const
    {
        qsizetype at = m_position;
        while (at < m_text.size() && (m_text[at] == u' ' || m_text[at] == u'\t'))
            ++at;
        return at;
    }

    QStringView m_text;
    qsizetype m_position = 0;
};

// Seconds per unit, judged by the unit's first letter; none for any other unit.
std::optional<double> resetHintUnitSeconds(const QString& unit)
{
    if (unit.startsWith(u'h'))
        return 3600.0;
    if (unit.startsWith(u'm'))
        return 60.0;
    if (unit.startsWith(u's'))
        return 1.0;
    return std::nullopt;
}

std::optional<Date> relativeResetDate(QStringView text, Date now)
{
    ResetHintScanner scanner(text);
    double total = 0;
    const auto amount = scanner.integer();
    if (!amount)
        return std::nullopt;
    const auto unit = scanner.letters();
    if (!unit)
        return std::nullopt;
    auto perUnit = resetHintUnitSeconds(*unit);
    if (!perUnit)
        return std::nullopt;
    total += static_cast<double>(*amount) * *perUnit;
    while (const auto next = scanner.integer()) {
        const auto nextUnit = scanner.letters();
        if (!nextUnit)
            break;
        perUnit = resetHintUnitSeconds(*nextUnit);
        if (!perUnit)
            return std::nullopt;
        total += static_cast<double>(*next) * *perUnit;
    }
    if (!(total > 0))
        return std::nullopt;
    // Whole seconds: added as milliseconds, exactly, while they fit.
    if (total < 9.0e15)
        return now.addingMilliseconds(static_cast<std::int64_t>(total) * 1000);
    return now.addingSeconds(total);
}

// The zone whose identifier, lower-cased, is `name`; the first in the platform's list wins.
std::optional<QByteArray> resetHintZoneID(const QString& name)
{
    static const QHash<QString, QByteArray> byLowerCaseID = [] {
        QHash<QString, QByteArray> out;
        for (const QByteArray& id : QTimeZone::availableTimeZoneIds()) {
            const QString key = text::lowercased(QString::fromUtf8(id));
            if (!out.contains(key))
                out.insert(key, id);
        }
        return out;
    }();
    const auto found = byLowerCaseID.constFind(name);
    if (found == byLowerCaseID.constEnd())
        return std::nullopt;
    return found.value();
}

std::optional<Date> clockResetDate(const QString& text, Date now, const QTimeZone& calendarZone)
{
    QTimeZone zone = calendarZone;
    if (const qsizetype open = text.indexOf(u'('); open >= 0) {
        if (const qsizetype close = text.indexOf(u')', open + 1); close >= 0) {
            const QString name = text::trimmedSpacesAndTabs(text.mid(open + 1, close - open - 1));
            const auto id = resetHintZoneID(name);
            if (!id)
                return std::nullopt;
            zone = QTimeZone(*id);
            if (!zone.isValid())
                return std::nullopt;
        }
    }

    // The time stands before the first "(" (after it when the hint begins with one).
    QString timePart;
    for (const QString& piece : text.split(u'(', Qt::SkipEmptyParts)) {
        timePart = piece;
        break;
    }

    ResetHintScanner scanner(timePart);
    const auto hourRead = scanner.integer();
    if (!hourRead || *hourRead < 0 || *hourRead > 23)
        return std::nullopt;
    int hour = static_cast<int>(*hourRead);
    int minute = 0;
    if (scanner.literal(u":")) {
        const auto minuteRead = scanner.integer();
        if (!minuteRead || *minuteRead < 0 || *minuteRead > 59)
            return std::nullopt;
        minute = static_cast<int>(*minuteRead);
    }
    if (const auto suffix = scanner.letters()) {
        if (hour < 1 || hour > 12)
            return std::nullopt;
        if (*suffix == u"am")
            hour = hour == 12 ? 0 : hour;
        else if (*suffix == u"pm")
            hour = hour == 12 ? 12 : hour + 12;
        else
            return std::nullopt;
    }

    const QDate today = now.toDateTime().toTimeZone(zone).date();
    const QTime time(hour, minute, 0);
    const QDateTime candidate(today, time, zone);
    // A wall-clock time skipped by a daylight-saving change does not exist that day.
    if (!candidate.isValid() || candidate.date() != today || candidate.time() != time)
        return std::nullopt;
    const Date date = Date::fromDateTime(candidate);
    if (date > now)
        return date;
    // One calendar day later keeps the wall-clock time across a daylight-saving change;
    // when that time is skipped tomorrow it moves forward by the length of the gap.
    const QDate next = today.addDays(1);
    const QDateTime tomorrow(next, time, zone);
    if (tomorrow.isValid() && tomorrow.date() == next && tomorrow.time() == time)
        return Date::fromDateTime(tomorrow);
    const QDateTime asUtc(next, time, QTimeZone::utc());
    if (!asUtc.isValid())
        return std::nullopt;
    return Date::fromDateTime(asUtc.addSecs(-zone.offsetFromUtc(candidate)));
}

} // namespace

std::optional<Date> HandoffPolicy::resetDate(const std::optional<QString>& hint, Date now, const QTimeZone& calendarZone)
{
    if (!hint)
        return std::nullopt;
    const QString text = text::lowercased(text::trimmed(*hint));
    if (text.isEmpty())
        return std::nullopt;
    if (text.startsWith(u"in "))
        return relativeResetDate(QStringView(text).mid(3), now);
    return clockResetDate(text, now, calendarZone);
}

} // namespace quillmar
