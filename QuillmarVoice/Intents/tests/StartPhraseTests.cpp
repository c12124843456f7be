/*
 * Exercises StartPhrase, which splits a sentence such as "start scout now" into a verb, a name and
 * a remainder, or gives nothing when the sentence does not start work. One table drives parse()
 * through both outcomes, and a long input checks that size alone does not change the answer. The
 * remaining tests cover the raw values of the verbs and the score that fit() gives a spoken name
 * against a candidate.
 */
#include "QuillmarVoice/Intents/StartPhrase.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::voice;
using namespace Qt::StringLiterals;

namespace quillmar::voice {
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// StartPhrase. In the unnamed namespace below it would be missed, and failures would print raw
// bytes.
void PrintTo(const StartPhrase& phrase, std::ostream* os)
{
    *os << rawValue(phrase.verb).toStdString() << " name=\"" << phrase.name.toStdString() << "\" remainder=\""
        << phrase.remainder.toStdString() << '"';
}
} // namespace quillmar::voice

namespace {

using Verb = StartPhrase::Verb;

// An empty expected means that the utterance must be refused. An empty remainder inside it means
// the phrase is accepted with nothing after the name.
struct ParseCase {
    QString utterance;
    std::optional<std::tuple<Verb, QString, QString>> expected;
};

TEST(StartPhraseTest, ParsesTheVerbNameAndRemainder)
{
    // The verb found is not always the verb said. "schedule scout" has no time after the name and
    // becomes start, a closing "now" makes it runNow, and "schedule standup at 9 now" stays
    // schedule with "now" dropped. Connectors such as "on", "for" and "about" leave the remainder,
    // while "in the repo" and "at 9" keep theirs. A refused word blocks only a name made of it
    // alone: "the timer" is refused, "the timer app" is not.
    const QList<ParseCase> cases{
        {u"Hey Quillmar, please can you kick off research on pricing."_s, {{Verb::start, u"research"_s, u"pricing"_s}}},
        {u"run tests for the login page now"_s, {{Verb::runNow, u"tests"_s, u"the login page"_s}}},
        {u"start scout now"_s, {{Verb::runNow, u"scout"_s, {}}}},
        {u"schedule scout now"_s, {{Verb::runNow, u"scout"_s, {}}}},
        {u"schedule standup at 9 now"_s, {{Verb::schedule, u"standup"_s, u"at 9"_s}}},
        {u"schedule scout"_s, {{Verb::start, u"scout"_s, {}}}},
        {u"put on the clock daily standup every morning"_s, {{Verb::schedule, u"daily standup"_s, u"every morning"_s}}},
        {u"start scout in the repo"_s, {{Verb::start, u"scout"_s, u"in the repo"_s}}},
        {u"start the timer app"_s, {{Verb::start, u"timer app"_s, {}}}},
        {u"wake up scout"_s, {{Verb::start, u"scout"_s, {}}}},
        {u"wake up"_s, {{Verb::start, u"up"_s, {}}}},
        {u"kick-off nightly"_s, {{Verb::start, u"nightly"_s, {}}}},
        {u"start scout, about the release"_s, {{Verb::start, u"scout"_s, u"the release"_s}}},
        // The first word is the name's even when it is a connector, a time word or "now".
        {u"launch now"_s, {{Verb::start, u"now"_s, {}}}},
        {u"start daily report for finance now"_s, {{Verb::runNow, u"daily report"_s, u"finance"_s}}},
        // Fillers may follow one another; a tab does not split words.
        {u"just please QUILLMAR  launch  the deploy"_s, {{Verb::start, u"deploy"_s, {}}}},
        {u"launch the\tdeploy"_s, {{Verb::start, u"the\tdeploy"_s, {}}}},
        {u"could you go ahead and fire off my  nightly   build tonight"_s,
         {{Verb::start, u"nightly build"_s, u"tonight"_s}}},
        // A filler must be a whole word; "heyday" is no filler and no verb.
        {u"heyday start scout"_s, std::nullopt},
        // Refused one-word names, also after the article.
        {u"start the timer"_s, std::nullopt},
        {u"start over"_s, std::nullopt},
        {u"start it"_s, std::nullopt},
        {u"start listening"_s, std::nullopt},
        {u"start status"_s, std::nullopt},
        {u"run stop"_s, std::nullopt},
        {u"start the"_s, std::nullopt},
        // Nothing after the verb, nothing at all, or only fillers and the wake name.
        {u"start"_s, std::nullopt},
        {u"start!"_s, std::nullopt},
        {u"launch"_s, std::nullopt},
        {QString(), std::nullopt},
        {u" ?!., "_s, std::nullopt},
        {u"hey quillmar"_s, std::nullopt},
        {u"please just"_s, std::nullopt},
        {u"Quillmar, status"_s, std::nullopt},
        {u"pause scout"_s, std::nullopt},
    };
    for (const ParseCase& c : cases) {
        // Puts the utterance into each failure message, since the cases share the same lines of
        // code.
        SCOPED_TRACE(c.utterance.toStdString());
        const std::optional<StartPhrase> phrase = StartPhrase::parse(c.utterance);
        if (!c.expected) {
            EXPECT_EQ(phrase, std::nullopt);
            // Skips the unpacking below, which must not touch an empty optional.
            continue;
        }
        const auto& [verb, name, remainder] = *c.expected;
        // The fourth field is the utterance exactly as given, with its capitals, spaces and
        // punctuation. The extra parentheses keep the macro from splitting its arguments at the
        // commas inside the braces.
        EXPECT_EQ(phrase, (StartPhrase{verb, name, remainder, c.utterance}));
    }
}

TEST(StartPhraseTest, ALongUtteranceIsAnswered)
{
    const QString words = u"start nightly"_s + QString(u" build"_s).repeated(20000);
    const std::optional<StartPhrase> phrase = StartPhrase::parse(words);
    ASSERT_TRUE(phrase.has_value());
    // The 6 characters missing are "start ". The input has 13 + 20000 * 6 = 120013 characters, so
    // the name keeps 120007.
    EXPECT_EQ(phrase->name.size(), words.size() - 6);
    // Nothing but fillers, however many, leaves no verb and so no phrase.
    EXPECT_EQ(StartPhrase::parse(u"please "_s.repeated(20000)), std::nullopt);
}

TEST(StartPhraseTest, VerbsReadOnlyTheirOwnRawValues)
{
    for (const Verb verb : {Verb::start, Verb::runNow, Verb::schedule})
        EXPECT_EQ(enumFromRawValue<Verb>(rawValue(verb)), verb);
    // The round trip above would pass with any distinct spelling; this fixes the actual one.
    EXPECT_EQ(rawValue(Verb::runNow), u"runNow"_s);
    for (const QString& text : {u"Start"_s, u"run_now"_s, u"runnow"_s, QString()})
        EXPECT_EQ(enumFromRawValue<Verb>(text), std::nullopt) << text.toStdString();
}

TEST(StartPhraseTest, ScoresASpokenNameAgainstACandidate)
{
    // 3 is the same name apart from case and outer spaces or tabs, and 2 means that one begins the
    // other, in either direction. 1 is weaker: the spoken words occur in the candidate in another
    // order or place. That last rule runs one way, so "build" against "nightly build" scores 1 and
    // the reverse 0. Empty or blank names score 0, although an empty text begins every other.
    const QList<std::tuple<QString, QString, int>> cases{
        {u"Nightly Build"_s, u"nightly build"_s, 3},
        {u"  nightly build\t"_s, u"NIGHTLY BUILD"_s, 3},
        {u"nightly"_s, u"nightly build"_s, 2},
        {u"nightly build"_s, u"nightly"_s, 2},
        {u"night"_s, u"nightly build"_s, 2},
        {u"build nightly"_s, u"nightly build"_s, 1},
        {u"build"_s, u"nightly build"_s, 1},
        {u"nightly build"_s, u"build"_s, 0},
        {u"nightly deploy"_s, u"nightly build"_s, 0},
        {QString(), u"nightly build"_s, 0},
        {u"nightly"_s, u"   "_s, 0},
        // Line breaks are not trimmed: the names differ by them.
        {u"nightly\n"_s, u"nightly build"_s, 0},
    };
    for (const auto& [spoken, candidate, score] : cases)
        EXPECT_EQ(StartPhrase::fit(spoken, candidate), score) << spoken.toStdString() << " / " << candidate.toStdString();
}

} // namespace
