/*
 * Builds the request that has a model turn a written brief into spoken lines: a system text with
 * the voices and rules, a user text with the brief, and a JSON schema for the answer. The segment
 * ids tie these together: the user text labels each chapter with its id, the schema allows just
 * those ids and the opening, and chaptersByID leads from an id back to its chapter. The parts
 * agree only when they are made from the same brief, style and speakers.
 */
#include "models/Listening/BriefScriptPrompt.h"

#include "models/Listening/BriefScriptGrammar.h"

#include <QJsonArray>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace quillmar::BriefScriptPrompt {

namespace {

QString voicesParagraph(ListenStyle style, const QString& speakerA, const QString& speakerB)
{
    // The anchor text names speakerA alone, so speakerB may be empty in that style.
    if (style == ListenStyle::anchor) {
        return u"There is ONE voice: "_s + speakerA
               + u". Read the brief aloud \u2014 clear, level, unhurried. You are reading the news to one person "
                 u"who is getting dressed, not presenting to a room."_s;
    }
    return u"There are TWO voices: "_s + speakerA + u" and "_s + speakerB + u". They alternate. "_s + speakerA
           + u" leads and carries the facts; "_s + speakerB
           + u" asks the short, useful question a listener would actually have and never says \"wow\", "
             u"\"fascinating\", \"great question\", or \"let's dive in\". Two people who work together and "
             u"respect each other's time."_s;
}

QJsonObject stringProperty(const QString& description)
{
    return QJsonObject{{u"type"_s, u"string"_s}, {u"description"_s, description}};
}

// Extends the string property, so the schema states both the type and the permitted values.
QJsonObject enumProperty(const QStringList& values, const QString& description)
{
    QJsonObject out = stringProperty(description);
    out.insert(u"enum"_s, QJsonArray::fromStringList(values));
    return out;
}

QJsonObject arrayProperty(const QJsonObject& items, const QString& description)
{
    return QJsonObject{{u"type"_s, u"array"_s}, {u"description"_s, description}, {u"items"_s, items}};
}

// An object that holds exactly `properties`, all of them required.
QJsonObject closedObject(const QJsonObject& properties)
{
    // The required list is taken from the properties themselves, so a property added by a caller
    // becomes required without a second edit. Strict JSON-schema output expects both this and the
    // ban on additional properties.
    return QJsonObject{{u"type"_s, u"object"_s},
                       {u"additionalProperties"_s, false},
                       {u"properties"_s, properties},
                       {u"required"_s, QJsonArray::fromStringList(properties.keys())}};
}

} // namespace

QStringList chapterIDs(const QList<BriefChapter>& chapters)
{
    QStringList out;
    out.reserve(chapters.size());
    QHash<QString, int> seen;
    for (const BriefChapter& chapter : chapters) {
        const QString kind = rawValue(chapter.type);
        // A kind not seen before starts at 0 and is raised to 1, which leaves its id without a
        // number; the third chapter of a kind gets "-3". The numbers depend on chapter order, so
        // the same list gives the same ids each time.
        const int count = ++seen[kind];
        out.append(count == 1 ? kind : kind + u'-' + QString::number(count));
    }
    return out;
}

QHash<QString, BriefChapter> chaptersByID(const QStringList& ids, const QList<BriefChapter>& chapters)
{
    QHash<QString, BriefChapter> out;
    // Bounds the index for both lists, so leftover ids or chapters are passed over. A repeated id
    // would replace the earlier chapter, which is why chapterIDs numbers the repeats.
    const qsizetype count = std::min(ids.size(), chapters.size());
    for (qsizetype i = 0; i < count; ++i)
        out.insert(ids[i], chapters[i]);
    return out;
}

