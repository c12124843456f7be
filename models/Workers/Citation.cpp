/*
 * Converts citations to JSON and back and derives the text that identifies one in a list.
 */
#include "models/Workers/Citation.h"

#include <algorithm>

namespace quillmar {

QString Citation::id() const
{
    // Document "a.pdf" with page 3 and no qkfPage gives "a.pdf#3#". The quote takes no part, so
    // two quotes from the same place share an id.
    return document + u'#' + (page ? QString::number(*page) : QString()) + u'#' + qkfPage.value_or(QString());
}

void Citation::encode(JsonObjectWriter& out) const
{
    out.write(u"document", document);
    out.write(u"page", page);
    out.write(u"qkfPage", qkfPage);
    out.write(u"quote", quote);
    out.write(u"bbox", bbox);
    out.write(u"confidence", confidence);
}

Citation Citation::decode(const JsonObjectReader& in)
{
    Citation c;
    c.document = in.required<QString>(u"document");
    c.page = in.tolerant<qint64>(u"page");
    c.qkfPage = in.tolerant<QString>(u"qkfPage");
    c.quote = in.tolerant<QString>(u"quote");
    c.bbox = in.tolerant<QList<double>>(u"bbox");
    c.confidence = in.tolerant<double>(u"confidence");
    return c;
}

} // namespace quillmar
