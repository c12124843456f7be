#pragma once
// A rule the person agreed to after their bot was set up, one of the agreed rules of the bot's
// persona (`BotSoul` in QuillmarCore/Bots takes their texts, oldest first). Its text and reason
// are always kept trimmed of white space and line breaks.
//
// JSON form: "id", "text", "proposedAt" and "reason", all four written. Reading never fails: a
// value that is no object reads as a fresh amendment (a new id, empty texts, the distant past),
// and each key that is missing or unreadable reads as absent in the same way.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Foundation/Date.h"

#include <QString>
#include <QUuid>

namespace quillmar::bots::BotSoul {

struct Amendment {
    // A fresh one: a new id, empty texts, the distant past.
    Amendment();
    // `rule` and `why` are kept trimmed.
    Amendment(QUuid identity, const QString& rule, Date proposed, const QString& why);

    QUuid id;
    QString text;
    Date proposedAt;
    QString reason;

    QUILLMAR_RECORD_FIELDS(Amendment, id, text, proposedAt, reason)
};

} // namespace quillmar::bots::BotSoul

namespace quillmar {

template <>
struct Codec<bots::BotSoul::Amendment> {
    static QStringView typeName() { return u"Dictionary"; }
    static QJsonValue encode(const bots::BotSoul::Amendment& value, const CodingContext& context,
                             const CodingPathNode* path);
    static bots::BotSoul::Amendment decode(const JsonReader& reader);
};

} // namespace quillmar