QString system(ListenStyle style, const QString& speakerA, const QString& speakerB)
{
    // Taken from the constant that decoding cuts by, so the length asked for and the length
    // applied change together. A model may still write a longer line, and the cut then deals with
    // it.
    const QString lineLength = QString::number(BriefScriptGrammar::kMaxTurnCharacters);
    return u"You turn one person's already-written daily operations brief into the words that will be SPOKEN "
           u"aloud to them. The brief is finished and correct. Your job is delivery, not reporting.\n\n"_s
           + voicesParagraph(style, speakerA, speakerB)
           + u"\n\nRules, in the order they matter:\n"
             u"- SAY ONLY WHAT THE BRIEF SAYS. Never add a fact, a number, a name, a cause or an opinion that is "
             u"not in the text you were given. If a chapter is thin, its segment is two lines \u2014 that is "
             u"correct.\n"
             u"- No greeting beyond the opening line, no \"welcome back\", no recap of what you are about to say, "
             u"no summary of what you just said, no sign-off, no \"let me know if\".\n"
             u"- Every line is at most "_s
           + lineLength
           + u" characters. Short sentences. This is read by a speech synthesizer, and long lines break it.\n"
             u"- Speak numbers the way a person says them: \"four dollars forty\" not \"$4.40\", \"two twenty-one "
             u"this morning\" not \"02:21\".\n"
             u"- Never speak an id, a hash, or a #tag out loud. Put the #xxxxxxxx tags in the line's `tokens` list "
             u"instead, copied exactly from the brief.\n"
             u"- Never describe the format (\"in this chapter\", \"moving on to your day\"). Say the thing.\n"
             u"- The opening segment is ONE line: the brief's headline, said naturally."_s;
}

QString user(const Brief& brief)
{
    // The id "opening" is written out in this text, while the schema and the decoder use
    // kOpeningID; the two must stay the same, or the model is told an id that the schema does not
    // offer.
    QString out = u"THE BRIEF TO READ ALOUD\n\nHeadline: "_s + brief.headline
                  + u"\n\nSegment \"opening\": one line saying that headline.\n"_s;
    const QStringList ids = chapterIDs(brief.chapters);
    // Safe to index both lists with i, since chapterIDs returns one id per chapter.
    for (qsizetype i = 0; i < brief.chapters.size(); ++i) {
        const BriefChapter& chapter = brief.chapters[i];
        out += u"\nSegment \""_s + ids[i] + u"\" \u2014 "_s + chapter.title + u'\n';
        if (!chapter.summary.isEmpty())
            out += chapter.summary + u'\n';
        for (const BriefItem& item : chapter.items) {
            out += u"- "_s + item.text;
            // The tags stand on the item's own line, apart from its words, so the model can copy
            // them without speaking them. An item "Rent paid" with tokens t1 and t2 reads "- Rent
            // paid   [tags: t1 t2]".
            if (!item.referenceTokens.isEmpty())
                out += u"   [tags: "_s + item.referenceTokens.join(u' ') + u']';
            out += u'\n';
        }
    }
    return out;
}

QJsonObject responseFormat(const Brief& brief, ListenStyle style, const QString& speakerA, const QString& speakerB)
{
    const QString lineLength = QString::number(BriefScriptGrammar::kMaxTurnCharacters);
    const QStringList speakers = style == ListenStyle::show ? QStringList{speakerA, speakerB} : QStringList{speakerA};
    // The schema is built from the inside out: a turn goes into the segment's array, and the
    // segment into the root's.
    const QJsonObject turn = closedObject(QJsonObject{
        {u"speaker"_s, enumProperty(speakers, u"Who says it."_s)},
        {u"text"_s, stringProperty(u"One or two spoken sentences, at most "_s + lineLength
                                    + u" characters. Plain words only \u2014 no markdown, no stage directions, no "
                                      u"sound effects."_s)},
        {u"tokens"_s, arrayProperty(QJsonObject{{u"type"_s, u"string"_s}},
                                     u"The #xxxxxxxx tags of the brief items this line is speaking about, copied "
                                     u"exactly. Empty when the line is a lead-in or a total."_s)},
    });
    // A brief without chapters leaves "opening" as the one id on offer. The limit of 8 turns
    // stands only in the description, not as a schema rule, so decode has to apply it itself.
    const QJsonObject segment = closedObject(QJsonObject{
        {u"chapter"_s, enumProperty(QStringList{kOpeningID.toString()} + chapterIDs(brief.chapters),
                                     u"The id of the chapter, copied from the brief."_s)},
        {u"turns"_s, arrayProperty(turn, u"What is said, in order. At most "_s + QString::number(kMaxTurnsPerSegment)
                                              + u" per chapter."_s)},
    });
    // The key "segments", like "chapter", "turns", "speaker", "text" and "tokens" above, is looked
    // up by name in decode, so a rename has to be made in both places.
    const QJsonObject root = closedObject(QJsonObject{
        {u"segments"_s, arrayProperty(segment, u"One entry per chapter you were given, plus the opening. Do not add "
                                                u"segments."_s)},
    });
    return QJsonObject{{u"type"_s, u"json_schema"_s},
                       {u"json_schema"_s, QJsonObject{{u"name"_s, kFormatName.toString()},
                                                       {u"strict"_s, true},
                                                       {u"schema"_s, root}}}};
}

} // namespace quillmar::BriefScriptPrompt
