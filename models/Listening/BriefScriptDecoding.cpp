// The reading of the model's spoken script and the script read straight from the brief.

#include "models/Listening/BriefScriptPrompt.h"

#include "models/Brief/BriefPrompt.h"
#include "models/Coding/Text.h"
#include "models/Coding/Uuid.h"
#include "models/Listening/BriefScriptGrammar.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QSet>

#include <utility>

namespace quillmar::BriefScriptPrompt {

namespace {

// The text as it may be spoken and shown: a tab or line break becomes a space, any other
// control character and every bidirectional control is dropped.
QString speakable(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'\t' || text::isLineBreak(c))
            out.append(u' ');
        else if (!text::isControl(c) && !text::isBidirectionalControl(c))
            out.append(c);
    }
    return out;
}

// The member as an array of objects; empty when it is missing, no array, or holds anything
// that is not an object.
QJsonArray objectsIn(const QJsonObject& object, QStringView key)
{
    const QJsonValue value = object.value(key);
    if (!value.isArray())
        return {};
    QJsonArray array = value.toArray();
    // One element of the wrong kind empties the whole array, so callers can use toObject() on what
    // they get without checking again.
    for (const QJsonValue& element : std::as_const(array)) {
        if (!element.isObject())
            return {};
    }
    return array;
}

// The value as a list of texts; empty when it is no array or holds anything that is not text.
QStringList textsIn(const QJsonValue& value)
{
    if (!value.isArray())
        return {};
    QStringList out;
    for (const QJsonValue& element : value.toArray()) {
        if (!element.isString())
            return {};
        out.append(element.toString());
    }
    return out;
}

// The opening belongs to no chapter, so it gets a fresh id and no chapter type.
BriefScriptSegment openingSegment(QList<BriefScriptTurn> turns)
{
    return BriefScriptSegment{randomUuid(), std::nullopt, kOpeningTitle.toString(), std::move(turns)};
}

// Keeps the chapter's own id and type, so a spoken segment can be matched to the chapter it came
// from.
BriefScriptSegment chapterSegment(const BriefChapter& chapter, QList<BriefScriptTurn> turns)
{
    return BriefScriptSegment{chapter.id, chapter.type, speakable(chapter.title), std::move(turns)};
}

std::optional<BriefScript> scriptOf(const Brief& brief, Date generatedAt, ListenStyle style, const QString& speakerA,
                                    const QString& speakerB, QList<BriefScriptSegment> segments)
{
    if (segments.isEmpty())
        return std::nullopt;
    return BriefScript{randomUuid(), brief.id, generatedAt, style, speakerA, speakerB, std::move(segments)};
}

QList<BriefScriptTurn> cut(const QList<BriefScriptTurn>& turns)
{
    return BriefScriptGrammar::splitLongTurns(turns, BriefScriptGrammar::kMaxTurnCharacters);
}

} // namespace

