/*
 * Writes a pairing payload as text between two armor lines and finds it again in surrounding text.
 * `blob` encodes the JSON once and uses the same bytes for the readable line and the link, so both
 * carry the same payload. `read` cuts out the body, tries the link first and falls back to the
 * JSON.
 */
#include "QuillmarNetworking/Pairing/SupervisorPairing.h"

#include "models/Workers/PairingCode.h"
#include "protocol/Supervisor/SupervisorIdentity.h"

namespace quillmar::networking::SupervisorPairing {

namespace {

// The body's pieces split at bare line feeds: a carriage return and line feed stay together
// as one character, as a reader of whole characters sees them.
QList<QStringView> pieces(QStringView body)
{
    QList<QStringView> out;
    qsizetype start = 0;
    for (qsizetype i = 0; i < body.size(); ++i) {
        // "a\nb" gives two pieces, while "a\r\nb" stays one.
        if (body[i] != u'\n' || (i > 0 && body[i - 1] == u'\r'))
            continue;
        // Empty pieces are dropped, so the blank line in a blob yields none.
        if (i > start)
            out.append(body.sliced(start, i - start));
        start = i + 1;
    }
    if (start < body.size())
        out.append(body.sliced(start));
    return out;
}

} // namespace

PairingQRPayload payload(const SupervisorIdentity& identity, const QString& token,
                         const std::optional<QList<quint16>>& supportedSuites)
{
    return PairingQRPayload{identity.machineID, identity.machineName, token,          QString(),
                            QByteArray(),       identity.pairingToken, supportedSuites};
}

QString blob(const PairingQRPayload& payload)
{
    const QByteArray json = encodeJson(payload);
    return beginMarker + u'\n' + QString::fromUtf8(json) + QStringLiteral("\n\n") + PairingQRPayload::kLinkPrefix
           + PairingCode::encode(json) + u'\n' + endMarker;
}

std::optional<PairingQRPayload> read(QStringView text)
{
    const qsizetype begin = text.indexOf(beginMarker);
    const qsizetype end = text.indexOf(endMarker);
    if (begin < 0 || end < 0)
        return std::nullopt;
    const qsizetype bodyStart = begin + beginMarker.size();
    // Checked before slicing: an end line that precedes the body would give a negative length.
    if (end < bodyStart || end - bodyStart > maximumBody)
        return std::nullopt;
    const QStringView body = text.sliced(bodyStart, end - bodyStart);

    for (const QStringView piece : pieces(body)) {
        if (!piece.startsWith(PairingQRPayload::kLinkPrefix))
            continue;
        if (std::optional<PairingQRPayload> fromLink = PairingQRPayload::fromLink(piece))
            return fromLink;
        // Only the first link line is tried; if it does not read, the JSON decides.
        break;
    }
    // Text whose lines all end in carriage return and line feed is a single piece that does not
    // start with the link, so it is read here.
    const qsizetype open = body.indexOf(u'{');
    const qsizetype close = body.lastIndexOf(u'}');
    if (open < 0 || close < open)
        return std::nullopt;
    return PairingQRPayload::fromJson(body.sliced(open, close - open + 1).toUtf8());
}

} // namespace quillmar::networking::SupervisorPairing
