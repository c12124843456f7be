/*
 * Builds amendments and converts them to and from JSON. Decoding ends in the same constructor as
 * direct creation, so texts that were stored untrimmed come back trimmed.
 */
#include "models/Speech/BotSoulAmendment.h"

#include "models/Coding/Text.h"

namespace quillmar::bots::BotSoul {

Amendment::Amendment() : id(QUuid::createUuid()), proposedAt(Date::distantPast()) {}

Amendment::Amendment(QUuid identity, const QString& rule, Date proposed, const QString& why)
    : id(identity), text(text::trimmed(rule)), proposedAt(proposed), reason(text::trimmed(why))
{
}

} // namespace quillmar::bots::BotSoul

namespace quillmar {

using bots::BotSoul::Amendment;

QJsonValue Codec<Amendment>::encode(const Amendment& value, const CodingContext& context, const CodingPathNode* path)
{
    JsonObjectWriter out(context, path);
    out.write(u"id", value.id);
    out.write(u"text", value.text);
    out.write(u"proposedAt", value.proposedAt);
    out.write(u"reason", value.reason);
    return out.take();
}

Amendment Codec<Amendment>::decode(const JsonReader& reader)
{
    // The optional lets the try block cover just the step that fails for a non-object, while the
    // reader outlives it.
    std::optional<JsonObjectReader> object;
    try {
        object.emplace(reader.object());
    } catch (const DecodingError&) {
        return Amendment();
    }
    const JsonObjectReader& in = *object;
    // An entry without a readable id gets a different one on each read, so two reads of it compare
    // unequal.
    return Amendment(in.tolerant<QUuid>(u"id").value_or(QUuid::createUuid()), in.tolerant<QString>(u"text", QString()),
                     in.tolerant<Date>(u"proposedAt", Date::distantPast()), in.tolerant<QString>(u"reason", QString()));
}

} // namespace quillmar
