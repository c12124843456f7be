#pragma once
// The word budget of a brief with its division among chapter kinds, and the rules of the
// reporting window and of when a new brief is due. Pure functions of what they are given (the
// current time and the user's calendar included); any thread.

#include "models/Brief/Brief.h"
#include "models/Brief/FactPack.h"

#include <QList>
#include <QMap>

#include <optional>

namespace quillmar {

class Calendar;

struct BriefBudget {
    // Words for the whole brief, shared among its chapters.
    int totalWords = 420;
    // A chapter that would get fewer is not written.
    int minChapterWords = 40;
    // No chapter gets more.
    int maxChapterWords = 150;

    // 420 words, chapters of 40 to 150.
    [[nodiscard]] static BriefBudget standard();
    // 200 words, chapters of 40 to 150 ("short" is a C++ keyword, hence the longer name).
    [[nodiscard]] static BriefBudget shortBrief();

    // The kinds that take part in the division, the first given up last: needsAttention,
    // overnight, yourDay, openWork, progress.
    [[nodiscard]] static const QList<BriefChapter::Kind>& priority();
    // 0.30, 0.22, 0.18, 0.16 and 0.14 in priority order; 0 for every other kind.
    [[nodiscard]] static double weight(BriefChapter::Kind kind);

    // Words per kind for the kinds present: each candidate's share of the total by weight,
    // rounded with halves away from zero and capped at the maximum. When a share falls below the
    // minimum the last candidate in priority order is dropped and the division starts again.
    // Kinds missing from the result get no chapter.
    [[nodiscard]] QMap<BriefChapter::Kind, int> allocate(const QList<BriefChapter::Kind>& kinds) const;

    QUILLMAR_RECORD_FIELDS(BriefBudget, totalWords, minChapterWords, maxChapterWords)
};

namespace BriefFreshness {

// Seconds: a delivered brief at least this old is stale.
inline constexpr qint64 kMaxAge = 21600;
// The local hour at which a new day's brief becomes due.
inline constexpr int kMorningHour = 5;
// The longest window, in hours.
inline constexpr qint64 kLongestWindowHours = 168;

// The span since the last brief, whatever its status: its whole hours rounded up, 1 to 168, as
// "the hour since your last brief" or "the N hours since your last brief"; the last 24 hours
// without a last brief or when it is not earlier than `now`.
[[nodiscard]] FactPack::Window window(const std::optional<Brief>& last, Date now);
// Due without a last brief; never while it is generating or failed; for a ready or quiet one
// when it is six hours old or a morning boundary lies between it and `now`.
[[nodiscard]] bool isStale(const std::optional<Brief>& last, Date now, const Calendar& calendar);
// Whether the latest 05:00 in the calendar's zone not after `now` lies after `generatedAt`.
[[nodiscard]] bool crossedMorning(Date generatedAt, Date now, const Calendar& calendar);

} // namespace BriefFreshness

} // namespace quillmar
