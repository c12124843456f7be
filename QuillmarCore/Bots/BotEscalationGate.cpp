/*
 * Runs its tests in a fixed order and returns at the first hit: title, action intent, then action
 * verbs, longer phrases and word beginnings. Switching the vocabulary tests off ends the run after
 * the first two. The message is folded once, and what it is compared with must be in the same
 * folded form, which is why the word lists are in lower case.
 */
#include "QuillmarCore/Bots/BotEscalationGate.h"

#include "QuillmarCore/Bots/WordSplitter.h"
#include "models/Coding/Text.h"
#include "models/Listening/QuillmarActionIntent.h"

#include <QSet>

#include <algorithm>

namespace quillmar::bots::BotEscalationGate {

namespace {

// Lengths are in characters. Shorter words lend no stem, since a stem such as "go" would also hit
// "good".
constexpr qsizetype kShortestVocabularyWord = 3;
// "deployment" is cut to "deplo", which "deploying" also begins with; a word of five characters or
// fewer is its own stem.
constexpr qsizetype kStemLength = 5;

QSet<QString> letterWords(const QString& text)
{
    const QStringList runs = letterRuns(text);
    return {runs.cbegin(), runs.cend()};
}

// The lower-case verbs that ask a bot to act.
const QSet<QString>& actionVerbs()
{
    static const QSet<QString> words = {
        QStringLiteral("check"),   QStringLiteral("test"),     QStringLiteral("measure"), QStringLiteral("scan"),
        QStringLiteral("diagnose"), QStringLiteral("inspect"), QStringLiteral("audit"),   QStringLiteral("report"),
        QStringLiteral("status"),  QStringLiteral("run"),      QStringLiteral("rerun"),   QStringLiteral("start"),
        QStringLiteral("launch"),  QStringLiteral("show"),     QStringLiteral("look"),    QStringLiteral("find"),
        QStringLiteral("recommend"), QStringLiteral("pull"),   QStringLiteral("install"), QStringLiteral("remove"),
        QStringLiteral("upgrade"), QStringLiteral("backup"),
    };
    return words;
}

// The lower-case words the title, summary and phrases never lend to the vocabulary.
const QSet<QString>& stopWords()
{
    // "check" is also an action verb. In a message it counts as that verb, but in a title it lends
    // no stem, so "checkout" is not hit through it.
    static const QSet<QString> words = {
        QStringLiteral("the"),  QStringLiteral("and"), QStringLiteral("for"),  QStringLiteral("this"),
        QStringLiteral("that"), QStringLiteral("with"), QStringLiteral("your"), QStringLiteral("from"),
        QStringLiteral("into"), QStringLiteral("of"),  QStringLiteral("on"),   QStringLiteral("in"),
        QStringLiteral("to"),   QStringLiteral("my"),  QStringLiteral("me"),   QStringLiteral("it"),
        QStringLiteral("its"),  QStringLiteral("is"),  QStringLiteral("now"),  QStringLiteral("a"),
        QStringLiteral("an"),   QStringLiteral("bot"), QStringLiteral("check"), QStringLiteral("assistant"),
    };
    return words;
}

} // namespace

bool escalates(const QString& message, const QString& title, const QString& summary, const QStringList& phrases,
               VocabularyTests vocabulary)
{
    const QString folded = text::foldedForComparison(message);
    // The blank test is needed because every string contains the empty one, so an empty title
    // would escalate every message.
    if (!text::isBlank(title) && folded.contains(text::foldedForComparison(title)))
        return true;
    if (QuillmarActionIntent::mightBeAction(message))
        return true;
    if (vocabulary == VocabularyTests::off)
        return false;

    const QSet<QString> words = letterWords(folded);
    if (words.intersects(actionVerbs()))
        return true;

    QStringList singleWords;
    for (const QString& phrase : phrases) {
        // A phrase without a space is not searched for as it stands; it joins the title and
        // summary below and matches by its stem.
        if (!phrase.contains(u' ')) {
            singleWords.append(phrase);
        } else if (!text::isBlank(phrase) && folded.contains(text::foldedForComparison(phrase))) {
            return true;
        }
    }

    // The spaces keep the last word of one part from running into the first word of the next.
    const QString vocabularyText = text::foldedForComparison(title + u' ' + summary + u' ' + singleWords.join(u' '));
    QSet<QString> stems;
    for (const QString& word : letterWords(vocabularyText)) {
        if (text::characterCount(word) >= kShortestVocabularyWord && !stopWords().contains(word))
            stems.insert(text::prefixCharacters(word, kStemLength));
    }
    // The message word must begin with the stem, not the other way round: for "deplo", "deployed"
    // hits and "dep" does not. Without stems the answer is false.
    return std::any_of(words.cbegin(), words.cend(), [&](const QString& word) {
        return std::any_of(stems.cbegin(), stems.cend(), [&](const QString& stem) { return word.startsWith(stem); });
    });
}

} // namespace quillmar::bots::BotEscalationGate
