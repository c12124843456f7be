/*
 * Puts a verification result into one line of text, with the count shown only for an intact chain
 * and the ordinal only for a broken one.
 */
#include "QuillmarCore/EventStore/ChainVerification.h"

namespace quillmar::eventstore {

QString ChainVerification::statusLine() const
{
    switch (m_result) {
    case Result::intact:
        return u"Audit log intact \u2014 " + QString::number(m_count) + u" chained events";
    case Result::broken:
        return u"\u26A0\uFE0F Audit log TAMPERED at event #" + QString::number(m_atOrdinal);
    case Result::missingAnchor:
        break;
    }
    return QStringLiteral("\u26A0\uFE0F Audit log anchor missing \u2014 chain unverifiable");
}

} // namespace quillmar::eventstore
