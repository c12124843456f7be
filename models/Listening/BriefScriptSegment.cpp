/*
 * Adds up, searches and serialises the turns of one segment, leaving the word count and the JSON
 * form of each line to BriefScriptTurn.
 */
#include "models/Listening/BriefScriptSegment.h"

#include <algorithm>

namespace quillmar {

int BriefScriptSegment::wordCount() const
{
    int words = 0;
    for (const BriefScriptTurn& turn : turns)
        words += turn.wordCount();
    return words;
}

bool BriefScriptSegment::containsTurn(const QUuid& turnID) const
{
    return std::any_of(turns.cbegin(), turns.cend(), [&](const BriefScriptTurn& turn) { return turn.id == turnID; });
}

void BriefScriptSegment::encode(JsonObjectWriter& out) const
{
    out.write(u"id", id);
    out.write(u"kind", kind);
    out.write(u"title", title);
    out.write(u"turns", turns);
}

BriefScriptSegment BriefScriptSegment::decode(const JsonObjectReader& in)
{
    // The initialisers follow the field order of the struct, so reordering the fields means
    // reordering these. Only the kind may be absent.
    return BriefScriptSegment{in.required<QUuid>(u"id"), in.optional<BriefChapter::Kind>(u"kind"),
                              in.required<QString>(u"title"), in.required<QList<BriefScriptTurn>>(u"turns")};
}

} // namespace quillmar
