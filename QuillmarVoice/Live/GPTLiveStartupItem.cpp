/*
 * Maps conversation roles to their wire strings and back, and writes an item as a message object.
 * rawValue() is the one place that spells the strings; startupRole() and json() both go through
 * it.
 */
#include "QuillmarVoice/Live/GPTLiveStartupItem.h"

#include <QJsonArray>

namespace quillmar::voice {

QString rawValue(GPTLiveStartupItem::Role role)
{
    switch (role) {
    case GPTLiveStartupItem::Role::developer:
        return QStringLiteral("developer");
    case GPTLiveStartupItem::Role::user:
        return QStringLiteral("user");
    case GPTLiveStartupItem::Role::assistant:
        return QStringLiteral("assistant");
    }
    // Reached only by a value outside the enum, which is undefined behaviour, so a new role needs
    // its case above.
    Q_UNREACHABLE();
    return {};
}

std::optional<GPTLiveStartupItem::Role> startupRole(const QString& raw)
{
    // A new role must join this list as well, or its string finds no role. The comparison is
    // case-sensitive: "User" gives none.
    for (auto role : {GPTLiveStartupItem::Role::developer, GPTLiveStartupItem::Role::user, GPTLiveStartupItem::Role::assistant}) {
        if (raw == rawValue(role))
            return role;
    }
    return std::nullopt;
}

QJsonObject GPTLiveStartupItem::json() const
{
    // The part's type follows the speaker: assistant text is "output_text", developer and user
    // text "input_text".
    const QJsonObject part{
        {QStringLiteral("type"), role == Role::assistant ? QStringLiteral("output_text") : QStringLiteral("input_text")},
        {QStringLiteral("text"), text},
    };
    return QJsonObject{
        {QStringLiteral("type"), QStringLiteral("message")},
        {QStringLiteral("role"), rawValue(role)},
        {QStringLiteral("content"), QJsonArray{part}},
    };
}

} // namespace quillmar::voice
