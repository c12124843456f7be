/*
 * Feeds spoken sentences to QuickCommandParser and compares the whole reading, wake name included,
 * with a value built by hand. Small builders make the expected reading in one of four shapes,
 * parse() makes the actual one, and describe() turns that into text when the two differ. The tests
 * go over the phrase table, the search for the wake name, the free text left when no phrase fits,
 * and one very long utterance. The last test ties the raw values of QuickCommandKind to the worker
 * commands made from them.
 */
#include "QuillmarVoice/Intents/QuickCommandParser.h"

#include "protocol/Messages/WorkerCommand.h"

#include "CodingMatchers.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QSet>

using namespace quillmar;
using namespace quillmar::tests;
using namespace quillmar::voice;
using namespace Qt::StringLiterals;

namespace {

using Verdict = ApprovalDecision::Verdict;

// Leaving out the wake name puts nullopt into the expected reading, which stands for no name
// heard.
ParsedUtterance command(QuickCommandKind kind, std::optional<QString> wake = std::nullopt)
{
    return {ParsedUtterance::Command{kind, std::move(wake)}};
}
ParsedUtterance approval(Verdict verdict, std::optional<QString> wake = std::nullopt)
{
    return {ParsedUtterance::Approval{verdict, std::move(wake)}};
}
ParsedUtterance keepLocal(std::optional<QString> wake = std::nullopt)
{
    return {ParsedUtterance::KeepLocal{std::move(wake)}};
}
ParsedUtterance freeform(QString text, std::optional<QString> wake = std::nullopt)
{
    return {ParsedUtterance::Freeform{std::move(text), std::move(wake)}};
}

// A new parser for each call keeps one utterance from affecting the next.
ParsedUtterance parse(const QString& utterance)
{
    return QuickCommandParser().parse(utterance);
}

// The parser's reading as a line a failing expectation can show.
std::string describe(const ParsedUtterance& parsed)
{
    // The lambda is compiled once per alternative of the variant, so every one needs a wakeName.
    // The last branch takes whatever the first three do not name and reads its text, so an added
    // alternative without a text member stops the build here.
    return std::visit(
        [](const auto& reading) {
            using Reading = std::decay_t<decltype(reading)>;
            QString text;
            if constexpr (std::is_same_v<Reading, ParsedUtterance::Command>)
                text = u"command "_s + rawValue(reading.kind);
            else if constexpr (std::is_same_v<Reading, ParsedUtterance::Approval>)
                text = u"approval "_s + rawValue(reading.verdict);
            else if constexpr (std::is_same_v<Reading, ParsedUtterance::KeepLocal>)
                text = u"keepLocal"_s;
            else
                text = u"freeform '"_s + reading.text + u"'"_s;
            // A dash in the output means that no wake name was found.
            return QString(text + u" wake " + reading.wakeName.value_or(u"-"_s)).toStdString();
        },
        parsed.value);
}

} // namespace

