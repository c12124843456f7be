/*
 * Lays spoken turns end to end on a running clock, taking lengths either from audio byte counts or
 * from word counts, and then derives chapter marks from the finished cues. `build` and `estimate`
 * both pass their cues and final time to `chapters`, which ties cues to the script through segment
 * ids. The cues must therefore be complete, and in playing order, before the marks are made.
 */
#include "models/Listening/ListenTimelineBuilder.h"

#include "models/Coding/Text.h"
#include "models/Listening/ListenAudioSpec.h"

#include <QHash>

#include <algorithm>
#include <numeric>

namespace quillmar::ListenTimelineBuilder {

namespace {

constexpr double kShortestTurnSeconds = 0.6;

} // namespace

Piece Piece::of(const BriefScriptTurn& turn, qint64 pcmBytes)
{
    return Piece{{turn.id}, {std::max<qint64>(1, text::characterCount(turn.text))}, pcmBytes};
}

ListenTimeline build(const BriefScript& script, const QList<Piece>& pieces)
{
    QHash<QUuid, QUuid> segmentOfTurn;
    // A turn id that occurs in several segments ends up with the last of them, because a later
    // insert replaces the earlier one.
    for (const BriefScriptSegment& segment : script.segments) {
        for (const BriefScriptTurn& turn : segment.turns)
            segmentOfTurn.insert(turn.id, segment.id);
    }
    QList<ListenCue> cues;
    double time = 0;
    for (const Piece& piece : pieces) {
        // Integer division drops a partial frame at the end, so the clock advances by complete
        // frames only.
        const qint64 wholeFrames = std::max<qint64>(0, piece.pcmBytes) / ListenAudioSpec::kBytesPerFrame;
        const double length = ListenAudioSpec::duration(wholeFrames * ListenAudioSpec::kBytesPerFrame);
        QList<qint64> weights = piece.characterCounts;
        if (weights.size() != piece.turnIDs.size())
            weights = QList<qint64>(piece.turnIDs.size(), 1);
        // The floor of 1 keeps the division below defined when the weights add up to zero.
        const double total = std::max<double>(1, double(std::accumulate(weights.cbegin(), weights.cend(), qint64(0))));
        for (qsizetype index = 0; index < piece.turnIDs.size(); ++index) {
            const QUuid& turnID = piece.turnIDs.at(index);
            // A 4 s piece with weights 30 and 10 gives its turns 3 s and 1 s.
            const double share = length * (double(weights.at(index)) / total);
            cues.append(ListenCue::make(turnID, segmentOfTurn.value(turnID, turnID), time, time + share));
            time += share;
        }
    }
    return ListenTimeline::make(cues, chapters(script, cues, time), time, false);
}

ListenTimeline estimate(const BriefScript& script, double wordsPerMinute, double gap)
{
    QList<ListenCue> cues;
    double time = 0;
    for (const BriefScriptSegment& segment : script.segments) {
        for (const BriefScriptTurn& turn : segment.turns) {
            const double spoken = wordsPerMinute > 0 ? double(turn.wordCount()) / wordsPerMinute * 60.0 : 0;
            // At 150 words a minute, 75 words take 30 s; a single word would take 0.4 s and is
            // raised to 0.6 s.
            const double length = std::max(spoken, kShortestTurnSeconds);
            cues.append(ListenCue::make(turn.id, segment.id, time, time + length));
            time += length + gap;
        }
    }
    // The loop adds a gap after the last turn as well, so one is taken off: two 30 s turns with a
    // 0.5 s gap leave the clock at 61, and the total is 60.5. Without cues there is no gap to
    // remove.
    const double total = cues.isEmpty() ? time : time - gap;
    const double duration = std::max(total, 0.0);
    return ListenTimeline::make(cues, chapters(script, cues, duration), duration, true);
}

QList<ListenChapterMark> chapters(const BriefScript& script, const QList<ListenCue>& cues, double duration)
{
    QHash<QUuid, QList<qsizetype>> cuesOfSegment;
    for (qsizetype index = 0; index < cues.size(); ++index)
        cuesOfSegment[cues.at(index).segmentID].append(index);
    QList<ListenChapterMark> marks;
    for (const BriefScriptSegment& segment : script.segments) {
        const auto found = cuesOfSegment.constFind(segment.id);
        if (found == cuesOfSegment.cend())
            continue;
        // A list in the hash holds at least one index, because it is created by the append that
        // fills it, so `first()` is valid here.
        const double start = cues.at(found->first()).start;
        double end = start;
        for (const qsizetype index : *found)
            end = std::max(end, cues.at(index).end);
        marks.append(ListenChapterMark::make(segment.id, segment.title, start, end));
    }
    std::stable_sort(marks.begin(), marks.end(),
                     [](const ListenChapterMark& a, const ListenChapterMark& b) { return a.start < b.start; });
    // Each end moves to the next start, which hands the pause between two chapters to the earlier
    // one. This has to follow the sort, since it relies on neighbours being next in time.
    for (qsizetype index = 0; index + 1 < marks.size(); ++index)
        marks[index].end = marks.at(index + 1).start;
    if (!marks.isEmpty())
        marks.last().end = std::max(duration, marks.last().end);
    return marks;
}

} // namespace quillmar::ListenTimelineBuilder
