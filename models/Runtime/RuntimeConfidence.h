#pragma once
// How far the places where workers run can be trusted, judged only from what really
// happened: launches that did or did not run where the user asked, case moves that did or
// did not succeed, and workers that dropped and came back. Values and pure functions for
// the phone's confidence view; any thread may use them.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Sessions/Commands/ExecutionSummary.h"

#include <QList>
#include <QString>

#include <optional>

namespace quillmar {

struct Worker;

// One launch as it was observed. Not coded.
struct LaunchObservation {
    ExecutionSummary summary;
    Date at;

    QUILLMAR_RECORD_FIELDS(LaunchObservation, summary, at)
};

// One case move that was watched until it finished. Codes as {"id", "targetHostName",
// "succeeded", "at"}; every key is required.
struct MoveObservation {
    QString id;
    QString targetHostName;
    bool succeeded = false;
    Date at;

    void encode(JsonObjectWriter& out) const;
    static MoveObservation decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(MoveObservation, id, targetHostName, succeeded, at)
};

// A tally of reconnects over the whole lives of the workers that carry a readable count.
struct ReconnectionFact {
    qint64 count = 0;   // sum of the counts, saturating at the largest 64-bit value
    qint64 workers = 0; // workers counted, zero counts included
    std::optional<Date> lastAt;

    // "Counted across one worker's whole life, not just this window. …"
    [[nodiscard]] QString detail() const;

    QUILLMAR_RECORD_FIELDS(ReconnectionFact, count, workers, lastAt)
};

// One row of the confidence figure: "launches" or "moves".
struct ConfidenceComponent {
    QString id;
    QString title;
    qint64 passed = 0;
    qint64 total = 0;
    std::optional<QString> caveat;

    // "3/4"
    [[nodiscard]] QString ratioText() const;

    QUILLMAR_RECORD_FIELDS(ConfidenceComponent, id, title, passed, total, caveat)
};

struct RuntimeConfidence {
    static constexpr double defaultWindow = 2592000.0; // 30 days, in seconds

    static const QString notEnoughRunsText;
    static const QString basisText;
    static const QString noReconnectionRowText;
    static const QString reconnectionTallyText;

    QList<ConfidenceComponent> components;
    std::optional<double> averageLaunch; // seconds
    qint64 launchSamples = 0;
    qint64 automaticPlacements = 0;
    std::optional<ReconnectionFact> reconnections;

    // Launches and moves count when window start <= at <= now; workers are not windowed.
    [[nodiscard]] static RuntimeConfidence build(const QList<LaunchObservation>& launches,
                                                 const QList<MoveObservation>& moves,
                                                 const QList<Worker>& workers, Date now, double window);

    // Passed over total across all rows, in whole percent (half away from zero); none when
    // the rows hold no observation. Sums of hand-made rows saturate instead of wrapping.
    [[nodiscard]] std::optional<qint64> percent() const;
    // "12.3 s" below a minute, else "1 min 30 s" or "60 min". A value that is not finite or
    // does not fit a 64-bit integer once rounded keeps the "%.1f s" form.
    [[nodiscard]] static QString durationText(double seconds);
    [[nodiscard]] static QString reconnectionNote(const std::optional<ReconnectionFact>& fact);

    QUILLMAR_RECORD_FIELDS(RuntimeConfidence, components, averageLaunch, launchSamples, automaticPlacements,
                           reconnections)
};

} // namespace quillmar
