/*
 * Splits a mark's payload at semicolons: the whole first piece picks the kind, and for a command
 * end the second is read as the exit status.
 */
#include "adapters/Terminal/TerminalCommandMark.h"

#include "models/Coding/StringMap.h"
#include "models/Coding/Text.h"

#include <QList>
#include <QString>

namespace quillmar::terminal {

namespace {

// The exit status: digits with hyphen-minus signs only (no "+"), read as a decimal integer
// that fits 64 bits.
std::optional<qint64> exitCodeFrom(QStringView piece)
{
    const QString trimmed = text::trimmedSpacesAndTabs(piece.toString());
    if (trimmed.isEmpty() || trimmed.contains(u'+'))
        return std::nullopt;
    return stringmap::parseDecimal(trimmed);
}

} // namespace

std::optional<TerminalCommandMark> TerminalCommandMark::parse(QStringView payload)
{
    // Keeping empty parts yields one piece even for an empty payload, so front() below always has
    // an element.
    const QList<QStringView> pieces = payload.split(u';', Qt::KeepEmptyParts);
    const QString mark = text::trimmedSpacesAndTabs(pieces.front().toString());
    if (mark == u"A")
        return TerminalCommandMark{Kind::promptStart, std::nullopt};
    if (mark == u"B")
        return TerminalCommandMark{Kind::promptEnd, std::nullopt};
    if (mark == u"C")
        return TerminalCommandMark{Kind::commandStart, std::nullopt};
    // "D;1;x" gives status 1 and ignores the x; "D", "D;" and "D;+1" are still command ends, just
    // without a status.
    if (mark == u"D")
        return TerminalCommandMark{Kind::commandEnd, pieces.size() > 1 ? exitCodeFrom(pieces[1]) : std::nullopt};
    return std::nullopt;
}

} // namespace quillmar::terminal
