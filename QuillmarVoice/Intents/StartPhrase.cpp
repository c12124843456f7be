/*
 * Parses start phrases and scores how well a spoken name fits a candidate. Parsing lower-cases the
 * utterance, evens out commas and spaces, drops leading fillers, matches one verb at the front and
 * then walks the remaining words, cutting them into name and remainder. The word tables drive each
 * step, and their order matters because the first match wins. Scoring is independent of parsing
 * and works on any two names.
 */
#include "QuillmarVoice/Intents/StartPhrase.h"

#include <QSet>
#include <QStringList>

#include <array>
#include <string_view>

namespace quillmar::voice {

using namespace Qt::StringLiterals;

namespace {

// Searched in order: "hey quillmar" before "quillmar" and "hey".
constexpr std::array<std::u16string_view, 9> kFillers{u"hey quillmar", u"quillmar", u"hey",          u"please", u"can you",
                                                       u"could you",    u"would you", u"go ahead and", u"just"};
constexpr std::array<std::u16string_view, 2> kScheduleVerbs{u"schedule", u"put on the clock"};
// A longer verb must stand before its own beginning: with "wake" ahead of "wake up", "wake up
// atlas" would give the name "up atlas".
constexpr std::array<std::u16string_view, 8> kStartVerbs{u"kick off", u"kick-off", u"fire off", u"wake up",
                                                         u"launch",   u"start",    u"run",      u"wake"};
// The trailing space belongs to the entry; without it "a" would also cut the first letter off
// "atlas".
constexpr std::array<std::u16string_view, 4> kArticles{u"the ", u"a ", u"an ", u"my "};
constexpr std::array<std::u16string_view, 8> kConnectors{u"on", u"about", u"with", u"for",
                                                         u"to", u"and",   u"regarding", u"re"};
constexpr std::array<std::u16string_view, 12> kTimeWords{u"at",    u"in",      u"every",  u"tomorrow",
                                                         u"tonight", u"today", u"next",   u"this",
                                                         u"each",  u"daily",   u"weekly", u"hourly"};

QStringView view(std::u16string_view text)
{
    return QStringView(text.data(), qsizetype(text.size()));
}

template <std::size_t N>
bool listed(const std::array<std::u16string_view, N>& table, QStringView word)
{
    for (std::u16string_view entry : table) {
        if (view(entry) == word)
            return true;
    }
    return false;
}

const QSet<QString>& reservedNames()
{
    static const QSet<QString> names{u"status"_s, u"pause"_s,     u"resume"_s,    u"retry"_s,    u"stop"_s,
                                     u"summarize"_s, u"summarise"_s, u"why"_s,     u"over"_s,     u"again"_s,
                                     u"it"_s,     u"that"_s,      u"this"_s,      u"the"_s,      u"a"_s,
                                     u"an"_s,     u"listening"_s, u"recording"_s, u"timer"_s};
    return names;
}

// Without the characters `strip` holds at either end.
QStringView trimmedOf(QStringView text, QStringView strip)
{
    // Only the view shrinks, so the result points into the caller's string and must not outlive
    // it.
    while (!text.isEmpty() && strip.contains(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && strip.contains(text.back()))
        text.chop(1);
    return text;
}

// Starts with `prefix` followed by a space.
bool opensWith(QStringView text, QStringView prefix)
{
    // The space keeps "run" from matching "runner". A text equal to the prefix fails too, so a
    // verb with no name after it is no start phrase.
    return text.size() > prefix.size() && text.startsWith(prefix) && text.at(prefix.size()) == u' ';
}

// Drops leading fillers, one after the other, in table order each time; a view into `text`.
QStringView removeFillers(QStringView text)
{
    // Every further pass follows a removal that shortened the text, so the loop ends. "hey
    // quillmar please run tests" loses "hey quillmar", then "please", and stops at "run tests".
    for (;;) {
        text = trimmedOf(text, u" ,");
        bool removed = false;
        for (std::u16string_view filler : kFillers) {
            // The equality test covers an utterance that is nothing but fillers; it ends up empty
            // and then matches no verb.
            if (opensWith(text, view(filler)) || text == view(filler)) {
                text = text.sliced(qsizetype(filler.size()));
                removed = true;
                break;
            }
        }
        if (!removed)
            return text;
    }
}

// White space other than line breaks.
bool isBlank(QChar c)
{
    // Line breaks are excluded, so `fit` treats a name holding only a line break as not blank.
    return c.isSpace() && c != u'\n' && c != u'\r' && c != u'\v' && c != u'\f' && c != QChar(0x85) &&
           c != QChar(0x2028) && c != QChar(0x2029);
}

QString blanksTrimmed(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text.at(begin)))
        ++begin;
    while (end > begin && isBlank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

} // namespace

std::optional<StartPhrase> StartPhrase::parse(const QString& utterance)
{
    // Kept in a named variable because `text` is a view into it.
    const QString lowered = utterance.toLower();
    const QStringView text = trimmedOf(QStringView(lowered).trimmed(), u".,!?");
    if (text.isEmpty())
        return std::nullopt;
    // Commas inside the text go, runs of spaces become one; other white space stays.
    QStringList pieces;
    qsizetype pieceStart = 0;
    // Runs one step past the end so that the last piece is stored as well. "run tests,  now" gives
    // "run", "tests" and "now", since empty pieces between separators are skipped.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text.at(i) == u' ' || text.at(i) == u',') {
            if (i > pieceStart)
                pieces.append(text.mid(pieceStart, i - pieceStart).toString());
            pieceStart = i + 1;
        }
    }
    // Must live as long as `phrase`, which is a view into this string.
    const QString joined = pieces.join(u' ');
    const QStringView phrase = trimmedOf(removeFillers(joined), u" ,");

