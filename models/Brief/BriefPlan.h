#pragma once
// The chapter plan a daily brief is written from: which chapters it has in display order, the
// fact lines each may speak from, the words each may use, the situation right now, the
// references in play and what the last brief said. Built deterministically from the fact pack
// and the last brief; pure functions, any thread.

#include "models/Brief/Brief.h"
#include "models/Brief/BriefBudget.h"
#include "models/Brief/FactPack.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <optional>

namespace quillmar {

struct BriefPlan {
    // The most fact lines one chapter receives.
    static constexpr qsizetype kMaxFactsPerChapter = 8;

    struct Chapter {
        BriefChapter::Kind type = BriefChapter::Kind::topic;
        QString title;
        // At most `kMaxFactsPerChapter`, each a finished "- " line of the pack.
        QStringList facts;
        qint64 wordBudget = 0;

        // The raw value of its kind.
        [[nodiscard]] QString id() const;
        QUILLMAR_RECORD_FIELDS(Chapter, type, title, facts, wordBudget)
    };

    // The pack sections the plan reads, each the first section whose title begins with its
    // heading ("NOW", "NEEDS ATTENTION", "FAILURES", "ACTIVITY IN", "OPEN WORK", "UPCOMING",
    // "SESSIONS").
    enum class PackSection { now, attention, failures, activity, openWork, upcoming, sessions };

    // In display order; `make` gives at most one of each kind.
    QList<Chapter> chapters;
    // Every line of the pack's "NOW" section.
    QStringList situation;
    // The pack's references whose token stands in some chapter's facts, in pack order.
    QList<FactPack::Reference> references;
    Date periodStart;
    Date periodEnd;
    // As in "the last 24 hours".
    QString windowLabel;
    // What the last delivered brief said.
    QStringList continuity;
    // The pack was cut to its character budget.
    bool truncated = false;

    // The window from the last brief, the pack built from `input` within `characterBudget`, the
    // candidate chapters (needsAttention, yourDay, overnight, openWork, progress, each only with
    // facts), the words `budget` gives their kinds (the others dropped), in display order.
    [[nodiscard]] static BriefPlan make(const FactPack::Input& input, const std::optional<Brief>& last,
                                        qint64 characterBudget, const BriefBudget& budget);
    // The section's lines; none when the pack has no such section.
    [[nodiscard]] static QStringList lines(PackSection section, const FactPack& pack);
    // "Since your last brief" with any last brief; else "Overnight" from 05:00 to 11:59 in the
    // zone and "Recent activity" at other hours.
    [[nodiscard]] static QString activityTitle(const std::optional<Brief>& last, Date now, const QTimeZone& zone);
    // The successful runs and tasks done within the window; then, only when there was either,
    // the tasks still open, the session tokens of every worker and the day's spend.
    [[nodiscard]] static QStringList progressFacts(const FactPack::Input& input, const FactPack::Window& window);
    // Of a ready last brief only: its headline when not empty, then "title: summary" of each
    // chapter with a summary, the summary clipped to 40 words.
    [[nodiscard]] static QStringList continuityFrom(const std::optional<Brief>& last);

    // The raw values of the chapters' kinds in plan order, repeats kept.
    [[nodiscard]] QStringList chapterIDs() const;
    // The first chapter of the kind, in plan order.
    [[nodiscard]] std::optional<Chapter> chapterOfKind(BriefChapter::Kind kind) const;

    QUILLMAR_RECORD_FIELDS(BriefPlan, chapters, situation, references, periodStart, periodEnd, windowLabel, continuity,
                           truncated)
};

} // namespace quillmar