TEST(QuickCommandParser, EveryPhraseOfTheTableGivesItsVerbAloneAndWithAWakeName)
{
    const auto& phrases = QuickCommandParser::phrases();
    // Changing the table means changing this number too, so a lost or added phrase does not go
    // unnoticed.
    EXPECT_EQ(phrases.size(), 60);
    // These pin the exact kind or verdict, which the loop below does not compare. Near neighbours
    // differ: "go ahead" approves, while "go on" resumes. The three apostrophe characters used in
    // "don't" must lead to the same reading.
    const std::pair<QString, ParsedUtterance> samples[] = {
        {u"How's it going?"_s, command(QuickCommandKind::status)},
        {u"Where's it at"_s, command(QuickCommandKind::status)},
        {u"hang on"_s, command(QuickCommandKind::pause)},
        {u"carry on"_s, command(QuickCommandKind::resume)},
        {u"run it again"_s, command(QuickCommandKind::retry)},
        {u"abort"_s, command(QuickCommandKind::stop)},
        {u"sum-up"_s, command(QuickCommandKind::summarize)},
        {u"Why did you do that?"_s, command(QuickCommandKind::why)},
        {u"LGTM"_s, approval(Verdict::approve)},
        {u"yes please"_s, approval(Verdict::approve)},
        {u"go ahead"_s, approval(Verdict::approve)},
        {u"go on"_s, command(QuickCommandKind::resume)},
        {u"no"_s, approval(Verdict::reject)},
        {u"Don\u2019t store that anywhere"_s, keepLocal()},
        {u"don't store that anywhere"_s, keepLocal()},
        {u"don\u02BCt send that anywhere"_s, keepLocal()},
        {u"Keep that off other machines."_s, keepLocal()},
    };
    for (const auto& [utterance, expected] : samples)
        EXPECT_EQ(parse(utterance), expected) << utterance.toStdString() << " gave " << describe(parse(utterance));

    // A phrase P is spoken as "P", "rover, P", "rover P" and "P rover", so the name is looked for
    // in each place it may stand.
    for (auto it = phrases.cbegin(); it != phrases.cend(); ++it) {
        const ParsedUtterance alone = parse(it.key());
        const ParsedUtterance named = parse(u"rover, "_s + it.key());
        const ParsedUtterance first = parse(u"rover "_s + it.key());
        const ParsedUtterance last = parse(it.key() + u" rover"_s);
        EXPECT_EQ(std::visit([](const auto& r) { return r.wakeName; }, alone.value), std::nullopt) << it.key().toStdString();
        EXPECT_EQ(std::visit([](const auto& r) { return r.wakeName; }, named.value), u"rover"_s) << it.key().toStdString();
        EXPECT_EQ(std::visit([](const auto& r) { return r.wakeName; }, first.value), u"rover"_s) << it.key().toStdString();
        EXPECT_EQ(std::visit([](const auto& r) { return r.wakeName; }, last.value), u"rover"_s) << it.key().toStdString();
        // index() tells only which alternative the variant holds, so this says that adding a name
        // does not turn, say, a command into an approval.
        EXPECT_EQ(named.value.index(), alone.value.index()) << it.key().toStdString();
        EXPECT_EQ(first.value.index(), alone.value.index()) << it.key().toStdString();
        EXPECT_EQ(last.value.index(), alone.value.index()) << it.key().toStdString();
        // Needed beside the index checks, which would also pass if all four readings were free
        // text.
        EXPECT_TRUE(std::get_if<ParsedUtterance::Freeform>(&alone.value) == nullptr) << it.key().toStdString();
    }
}

TEST(QuickCommandParser, FindsTheWakeNameByCommaThenFirstThenLastWord)
{
    // The spoken name is given lower-cased, as the parser normalises it.
    const std::optional<QString> zedaz = u"zedaz"_s;
    // Before the comma, "hey" is dropped in "hey zedaz" but is itself the name in "hey, pause". A
    // command word can be taken as a name too: "stop stop" is the name "stop" plus the command,
    // and "Stop, please" leaves an empty text once "please" is dropped. In "zedaz 2, status" two
    // words stand before the comma, so no name is found and the whole sentence stays free text.
    const std::pair<QString, ParsedUtterance> cases[] = {
        {u"Zedaz, pause."_s, command(QuickCommandKind::pause, zedaz)},
        {u"pause zedaz"_s, command(QuickCommandKind::pause, zedaz)},
        {u"Zedaz pause"_s, command(QuickCommandKind::pause, zedaz)},
        {u"zedaz hold on"_s, command(QuickCommandKind::pause, zedaz)},
        {u"hold on zedaz"_s, command(QuickCommandKind::pause, zedaz)},
        {u"Zedaz, could you refactor the parser?"_s, freeform(u"could you refactor the parser"_s, zedaz)},
        {u"Zedaz, stop, now"_s, freeform(u"stop now"_s, zedaz)},
        {u"hey zedaz, pause"_s, command(QuickCommandKind::pause, zedaz)},
        {u"hey, pause"_s, command(QuickCommandKind::pause, u"hey"_s)},
        {u"stop stop"_s, command(QuickCommandKind::stop, u"stop"_s)},
        {u"Stop, please"_s, freeform(QString(), u"stop"_s)},
        {u"Yes, approve it"_s, freeform(u"approve it"_s, u"yes"_s)},
        {u"Zedaz,"_s, freeform(QString(), zedaz)},
        {u"Zedaz, keep that here"_s, keepLocal(zedaz)},
        {u"approve zedaz"_s, approval(Verdict::approve, zedaz)},
        {u"R\u00D6VER, status"_s, command(QuickCommandKind::status, u"r\u00F6ver"_s)},
        {u"zedaz 2, status"_s, freeform(u"zedaz 2 status"_s)},
    };
    for (const auto& [utterance, expected] : cases)
        EXPECT_EQ(parse(utterance), expected) << utterance.toStdString() << " gave " << describe(parse(utterance));
}