    Verb verb = Verb::start;
    std::optional<std::u16string_view> verbText;
    for (std::u16string_view entry : kScheduleVerbs) {
        if (opensWith(phrase, view(entry))) {
            verb = Verb::schedule;
            verbText = entry;
            break;
        }
    }
    if (!verbText) {
        for (std::u16string_view entry : kStartVerbs) {
            if (opensWith(phrase, view(entry))) {
                verbText = entry;
                break;
            }
        }
    }
    if (!verbText)
        return std::nullopt;

    QStringView rest = phrase.sliced(qsizetype(verbText->size())).trimmed();
    // At most one article goes, and only with a word after it: "run the" keeps "the" as its name,
    // which the reserved names then refuse.
    for (std::u16string_view article : kArticles) {
        if (rest.startsWith(view(article))) {
            rest = rest.sliced(qsizetype(article.size()));
            break;
        }
    }
    const QStringList words = rest.toString().split(u' ', Qt::SkipEmptyParts);
    if (words.isEmpty())
        return std::nullopt;

    // The first word always belongs to the name, even a connector, a time word or "now".
    QStringList nameWords{words.first()};
    QStringList remainderWords;
    for (qsizetype i = 1; i < words.size(); ++i) {
        const QString& word = words.at(i);
        // A connector ends the name and is itself dropped: "run tests for the login page now"
        // gives the name "tests" and, once the closing "now" is gone, the remainder "the login
        // page".
        if (listed(kConnectors, word)) {
            remainderWords = words.mid(i + 1);
            break;
        }
        // A time word also ends the name but stays in the remainder, as it is part of the time
        // expression: "put on the clock standup every morning" keeps "every morning".
        if (listed(kTimeWords, word)) {
            remainderWords = words.mid(i);
            break;
        }
        // Only a closing "now" counts; elsewhere it is part of the name. It overrides either verb,
        // so "schedule standup now" becomes runNow.
        if (word == u"now" && i == words.size() - 1) {
            verb = Verb::runNow;
            break;
        }
        nameWords.append(word);
    }
    // Reached when a connector or time word ended the name before "now" was seen. The word is
    // removed for every verb, but only a plain start turns into runNow.
    if (!remainderWords.isEmpty() && remainderWords.last() == u"now") {
        remainderWords.removeLast();
        if (verb == Verb::start)
            verb = Verb::runNow;
    }
    // Checked after the article is gone, so "start the timer" is refused, while "start timer
    // tests" passes because its name has two words.
    if (nameWords.size() == 1 && reservedNames().contains(nameWords.first()))
        return std::nullopt;
    const QString remainder = remainderWords.join(u' ');
    // With no time expression there is nothing to schedule by: "schedule standup" is returned as a
    // start of "standup".
    if (verb == Verb::schedule && remainder.isEmpty())
        verb = Verb::start;
    return StartPhrase{verb, nameWords.join(u' '), remainder, utterance};
}

int StartPhrase::fit(const QString& spoken, const QString& candidate)
{
    const QString said = blanksTrimmed(spoken.toLower());
    const QString name = blanksTrimmed(candidate.toLower());
    // Needed before the prefix test, because every string starts with the empty one and a blank
    // name would score 2.
    if (said.isEmpty() || name.isEmpty())
        return 0;
    if (said == name)
        return 3;
    // Tests run from best to weakest. "night" against "nightly build" scores 2 here, without a
    // whole word in common.
    if (said.startsWith(name) || name.startsWith(said))
        return 2;
    // Word order does not count: "build nightly" against "nightly build" scores 1, while "nightly
    // test" scores 0 because "test" is missing.
    const QStringList nameWords = name.split(u' ', Qt::SkipEmptyParts);
    for (const QString& word : said.split(u' ', Qt::SkipEmptyParts)) {
        if (!nameWords.contains(word))
            return 0;
    }
    return 1;
}

} // namespace quillmar::voice
