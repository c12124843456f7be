#pragma once
// Which known bot a message names with "@" and its name, and the message without the mention,
// ready for that bot. Names match ignoring case and diacritics, whole: a letter or number
// glued to either end of "@name" makes no mention. Pure functions; any thread.

#include <QList>
#include <QString>

#include <optional>

namespace quillmar::bots {

struct BotMention {
    QString id;
    // The name that follows "@" in a message.
    QString name;
    friend bool operator==(const BotMention&, const BotMention&) = default;
};

namespace BotMentions {

struct Resolution {
    // None when no known bot is addressed.
    std::optional<QString> botID;
    // Without the mention when one was found, otherwise the message unchanged.
    QString text;
    friend bool operator==(const Resolution&, const Resolution&) = default;
};

// Longer names are tried first (equally long ones in the given order), and only the first
// occurrence of each name is looked at. A message that names no known bot is addressed to
// none, whatever bots are known.
[[nodiscard]] Resolution resolve(const QString& text, const QList<BotMention>& bots);

} // namespace BotMentions

} // namespace quillmar::bots
