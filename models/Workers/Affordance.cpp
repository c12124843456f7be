/*
 * Writes an affordance as a JSON object, reads it back, and joins three of its fields into one
 * identifying text.
 */
#include "models/Workers/Affordance.h"

namespace quillmar {

QString Affordance::id() const
{
    return kind + u'#' + targetID.value_or(QString()) + u'#' + label;
}

void Affordance::encode(JsonObjectWriter& out) const
{
    out.write(u"kind", kind);
    out.write(u"label", label);
    out.write(u"targetID", targetID);
    out.write(u"params", params);
}

Affordance Affordance::decode(const JsonObjectReader& in)
{
    Affordance a;
    a.kind = in.required<QString>(u"kind");
    a.label = in.required<QString>(u"label");
    // A malformed target or parameter map is dropped, while a bad kind or label fails the whole
    // affordance.
    a.targetID = in.tolerant<QString>(u"targetID");
    a.params = in.tolerant<StringMap>(u"params");
    return a;
}

} // namespace quillmar
