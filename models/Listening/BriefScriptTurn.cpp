/*
 * Counts the words of one spoken line through BriefText and maps the line to and from JSON under
 * the same four keys.
 */
#include "models/Listening/BriefScriptTurn.h"

#include "models/Brief/BriefText.h"

namespace quillmar {

int BriefScriptTurn::wordCount() const
{
    return BriefText::wordCount(text);
}

void BriefScriptTurn::encode(JsonObjectWriter& out) const
{
    out.write(u"id", id);
    out.write(u"speaker", speaker);
    out.write(u"text", text);
    out.write(u"referenceTokens", referenceTokens);
}

BriefScriptTurn BriefScriptTurn::decode(const JsonObjectReader& in)
{
    // Positional: the order must match the struct's fields, and swapped speaker and text would
    // still compile, both being QString.
    return BriefScriptTurn{in.required<QUuid>(u"id"), in.required<QString>(u"speaker"), in.required<QString>(u"text"),
                           in.required<QStringList>(u"referenceTokens")};
}

} // namespace quillmar
