/*
 * Converts a pairing payload to and from its JSON and link forms, and settles from it how the
 * machine is to be reached. A link is the fixed prefix followed by the encoded JSON; fromLink
 * undoes those steps in reverse and gives up at the first that fails. PairingRoute decides once,
 * in its constructor, and its message methods then word a failure to suit the chosen alternative.
 * An unreachable route answers them all with the message stored at that time.
 */
#include "QuillmarNetworking/Pairing/PairingPayload.h"

#include "models/Workers/PairingCode.h"

namespace quillmar::networking {

namespace {

// Gathers several lambdas into one callable, so std::visit picks one by the alternative held. A
// visit that leaves an alternative unhandled does not compile, so a new kind of route has to be
// given its sentences.
template <typename... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
// Clang before 17 deduces no aggregate's arguments on its own.
template <typename... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// Text made only of whitespace counts as blank, so a hint of "  " is treated like an empty one.
bool isBlank(const QString& text) { return text.trimmed().isEmpty(); }

} // namespace

void PairingQRPayload::encode(JsonObjectWriter& out) const
{
    // These names are the wire format and must stay the same as those in decode; codes already
    // handed out use them.
    out.write(u"machineID", machineID);
    out.write(u"machineName", machineName);
    out.write(u"token", token);
    out.write(u"endpointHint", endpointHint);
    out.write(u"tlsCertificateHash", tlsCertificateHash);
    out.write(u"relayPairingKey", relayPairingKey);
    out.write(u"supportedSuites", supportedSuites);
}

PairingQRPayload PairingQRPayload::decode(const JsonObjectReader& in)
{
    PairingQRPayload p;
    p.machineID = in.required<QUuid>(u"machineID");
    p.machineName = in.required<QString>(u"machineName");
    p.token = in.required<QString>(u"token");
    p.endpointHint = in.required<QString>(u"endpointHint");
    p.tlsCertificateHash = in.required<QByteArray>(u"tlsCertificateHash");
    // Read as optional, so a payload without a relay route or a suite list still decodes.
    p.relayPairingKey = in.optional<QString>(u"relayPairingKey");
    p.supportedSuites = in.optional<QList<quint16>>(u"supportedSuites");
    return p;
}

QString PairingQRPayload::link() const { return kLinkPrefix.toString() + PairingCode::encode(encodeJson(*this)); }

std::optional<PairingQRPayload> PairingQRPayload::fromJson(QByteArrayView json)
{
    try {
        // Only DecodingError becomes nullopt; an exception of another type passes through to the
        // caller.
        return decodeJson<PairingQRPayload>(json);
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

std::optional<PairingQRPayload> PairingQRPayload::fromLink(QStringView link)
{
    // The comparison is case-sensitive, and everything after the prefix goes to the decoder as one
    // piece.
    if (!link.startsWith(kLinkPrefix))
        return std::nullopt;
    const std::optional<QByteArray> bytes = PairingCode::decode(link.mid(kLinkPrefix.size()));
    if (!bytes)
        return std::nullopt;
    return fromJson(*bytes);
}

PairingRoute::PairingRoute(const PairingQRPayload& payload, const std::optional<QUrl>& relayURL)
{
    if (!isBlank(payload.endpointHint)) {
        m_value = LocalNetwork{payload.endpointHint};
        // Without this return the relay rules below would overwrite the local route.
        return;
    }
    // An absent key and a blank one end up alike. The trimmed text is what the Relay alternative
    // carries as its token.
    const QString relayKey = payload.relayPairingKey.value_or(QString()).trimmed();
    // The key is checked before the URL, because setting a relay URL would not help with a payload
    // that has no key.
    if (relayKey.isEmpty()) {
        m_value = Unreachable{QStringLiteral(
            "This pairing code names no way to reach that machine \u2014 no local address and no relay.")};
    } else if (!relayURL || relayURL->scheme().isEmpty()) {
        // A URL without a scheme is treated as not set: "relay.example/pair" parses as a bare
        // path, so it ends here.
        m_value = Unreachable{QStringLiteral(
            "This machine can only be reached over the relay \u2014 set a relay URL in Settings, then pair again.")};
    } else {
        m_value = Relay{*relayURL, relayKey};
    }
}

QString PairingRoute::rejectedMessage(const QString& reason) const
{
    // std::visit needs the same return type from each lambda, hence the explicit QString on all of
    // them.
    return std::visit(Overloaded{
                          [&](const LocalNetwork&) -> QString { return QStringLiteral("Rejected: ") + reason; },
                          [&](const Relay&) -> QString {
                              // Matches on the wording of the reason, ignoring case: "Token
                              // Expired" gives the advice to get a fresh link, while "bad key"
                              // falls through to the general sentence.
                              if (reason.contains(u"expired", Qt::CaseInsensitive))
                                  return QStringLiteral("This pairing link expired \u2014 restart the supervisor or "
                                                        "copy a fresh blob.");
                              return QStringLiteral("That machine refused the pairing: ") + reason + u'.';
                          },
                          [](const Unreachable& u) -> QString { return u.message; },
                      },
                      m_value);
}

QString PairingRoute::noAnswerMessage() const
{
    return std::visit(Overloaded{
                          [](const LocalNetwork&) -> QString { return QStringLiteral("No response from the computer."); },
                          [](const Relay&) -> QString {
                              return QStringLiteral("No answer over the relay \u2014 the machine that printed this "
                                                    "code may not be running.");
                          },
                          [](const Unreachable& u) -> QString { return u.message; },
                      },
                      m_value);
}

// Differs from noAnswerMessage only on the relay route, where a closed connection can be told
// apart from silence.
QString PairingRoute::closedEarlyMessage() const
{
    return std::visit(Overloaded{
                          [](const LocalNetwork&) -> QString { return QStringLiteral("No response from the computer."); },
                          [](const Relay&) -> QString {
                              return QStringLiteral("The relay closed the connection before the handshake finished.");
                          },
                          [](const Unreachable& u) -> QString { return u.message; },
                      },
                      m_value);
}

QString PairingRoute::connectFailureMessage(const QString& errorDescription) const
{
    return std::visit(
        Overloaded{
            [&](const LocalNetwork&) -> QString { return QStringLiteral("Could not reach the computer: ") + errorDescription; },
            [&](const Relay&) -> QString { return QStringLiteral("Could not reach the relay: ") + errorDescription; },
            [](const Unreachable& u) -> QString { return u.message; },
        },
        m_value);
}

} // namespace quillmar::networking
