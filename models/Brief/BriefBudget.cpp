/*
 * Decides how long each chapter of a brief may be, when the next brief is due and what span it
 * covers. The division works on the kinds in priority order and gives up whole chapters rather
 * than allowing very short ones. The freshness functions compare the last brief's generation time
 * with a `now` passed in, and the staleness check turns to the morning boundary only when age
 * alone has not settled it.
 */
#include "models/Brief/BriefBudget.h"

#include "models/Automation/Calendar.h"

#include <algorithm>
#include <cmath>

namespace quillmar {

BriefBudget BriefBudget::standard()
{
    return BriefBudget{420, 40, 150};
}

BriefBudget BriefBudget::shortBrief()
{
    return BriefBudget{200, 40, 150};
}

const QList<BriefChapter::Kind>& BriefBudget::priority()
{
    using Kind = BriefChapter::Kind;
    static const QList<Kind> order{Kind::needsAttention, Kind::overnight, Kind::yourDay, Kind::openWork,
                                   Kind::progress};
    return order;
}

double BriefBudget::weight(BriefChapter::Kind kind)
{
    switch (kind) {
    case BriefChapter::Kind::needsAttention:
        return 0.30;
    case BriefChapter::Kind::overnight:
        return 0.22;
    case BriefChapter::Kind::yourDay:
        return 0.18;
    case BriefChapter::Kind::openWork:
        return 0.16;
    case BriefChapter::Kind::progress:
        return 0.14;
    case BriefChapter::Kind::intelligence:
    case BriefChapter::Kind::recommendedAction:
    case BriefChapter::Kind::topic:
        return 0;
    }
    return 0;
}

QMap<BriefChapter::Kind, int> BriefBudget::allocate(const QList<BriefChapter::Kind>& kinds) const
{
    QList<BriefChapter::Kind> candidates;
    for (const BriefChapter::Kind kind : priority()) {
        // Walking the priority list rather than the argument puts the candidates in order and
        // removes duplicates and kinds that take no part.
        if (kinds.contains(kind))
            candidates.append(kind);
    }
    while (!candidates.isEmpty()) {
        double sum = 0;
        for (const BriefChapter::Kind kind : candidates)
            sum += weight(kind);
        if (!(sum > 0))
            return {};
        QMap<BriefChapter::Kind, int> shares;
        for (const BriefChapter::Kind kind : candidates) {
            // With 200 words and all five kinds, yourDay gets 36 and progress is dropped; then
            // openWork gets 37 and goes too; the remaining three get 86, 63 and 51. Rounding comes
            // before the test, so 39.5 counts as 40.
            const double share = std::round(weight(kind) * totalWords / sum);
            if (share < minChapterWords)
                break;
            // Words cut off by the cap are not given to other chapters: a lone needsAttention gets
            // 150 of 420.
            shares.insert(kind, int(std::min<double>(share, maxChapterWords)));
        }
        if (shares.size() == candidates.size())
            return shares;
        candidates.removeLast();
    }
    return {};
}

namespace BriefFreshness {

FactPack::Window window(const std::optional<Brief>& last, Date now)
{
    if (!last || !(last->generatedAt < now))
        return FactPack::Window::last24Hours();
    const double elapsedHours = now.elapsedMillisecondsSince(last->generatedAt) / 3'600'000.0;
    const double roundedUp = std::ceil(elapsedHours);
    // The limit is compared as a double before the cast, so a huge gap can't overflow; 90 minutes
    // give 2 hours, a few milliseconds give 1.
    const qint64 hours = roundedUp >= double(kLongestWindowHours) ? kLongestWindowHours
                                                                    : std::max<qint64>(1, qint64(roundedUp));
    if (roundedUp > 1)
        return FactPack::Window{hours, QStringLiteral("the ") + QString::number(hours)
                                           + QStringLiteral(" hours since your last brief")};
    return FactPack::Window{hours, QStringLiteral("the hour since your last brief")};
}

bool isStale(const std::optional<Brief>& last, Date now, const Calendar& calendar)
{
    if (!last)
        return true;
    if (last->status == Brief::Status::generating || last->status == Brief::Status::failed)
        return false;
    if (now.elapsedMillisecondsSince(last->generatedAt) >= double(kMaxAge) * 1000)
        return true;
    return crossedMorning(last->generatedAt, now, calendar);
}

bool crossedMorning(Date generatedAt, Date now, const Calendar& calendar)
{
    if (!(generatedAt < now))
        return false;
    const QDate today = calendar.localDate(now);
    std::optional<Date> morning = calendar.date(today, kMorningHour);
    if (!morning)
        return false;
    if (*morning > now) {
        // Before 05:00 the latest boundary is yesterday's: at 03:00 a brief from 23:00 has not
        // crossed it. If that one can't be had, `morning` stays in the future and the last test
        // answers false.
        if (const std::optional<Date> earlier = calendar.date(today.addDays(-1), kMorningHour))
            morning = earlier;
    }
    return generatedAt < *morning && *morning <= now;
}

} // namespace BriefFreshness

} // namespace quillmar
