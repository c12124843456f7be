/*
 * Turns script text into turns and back, gives turns their voices and cuts long ones. Parsing goes
 * line by line, and each line stands on its own; giving voices runs in order, since a turn without
 * label depends on the one before it. Cutting first finds sentences and then packs them, so a turn
 * breaks between sentences and not inside one. Each function builds a new result and leaves its
 * input unchanged.
 */
#include "models/Listening/BriefScriptGrammar.h"

#include "models/Coding/Text.h"

#include <QHash>

namespace quillmar::BriefScriptGrammar {

QList<BriefScriptTurn> parseTurns(const QString& text)
{
    QList<BriefScriptTurn> out;
    for (QStringView line : QStringView(text).split(u'\n', Qt::SkipEmptyParts)) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        if (auto turn = parseLine(line.toString()))
            out.append(std::move(*turn));
    }
    return out;
}

std::optional<BriefScriptTurn> parseLine(const QString& line)
{
    const QString trimmed = text::trimmedSpacesAndTabs(line);
    if (trimmed.isEmpty() || trimmed.startsWith(u'#'))
        return std::nullopt;
    const qsizetype colon = trimmed.indexOf(u':');
    if (colon < 0)
        return BriefScriptTurn{randomUuid(), QString(), trimmed, {}};
    const QString label = text::trimmedSpacesAndTabs(trimmed.left(colon));
    const QString rest = text::trimmedSpacesAndTabs(trimmed.mid(colon + 1));
    if (rest.isEmpty())
        return std::nullopt;
    // A long label is taken for a sentence that happens to hold a colon. In "Here is what matters
    // most today: rain" the part before the colon has 31 characters, over the limit of 24, so the
    // whole line is spoken.
    if (label.isEmpty() || text::characterCount(label) > kMaxLabelCharacters)
        return BriefScriptTurn{randomUuid(), QString(), trimmed, {}};
    return BriefScriptTurn{randomUuid(), label, rest, {}};
}

QList<BriefScriptTurn> assignSpeakers(const QList<BriefScriptTurn>& turns, ListenStyle style,
                                      const QString& speakerA, const QString& speakerB)
{
    QList<BriefScriptTurn> out = turns;
    if (style == ListenStyle::anchor) {
        for (BriefScriptTurn& turn : out)
            turn.speaker = speakerA;
        return out;
    }
    // Each distinct label (case folded) by its position of first appearance.
    QHash<QString, qsizetype> positions;
    QString carried = speakerA;
    for (BriefScriptTurn& turn : out) {
        if (!turn.speaker.isEmpty()) {
            const QString key = turn.speaker.toCaseFolded();
            // A new label takes the next free position and a known one gets its own back, so the
            // insert below changes nothing for it. Labels "Host", "Guest" and "Expert" get 0, 1
            // and 2, and so speakerA, speakerB and speakerA.
            const qsizetype position = positions.value(key, positions.size());
            positions.insert(key, position);
            carried = position % 2 == 0 ? speakerA : speakerB;
        }
        turn.speaker = carried;
    }
    return out;
}

QList<BriefScriptTurn> splitLongTurns(const QList<BriefScriptTurn>& turns, qsizetype maxCharacters)
{
    QList<BriefScriptTurn> out;
    for (const BriefScriptTurn& turn : turns) {
        const QString trimmed = text::trimmed(turn.text);
        if (text::characterCount(trimmed) > maxCharacters) {
            for (const QString& chunk : packSentences(sentences(trimmed), maxCharacters))
                out.append(BriefScriptTurn{randomUuid(), turn.speaker, chunk, turn.referenceTokens});
        } else if (!trimmed.isEmpty()) {
            // A turn that fits keeps its id, so a lookup by that id still finds it after the cut.
            out.append(BriefScriptTurn{turn.id, turn.speaker, trimmed, turn.referenceTokens});
        }
    }
    return out;
}

QStringList sentences(const QString& text)
{
    QStringList out;
    QString current;
    const auto finish = [&] {
        const QString sentence = text::trimmed(current);
        if (!sentence.isEmpty())
            out.append(sentence);
        current.clear();
    };
    QStringView previous = u" ";
    for (const QStringView character : text::characters(text)) {
        const bool endsBefore = previous == u"." || previous == u"!" || previous == u"?";
        // The mark alone does not end a sentence: "Up 4.5 today. Rain later." gives two sentences,
        // because the first full stop is followed by a digit. The space or line feed that ends a
        // sentence is left out of both.
        if (endsBefore && (character == u" " || character == u"\n")) {
            finish();
            previous = u" ";
            continue;
        }
        current += character;
        previous = character;
    }
    finish();
    return out;
}

QStringList packSentences(const QStringList& sentences, qsizetype maxCharacters)
{
    QStringList out;
    QString chunk;
    qsizetype chunkLength = 0;
    for (const QString& sentence : sentences) {
        const qsizetype length = text::characterCount(sentence);
        if (chunk.isEmpty()) {
            chunk = sentence;
            // The count adds 1 for the joining space. With a limit of 110, sentences of 50, 40 and
            // 30 give 50 + 1 + 40 = 91, then 91 + 1 + 30 = 122 is too long, so the third starts a
            // new chunk.
            chunkLength = length;
        } else if (chunkLength + 1 + length > maxCharacters) {
            out.append(chunk);
            chunk = sentence;
            chunkLength = length;
        } else {
            chunk += u' ' + sentence;
            chunkLength += 1 + length;
        }
    }
    if (!chunk.isEmpty())
        out.append(chunk);
    return out;
}

QString render(const BriefScript& script)
{
    QStringList lines;
    for (const BriefScriptSegment& segment : script.segments) {
        if (!segment.title.isEmpty())
            lines.append(QStringLiteral("## ") + segment.title);
        for (const BriefScriptTurn& turn : segment.turns)
            lines.append(turn.speaker + QStringLiteral(": ") + turn.text);
        // Puts an empty line between segments; the trim at the end removes the one after the last.
        lines.append(QString());
    }
    return text::trimmed(lines.join(u'\n'));
}

} // namespace quillmar::BriefScriptGrammar