// Works in two passes. The first reads the answer in the model's order, applies the limits and
// files the accepted turns under their segment id; the second walks the allowed ids, so the
// brief's order wins over the model's.
std::optional<BriefScript> decode(QStringView answer, const Brief& brief, ListenStyle style, const QString& speakerA,
                                  const QString& speakerB, Date generatedAt)
{
    const std::optional<QJsonObject> object = BriefPrompt::answerObject(answer);
    if (!object)
        return std::nullopt;

    QSet<QString> known;
    for (const FactPack::Reference& reference : brief.references)
        known.insert(reference.token);
    // Worked out again from the chapters, not passed in, so the brief must hold the same chapters
    // in the same order as when the prompt was made.
    const QStringList ids = chapterIDs(brief.chapters);
    const QHash<QString, BriefChapter> chapters = chaptersByID(ids, brief.chapters);
    const QStringList allowed = QStringList{kOpeningID.toString()} + ids;

    QHash<QString, QList<BriefScriptTurn>> turnsByID;
    int accepted = 0;
    for (const QJsonValue& entry : objectsIn(*object, u"segments")) {
        if (accepted >= kMaxTurns)
            break;
        const QJsonObject segment = entry.toObject();
        const QJsonValue chapter = segment.value(u"chapter");
        if (!chapter.isString())
            continue;
        const QString id = chapter.toString();
        // An id is filed only once it has yielded a turn, so a later entry for the same chapter
        // still counts when the first one came out empty.
        if (!allowed.contains(id) || turnsByID.contains(id))
            continue;
        QList<BriefScriptTurn> turns;
        for (const QJsonValue& element : objectsIn(segment, u"turns")) {
            // The script limit can end a segment early: with 60 turns accepted, the next segment
            // keeps at most 4, not 8.
            if (turns.size() >= kMaxTurnsPerSegment || accepted >= kMaxTurns)
                break;
            const QJsonObject turn = element.toObject();
            // A text that is missing or not a string reads as empty here instead of failing the
            // whole answer.
            const BriefPrompt::Sanitized text = BriefPrompt::sanitize(speakable(turn.value(u"text").toString()), known);
            if (text.text.isEmpty())
                continue;
            QStringList tokens;
            // The tags the model listed come before those found in the text, and a repeat keeps
            // its first place. If "#a" and "#b" are listed and the text yields "#b" again, the
            // turn carries "#a", "#b", provided the brief knows both.
            for (const QString& token : textsIn(turn.value(u"tokens")) + text.tokens) {
                if (known.contains(token) && !tokens.contains(token))
                    tokens.append(token);
            }
            turns.append(BriefScriptTurn{randomUuid(), turn.value(u"speaker").toString(), text.text, tokens});
            ++accepted;
        }
        if (!turns.isEmpty())
            turnsByID.insert(id, std::move(turns));
    }

    QList<BriefScriptSegment> segments;
    for (const QString& id : allowed) {
        const auto found = turnsByID.constFind(id);
        if (found == turnsByID.cend())
            continue;
        // Voices are given before the cut, so the pieces of a long turn inherit one speaker. In
        // the show they are dealt afresh for each segment, so its first labelled turn goes to
        // speakerA whatever name the model wrote.
        QList<BriefScriptTurn> turns = cut(BriefScriptGrammar::assignSpeakers(*found, style, speakerA, speakerB));
        if (turns.isEmpty())
            continue;
        if (id == kOpeningID)
            segments.append(openingSegment(std::move(turns)));
        else
            segments.append(chapterSegment(chapters.value(id), std::move(turns)));
    }
    return scriptOf(brief, generatedAt, style, speakerA, style == ListenStyle::show ? speakerB : QString(),
                    std::move(segments));
}

// The turn limits of decode do not apply here: the whole brief is read, however many turns that
// takes.
std::optional<BriefScript> readAloudScript(const Brief& brief, const QString& narrator, Date generatedAt)
{
    const auto spoken = [&narrator](const QString& text, const QStringList& tokens) {
        return BriefScriptTurn{randomUuid(), narrator, speakable(text), tokens};
    };
    QList<BriefScriptSegment> segments;
    if (!brief.headline.isEmpty()) {
        // A headline over 110 characters becomes several turns of the one opening segment, and one
        // of nothing but spaces yields no segment.
        QList<BriefScriptTurn> turns = cut({spoken(brief.headline, {})});
        if (!turns.isEmpty())
            segments.append(openingSegment(std::move(turns)));
    }
    for (const BriefChapter& chapter : brief.chapters) {
        QList<BriefScriptTurn> turns;
        if (!chapter.summary.isEmpty())
            turns.append(spoken(chapter.summary, {}));
        // Items pass on their reference tokens as tags, while the headline and the summary have
        // none to give.
        for (const BriefItem& item : chapter.items)
            turns.append(spoken(item.text, item.referenceTokens));
        turns = cut(turns);
        if (!turns.isEmpty())
            segments.append(chapterSegment(chapter, std::move(turns)));
    }
    return scriptOf(brief, generatedAt, ListenStyle::anchor, narrator, QString(), std::move(segments));
}

} // namespace quillmar::BriefScriptPrompt
