/*
 * Finds the cue or chapter that a playback time falls in, works out where a skip back or forward
 * lands, and writes timelines to keyed objects and reads them back. The time lookups share one
 * forward scan that stops at the first later start, so they need both lists ordered by start.
 * `make` corrects ends and durations, while `decode` fills the structs directly and leaves the
 * values as stored.
 */
#include "models/Listening/ListenTimeline.h"

#include <cmath>

namespace quillmar {

namespace {

// The explicit test is needed because every comparison with NaN is false: `end < start` alone
// would let a NaN end through.
double endNotBefore(double start, double end)
{
    return std::isnan(end) || end < start ? start : end;
}

// The last element whose start `time` has reached, stopping at the first later start.
template <typename Entry>
std::optional<qsizetype> indexAt(const QList<Entry>& entries, double time)
{
    std::optional<qsizetype> found;
    for (qsizetype index = 0; index < entries.size(); ++index) {
        // The tolerance absorbs rounding in summed times: a cue starting at 0.1 + 0.2, slightly
        // above 0.3, still counts as reached at 0.3.
        if (entries.at(index).start > time + ListenTimeline::kTolerance)
            break;
        found = index;
    }
    return found;
}

} // namespace

ListenCue ListenCue::make(const QUuid& id, const QUuid& segmentID, double start, double end)
{
    return ListenCue{id, segmentID, start, endNotBefore(start, end)};
}

void ListenCue::encode(JsonObjectWriter& out) const
{
    out.write(u"id", id);
    out.write(u"segmentID", segmentID);
    out.write(u"start", start);
    out.write(u"end", end);
}

ListenCue ListenCue::decode(const JsonObjectReader& in)
{
    // The values are listed in field order; swapping the two doubles would still compile and
    // exchange start and end.
    return ListenCue{in.required<QUuid>(u"id"), in.required<QUuid>(u"segmentID"), in.required<double>(u"start"),
                     in.required<double>(u"end")};
}

ListenChapterMark ListenChapterMark::make(const QUuid& id, const QString& title, double start, double end)
{
    return ListenChapterMark{id, title, start, endNotBefore(start, end)};
}

void ListenChapterMark::encode(JsonObjectWriter& out) const
{
    out.write(u"id", id);
    out.write(u"title", title);
    out.write(u"start", start);
    out.write(u"end", end);
}

ListenChapterMark ListenChapterMark::decode(const JsonObjectReader& in)
{
    return ListenChapterMark{in.required<QUuid>(u"id"), in.required<QString>(u"title"), in.required<double>(u"start"),
                             in.required<double>(u"end")};
}

ListenTimeline ListenTimeline::make(QList<ListenCue> cues, QList<ListenChapterMark> chapters, double duration,
                                    bool isEstimated)
{
    // NaN fails `duration >= 0` too, so it ends up as 0 just like a negative duration.
    return ListenTimeline{std::move(cues), std::move(chapters), duration >= 0 ? duration : 0, isEstimated};
}

std::optional<qsizetype> ListenTimeline::cueIndex(double time) const
{
    return indexAt(cues, time);
}

std::optional<ListenCue> ListenTimeline::cue(double time) const
{
    if (const auto index = cueIndex(time))
        return cues.at(*index);
    return std::nullopt;
}

std::optional<ListenCue> ListenTimeline::cueForTurn(const QUuid& turnID) const
{
    // A cue carries its turn's id, so this compares ids and ignores times; with duplicates the
    // first cue wins.
    for (const ListenCue& each : cues) {
        if (each.id == turnID)
            return each;
    }
    return std::nullopt;
}

std::optional<qsizetype> ListenTimeline::chapterIndex(double time) const
{
    return indexAt(chapters, time);
}

std::optional<ListenChapterMark> ListenTimeline::chapter(double time) const
{
    if (const auto index = chapterIndex(time))
        return chapters.at(*index);
    return std::nullopt;
}

std::optional<double> ListenTimeline::previousChapterStart(double time, double threshold) const
{
    if (chapters.isEmpty())
        return std::nullopt;
    const auto index = chapterIndex(time);
    if (!index)
        return chapters.first().start;
    const double start = chapters.at(*index).start;
    // With chapters at 0, 60 and 120 and a threshold of 3, time 70 gives 60, since 10 s have
    // passed, while time 62 gives 0. The test for index 0 also keeps the step back below from
    // reaching index -1.
    if (time - start > threshold || *index == 0)
        return start;
    return chapters.at(*index - 1).start;
}

std::optional<double> ListenTimeline::nextChapterStart(double time) const
{
    for (const ListenChapterMark& mark : chapters) {
        // Uses the same tolerance as the index lookup, so a chapter counted as current is not
        // offered again as the next one.
        if (mark.start > time + kTolerance)
            return mark.start;
    }
    return std::nullopt;
}

void ListenTimeline::encode(JsonObjectWriter& out) const
{
    out.write(u"cues", cues);
    out.write(u"chapters", chapters);
    out.write(u"duration", duration);
    out.write(u"isEstimated", isEstimated);
}

ListenTimeline ListenTimeline::decode(const JsonObjectReader& in)
{
    return ListenTimeline{in.required<QList<ListenCue>>(u"cues"), in.required<QList<ListenChapterMark>>(u"chapters"),
                          in.required<double>(u"duration"), in.required<bool>(u"isEstimated")};
}

} // namespace quillmar
