#pragma once
// Timelines of a spoken script: measured from the rendered pieces of audio, whose byte counts
// give their length (a piece speaking several turns shares its time among them by the length
// of their texts), or estimated from word counts and a speaking rate. Both make the chapter
// marks from the script's segments the same way. Pure functions; any thread.

#include "models/Listening/BriefScript.h"
#include "models/Listening/ListenTimeline.h"

#include <QList>

namespace quillmar::ListenTimelineBuilder {

// One stretch of rendered audio.
struct Piece {
    // The turns it speaks, in order.
    QList<QUuid> turnIDs;
    // Each turn's text length, parallel to `turnIDs`: the weights of its share of the time.
    QList<qint64> characterCounts;
    // The size of its PCM audio.
    qint64 pcmBytes = 0;

    // The piece of one turn, weighed by the characters of its text (at least 1).
    [[nodiscard]] static Piece of(const BriefScriptTurn& turn, qint64 pcmBytes);

    QUILLMAR_RECORD_FIELDS(Piece, turnIDs, characterCounts, pcmBytes)
};

// The pieces back to back, each measured by its whole frames (a trailing odd byte is no sample,
// a negative count is nothing); its time shared by `characterCounts` when they match its turns,
// else evenly. A piece without turns adds neither cues nor time.
[[nodiscard]] ListenTimeline build(const BriefScript& script, const QList<Piece>& pieces);
// Every turn for its words at the rate, at least 0.6 s, with `gap` seconds between turns. A
// rate that is not above 0 gives every turn the 0.6 s.
[[nodiscard]] ListenTimeline estimate(const BriefScript& script, double wordsPerMinute, double gap);
// A mark per segment with cues, from its first cue's start, sorted by start (script order among
// equal starts), each ending where the next starts and the last at `duration` or its own end.
[[nodiscard]] QList<ListenChapterMark> chapters(const BriefScript& script, const QList<ListenCue>& cues, double duration);

} // namespace quillmar::ListenTimelineBuilder
