/*
 * Checks, cleans and stores the desk's instructions, leaving the brief it is called on unchanged.
 * Encoding and decoding carry the fields as the user typed them; trimming, clamping and the
 * disclosure happen in the copy that `normalized` returns. `openingLine` takes that copy first, so
 * the default greeting is built from an identity that has already been through
 * `disclosingIdentity`.
 */
#include "models/Listening/ReceptionBrief.h"

#include "models/Coding/Text.h"

#include <algorithm>

namespace quillmar {

std::optional<QString> ReceptionBrief::problem() const
{
    if (text::isBlank(identity))
        return QStringLiteral("Say who this desk answers for before it takes a call.");
    if (text::isBlank(facts))
        return QStringLiteral("Write down what it may tell a caller. With nothing to say it would make something up.");
    return std::nullopt;
}

ReceptionBrief ReceptionBrief::normalized() const
{
    ReceptionBrief out;
    // Trimming comes first: a trailing space would hide the closing full stop from
    // `disclosingIdentity`, and an identity of spaces alone would count as non-empty and gain a
    // disclosure.
    out.identity = disclosingIdentity(text::trimmed(identity));
    out.greeting = text::trimmed(greeting);
    out.facts = text::trimmed(facts);
    for (const QString& topic : neverDiscuss) {
        if (const std::optional<QString> kept = text::trimmedUnlessBlank(topic))
            out.neverDiscuss.append(*kept);
    }
    out.takesMessages = takesMessages;
    out.maxMinutes = std::clamp(maxMinutes, minimumMinutes, maximumMinutes);
    out.voice = text::trimmedUnlessBlank(voice);
    return out;
}

QString ReceptionBrief::disclosingIdentity(const QString& identity)
{
    // An empty identity stays empty, so `problem` still reports it on a normalized copy and
    // `defaultGreeting` can fall back to the front desk.
    if (identity.isEmpty())
        return identity;
    static const QString disclosures[] = {
        QStringLiteral("assistant"), QStringLiteral("ai "),     QStringLiteral("a.i."),
        QStringLiteral("automated"), QStringLiteral("virtual"), QStringLiteral("bot"),
        QStringLiteral("answering service"),
    };
    const QString lower = text::lowercased(identity);
    for (const QString& disclosure : disclosures) {
        if (lower.contains(disclosure))
            return identity;
    }
    const QString base = identity.endsWith(u'.') ? identity.chopped(1) : identity;
    return base + QStringLiteral(". I'm an assistant, not a person.");
}

QString ReceptionBrief::defaultGreeting(const QString& identity)
{
    const QString trimmed = text::trimmed(identity);
    return QStringLiteral("Hello — ") + (trimmed.isEmpty() ? QStringLiteral("the front desk") : trimmed)
           + QStringLiteral(" How can I help?");
}

QString ReceptionBrief::openingLine() const
{
    const ReceptionBrief clean = normalized();
    return clean.greeting.isEmpty() ? defaultGreeting(clean.identity) : clean.greeting;
}

void ReceptionBrief::encode(JsonObjectWriter& out) const
{
    out.write(u"identity", identity);
    out.write(u"greeting", greeting);
    out.write(u"facts", facts);
    out.write(u"neverDiscuss", neverDiscuss);
    out.write(u"takesMessages", takesMessages);
    out.write(u"maxMinutes", maxMinutes);
    out.write(u"voice", voice);
}

ReceptionBrief ReceptionBrief::decode(const JsonObjectReader& in)
{
    ReceptionBrief brief;
    brief.identity = in.defaulted<QString>(u"identity", QString());
    brief.greeting = in.defaulted<QString>(u"greeting", QString());
    brief.facts = in.defaulted<QString>(u"facts", QString());
    brief.neverDiscuss = in.defaulted<QStringList>(u"neverDiscuss", {});
    brief.takesMessages = in.defaulted<bool>(u"takesMessages", true);
    // No clamping here: a stored 60 stays 60 until `normalized` makes it 15.
    brief.maxMinutes = in.defaulted<qint64>(u"maxMinutes", defaultMaxMinutes);
    brief.voice = in.optional<QString>(u"voice");
    return brief;
}

} // namespace quillmar
