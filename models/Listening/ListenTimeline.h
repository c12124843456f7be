#pragma once
// The timing of one spoken script while it plays: a cue per spoken turn, a chapter mark per
// segment with cues, the total duration and whether the times were measured from rendered
// audio or estimated from a speaking rate. Times are seconds from the start of the audio.
// Plain values; any thread.
//
// The `make` functions keep the invariants (an end never before its start, a duration never
// below 0); decoding takes the values as they are, and every key is required.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace quillmar {

struct ListenCue {
    // The spoken turn's id.
    QUuid id;
    // The turn's segment; the turn's own id when it is in no segment of the script.
    QUuid segmentID;
    double start = 0;
    double end = 0;

    // `end` raised to `start` (an end that is not a number becomes `start`).
    [[nodiscard]] static ListenCue make(const QUuid& id, const QUuid& segmentID, double start, double end);
    [[nodiscard]] double duration() const { return end - start; }

    void encode(JsonObjectWriter& out) const;
    static ListenCue decode(const JsonObjectReader& in);
    QUILLMAR_RECORD_FIELDS(ListenCue, id, segmentID, start, end)
};

struct ListenChapterMark {
    // The segment's id.
    QUuid id;
    QString title;
    double start = 0;
    double end = 0;

    // `end` raised to `start`, as for a cue.
    [[nodiscard]] static ListenChapterMark make(const QUuid& id, const QString& title, double start, double end);
    [[nodiscard]] double duration() const { return end - start; }

    void encode(JsonObjectWriter& out) const;
    static ListenChapterMark decode(const JsonObjectReader& in);
    QUILLMAR_RECORD_FIELDS(ListenChapterMark, id, title, start, end)
};

struct ListenTimeline {
    // How far before a start a time still counts as having reached it.
    static constexpr double kTolerance = 1e-6;

    // In playing order, starts not decreasing.
    QList<ListenCue> cues;
    // By start.
    QList<ListenChapterMark> chapters;
    double duration = 0;
    bool isEstimated = true;

    // `duration` 0 when it is negative or not a number.
    [[nodiscard]] static ListenTimeline make(QList<ListenCue> cues, QList<ListenChapterMark> chapters, double duration,
                                             bool isEstimated);
    // No cues, no chapters, no duration, estimated.
    [[nodiscard]] static ListenTimeline empty() { return ListenTimeline{}; }

    // The last cue whose start the time has reached, looking no further than the first later
    // start; ends are not consulted, so a pause after a cue still gives that cue.
    [[nodiscard]] std::optional<qsizetype> cueIndex(double time) const;
    [[nodiscard]] std::optional<ListenCue> cue(double time) const;
    [[nodiscard]] std::optional<ListenCue> cueForTurn(const QUuid& turnID) const;
    [[nodiscard]] std::optional<qsizetype> chapterIndex(double time) const;
    [[nodiscard]] std::optional<ListenChapterMark> chapter(double time) const;
    // Where a skip back lands: the current chapter's start once more than `threshold` seconds
    // into it (or in the first chapter), else the previous chapter's; the first chapter's
    // start before it.
    [[nodiscard]] std::optional<double> previousChapterStart(double time, double threshold) const;
    // The start of the first chapter that starts after the time.
    [[nodiscard]] std::optional<double> nextChapterStart(double time) const;

    void encode(JsonObjectWriter& out) const;
    static ListenTimeline decode(const JsonObjectReader& in);
    QUILLMAR_RECORD_FIELDS(ListenTimeline, cues, chapters, duration, isEstimated)
};

} // namespace quillmar
