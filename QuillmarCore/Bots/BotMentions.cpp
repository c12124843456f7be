#include "QuillmarCore/Bots/BotMentions.h"

#include "models/Coding/Text.h"

#include <algorithm>

namespace quillmar::bots::BotMentions {

namespace {

// The message folded one character at a time, with the character each folded unit came from,
// so that a match in the folded text names whole characters of the message (a fold may make
// one character longer or shorter, as "ß" to "ss").
struct FoldedText {
    QList<QStringView> characters;
    QString folded;
    // For every unit of `folded`, the index of its character.
    QList<qsizetype> origin;
};

FoldedText foldedByCharacter(const QString& text)
{
    FoldedText out;
    out.characters = text::characters(text);
    for (qsizetype index = 0; index < out.characters.size(); ++index) {
        const QString piece = text::foldedForComparison(out.characters[index].toString());
        out.folded += piece;
        out.origin.insert(out.origin.size(), piece.size(), index);
    }
    return out;
}

bool isLetterOrNumber(QStringView character)
{
    const char32_t first = text::firstCodePoint(character);
    return text::isLetter(first) || text::isNumber(first);
}

// The text left once a mention is cut out: double spaces made single in one pass, trimmed,
// and the separators a person writes after a name taken off its front.
QString tidied(QString text)
{
    text.replace(QStringLiteral("  "), QStringLiteral(" "));
    text = text::trimmed(text);
    while (!text.isEmpty() && (text.front() == u',' || text.front() == u':' || text.front() == u'-'))
        text = text::trimmedSpacesAndTabs(text.mid(1));
    return text;
}

} // namespace

Resolution resolve(const QString& text, const QList<BotMention>& bots)
{
    if (!text.contains(u'@') || bots.isEmpty())
        return {std::nullopt, text};

    QList<BotMention> ordered = bots;
    std::stable_sort(ordered.begin(), ordered.end(), [](const BotMention& a, const BotMention& b) {
        return text::characterCount(a.name) > text::characterCount(b.name);
    });

    const FoldedText message = foldedByCharacter(text);
    for (const BotMention& bot : ordered) {
        if (bot.name.isEmpty())
            continue;
        const QString needle = text::foldedForComparison(u'@' + bot.name);
        const qsizetype at = needle.size() > 1 ? message.folded.indexOf(needle) : -1;
        if (at < 0)
            continue;
        const qsizetype end = at + needle.size();
        const qsizetype first = message.origin[at];
        // A match that starts or ends inside one character's fold is glued to that character.
        if (at > 0 && message.origin[at - 1] == first)
            continue;
        if (end < message.folded.size() && message.origin[end] == message.origin[end - 1])
            continue;
        const qsizetype last = message.origin[end - 1];
        if (first > 0 && isLetterOrNumber(message.characters[first - 1]))
            continue;
        if (last + 1 < message.characters.size() && isLetterOrNumber(message.characters[last + 1]))
            continue;

        QString rest;
        for (qsizetype index = 0; index < message.characters.size(); ++index) {
            if (index < first || index > last)
                rest += message.characters[index];
        }
        return {bot.id, tidied(rest)};
    }
    return {std::nullopt, text};
}

} // namespace quillmar::bots::BotMentions
