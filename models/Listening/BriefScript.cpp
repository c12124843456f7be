/*
 * Answers questions about a spoken script by walking its segments in order: it flattens turns,
 * counts words, finds a turn or its segment by id and tells the two voices apart. Nothing is
 * cached, so a result reflects the segments as they are at the call, and the duration rests on a
 * fresh word count. The JSON pair at the end writes and reads the same seven keys.
 */
#include "models/Listening/BriefScript.h"

namespace quillmar {

QList<BriefScriptTurn> BriefScript::allTurns() const
{
    QList<BriefScriptTurn> out;
    for (const BriefScriptSegment& segment : segments)
        out.append(segment.turns);
    return out;
}

bool BriefScript::isEmpty() const
{
    for (const BriefScriptSegment& segment : segments) {
        if (!segment.isEmpty())
            return false;
    }
    // Reached without segments too, so a script with none is as empty as one whose segments are
    // all empty.
    return true;
}

int BriefScript::wordCount() const
{
    int words = 0;
    for (const BriefScriptSegment& segment : segments)
        words += segment.wordCount();
    return words;
}

double BriefScript::estimatedDuration() const
{
    // 310 words give 310 / 155 * 60 = 120 seconds.
    return double(wordCount()) / kWordsPerMinute * 60.0;
}

QStringList BriefScript::speakers() const
{
    if (style == ListenStyle::show)
        return {speakerA, speakerB};
    return {speakerA};
}

bool BriefScript::isSecondVoice(const BriefScriptTurn& turn) const
{
    return style == ListenStyle::show && turn.speaker.compare(speakerA, Qt::CaseInsensitive) != 0;
}

std::optional<BriefScriptSegment> BriefScript::segmentContaining(const QUuid& turnID) const
{
    for (const BriefScriptSegment& segment : segments) {
        if (segment.containsTurn(turnID))
            return segment;
    }
    return std::nullopt;
}

std::optional<BriefScriptTurn> BriefScript::turn(const QUuid& turnID) const
{
    for (const BriefScriptSegment& segment : segments) {
        for (const BriefScriptTurn& each : segment.turns) {
            if (each.id == turnID)
                return each;
        }
    }
    return std::nullopt;
}

void BriefScript::encode(JsonObjectWriter& out) const
{
    out.write(u"id", id);
    out.write(u"briefID", briefID);
    out.write(u"generatedAt", generatedAt);
    out.write(u"style", style);
    out.write(u"speakerA", speakerA);
    out.write(u"speakerB", speakerB);
    out.write(u"segments", segments);
}

BriefScript BriefScript::decode(const JsonObjectReader& in)
{
    // The values fill the fields by position, so their order must follow the declaration; swapping
    // the two ids or the two speakers would still compile.
    return BriefScript{in.required<QUuid>(u"id"),         in.required<QUuid>(u"briefID"),
                       in.required<Date>(u"generatedAt"), in.required<ListenStyle>(u"style"),
                       in.required<QString>(u"speakerA"), in.required<QString>(u"speakerB"),
                       in.required<QList<BriefScriptSegment>>(u"segments")};
}

} // namespace quillmar