TEST(QuickCommandParser, WhatTheTableLacksComesBackAsNormalisedFreeText)
{
    const std::pair<QString, ParsedUtterance> cases[] = {
        {QString(), freeform(QString())},
        {u"ok"_s, freeform(QString())},
        {u"um uh"_s, freeform(QString())},
        {u"?!\u2026 \u2014 ;;"_s, freeform(QString())},
        {u"\u2019"_s, freeform(QString())},
        {u"TL;DR"_s, freeform(u"tl dr"_s)},
        {u"status of the build"_s, freeform(u"status of the build"_s)},
        {u"Please um run the TESTS!"_s, freeform(u"run the tests"_s)},
        {u"Caf\u00E9 \u21165 \u2014 x\u00B2"_s, freeform(u"caf\u00E9 5 x\u00B2"_s)},
    };
    for (const auto& [utterance, expected] : cases)
        EXPECT_EQ(parse(utterance), expected) << utterance.toStdString() << " gave " << describe(parse(utterance));
}

TEST(QuickCommandParser, ALongUtteranceIsReadWhole)
{
    QString utterance = u"zedaz, "_s;
    qsizetype words = 0;
    // The start has 7 characters and each round adds 9, so the loop ends after 11111 words at
    // 100006 characters.
    for (; utterance.size() < 100000; ++words)
        utterance += u"refactor "_s;
    const ParsedUtterance parsed = parse(utterance);
    const auto* text = std::get_if<ParsedUtterance::Freeform>(&parsed.value);
    // An assertion rather than an expectation, because the lines after it dereference the pointer.
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->wakeName, u"zedaz"_s);
    // Counting the words shows that none was cut off, whatever happens to the trailing space.
    EXPECT_EQ(text->text.count(u"refactor"_s), words);
}

TEST(QuickCommandKind, RawValuesAreExactAndMapOntoTheWorkerCommands)
{
    EXPECT_EQ(allCases<QuickCommandKind>().size(), 7);
    EXPECT_EQ(quickCommandKind(u"summarize"), QuickCommandKind::summarize);
    // Raw values are case-sensitive. An unknown one gives nullopt here, while the JSON decoding
    // below reports it as corrupted data.
    EXPECT_EQ(quickCommandKind(u"Status"), std::nullopt);
    EXPECT_EQ(encodeJson(QuickCommandKind::why), QByteArray(R"("why")"));
    EXPECT_THAT([] { (void)decodeJson<QuickCommandKind>(QByteArrayView(R"("Why")")); },
                ThrowsDecodingError(DecodingErrorKind::dataCorrupted));

    const WorkerID worker(*parseUuid(u"6BA7B810-9DAD-11D1-80B4-00C04FD430C8"));
    // Compares spellings across two separate enums, so renaming a value in just one of them fails
    // here.
    for (const QuickCommandKind kind : allCases<QuickCommandKind>()) {
        const WorkerCommand command = workerCommand(kind, worker);
        EXPECT_EQ(rawValue(command.kind), rawValue(kind));
        EXPECT_EQ(command.workerID, worker);
    }
}
