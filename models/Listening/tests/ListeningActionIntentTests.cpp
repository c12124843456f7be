/*
 * Pins how a model is asked for an action and how its answer is read back. The prompt and the
 * response format are compared with golden files, which can be rewritten through an environment
 * variable. Decoding is checked with tables of raw answers against expected results, then helper
 * by helper for minutes, notes, topics and job names. The last tests cover the keyword check that
 * decides from a sentence alone whether it may ask for an action.
 */
#include "models/Listening/QuillmarActionIntent.h"

#include "models/Listening/tests/ListeningFixtures.h"

#include "QtPrinters.h"
#include "RecordChecks.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

using namespace quillmar;
using quillmar::fixtures::kUS;
using quillmar::tests::checkFieldChanges;
using quillmar::tests::q;
namespace intent = quillmar::QuillmarActionIntent;

namespace {

using Action = intent::Action;

// Builds an expected result. Leaving the note out means no note, which is not equal to passing an
// empty QString, a note that is present but blank.
intent::Parsed parsed(Action::Value action, std::optional<QString> note = std::nullopt)
{
    return intent::Parsed{Action{std::move(action)}, std::move(note)};
}

// The assertions in here return from this helper only; the calling test goes on with its next
// check.
void expectMatchesTextGolden(const QByteArray& actual, const QString& name)
{
    const QString path = QStringLiteral(QUILLMAR_LISTENING_TEST_DATA "/") + name;
    QFile file(path);
    // Update mode overwrites the golden and returns without comparing, so such a run accepts
    // whatever was produced; the changed files have to be read by hand.
    if (qEnvironmentVariableIntValue("QUILLMAR_UPDATE_GOLDENS") == 1) {
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
        file.write(actual);
        return;
    }
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString() << " (QUILLMAR_UPDATE_GOLDENS=1 writes it)";
    // Both sides are turned into text so that a mismatch prints readable strings instead of raw
    // bytes.
    EXPECT_EQ(QString::fromUtf8(actual), QString::fromUtf8(file.readAll())) << name.toStdString();
}

} // namespace

TEST(ActionIntentPrompt, SystemTextInTheGivenZone)
{
    // 23:30 UTC on New Year's Eve is already the next year in Berlin.
    const Date now = Date::fromDateTime(QDateTime(QDate(2026, 12, 31), QTime(23, 30), QTimeZone::utc()));
    expectMatchesTextGolden(intent::system({}, now, QTimeZone(QByteArrayLiteral("Europe/Berlin")), kUS).toUtf8(),
                        QStringLiteral("action-intent-system-berlin-no-jobs.txt"));
    // The same moment is still 15:30 on 31 December in Los Angeles, so the two goldens differ in
    // year as well as in zone. The names bring capitals, punctuation and non-ASCII letters into
    // the prompt.
    const QStringList jobs{q("Nightly Backup"), q("deploy-staging!"), q("Ünïcode report (v2)")};
    expectMatchesTextGolden(intent::system(jobs, now, QTimeZone(QByteArrayLiteral("America/Los_Angeles")), kUS).toUtf8(),
                        QStringLiteral("action-intent-system-los-angeles-three-jobs.txt"));
}

TEST(ActionIntentPrompt, ResponseFormatIsFixed)
{
    const QJsonObject format = intent::responseFormat();
    // A second call has to give an equal object: nothing in the format may vary between calls.
    EXPECT_EQ(format, intent::responseFormat());
    expectMatchesTextGolden(QJsonDocument(format).toJson(QJsonDocument::Indented),
                        QStringLiteral("action-intent-response-format.json"));
    const QJsonObject schema = format.value(u"json_schema").toObject().value(u"schema").toObject();
    // Compares counts, not names: a property added to the schema without an entry under "required"
    // makes the two sizes differ.
    EXPECT_EQ(schema.value(u"required").toArray().size(), schema.value(u"properties").toObject().size());
}

TEST(ActionIntentDecode, Answers)
{
    // One name is contained in the other, so a loose match would show up: "backup all" must match
    // neither.
    const QStringList installed{q("nightly backup"), q("backup")};
    const QString longName(10'000, u'x');
    // Text without a complete JSON object, or with an intent that is not one of the exact
    // lower-case names, is unrecognized. A known intent with an unusable payload becomes None
    // instead and keeps its note, as with "Which job?". A matched job comes back in its installed
    // spelling, so "Nightly-Backup!" gives "nightly backup". Notes and topics have their
    // whitespace collapsed, while task details keep inner line breaks. A "when" that is not a
    // string is dropped without losing the task, and a string is passed on unread, cron syntax
    // included.
    const std::pair<const char*, intent::Parsed> table[] = {
        {"not json at all", intent::Parsed::unrecognized()},
        {"[1, 2, 3]", intent::Parsed::unrecognized()},
        {"{\"intent\": \"none\"", intent::Parsed::unrecognized()},
        {"{\"intent\": \"Run_Job\", \"job_name\": \"backup\", \"note\": \"Running it\"}", intent::Parsed::unrecognized()},
        {"{\"intent\": 1, \"note\": \"x\"}", intent::Parsed::unrecognized()},
        {"{\"intent\": \"dance\"}", intent::Parsed::unrecognized()},
        {"{\"intent\": \"none\", \"note\": \"  just a\\n question \"}", parsed(Action::None{}, q("just a question"))},
        {"{\"intent\": \"none\", \"note\": \" \\n \"}", parsed(Action::None{}, QString())},
        {"{\"intent\": \"none\", \"note\": {\"text\": \"x\"}}", parsed(Action::None{})},
        {"Sure:\n```json\n{\"intent\": \"run_job\", \"job_name\": \"Nightly-Backup!\"}\n```",
         parsed(Action::RunJob{q("nightly backup")})},
        {"{\"intent\": \"run_job\", \"job_name\": \"BACKUP\"}", parsed(Action::RunJob{q("backup")})},
        {"{\"intent\": \"run_job\", \"note\": \"Which job?\"}", parsed(Action::None{}, q("Which job?"))},
        {"{\"intent\": \"run_job\", \"job_name\": \"backup all\", \"note\": \"n\"}", parsed(Action::None{}, q("n"))},
        {"{\"intent\": \"run_job\", \"job_name\": \"!!!\"}", parsed(Action::None{})},
        {"{\"intent\": \"run_job\", \"job_name\": [\"backup\"]}", parsed(Action::None{})},
        {"{\"intent\": \"schedule_task\", \"task_name\": \"  \", \"when\": \"tomorrow\"}", parsed(Action::None{})},
        {"{\"intent\": \"schedule_task\", \"task_name\": \" Water plants \", \"when\": null}",
         parsed(Action::ScheduleTask{q("Water plants"), std::nullopt, std::nullopt})},
        {"{\"intent\": \"schedule_task\", \"task_name\": \"Report\", \"task_details\": \"Write the\\nreport \", "
         "\"when\": 8}",
         parsed(Action::ScheduleTask{q("Report"), q("Write the\nreport"), std::nullopt})},
        {"{\"intent\": \"schedule_task\", \"task_name\": \"Report\", \"when\": {\"at\": \"8\"}}",
         parsed(Action::ScheduleTask{q("Report"), std::nullopt, std::nullopt})},
        {"{\"intent\": \"schedule_task\", \"task_name\": \"Report\", \"when\": \"0 8 * * 1-5\"}",
         parsed(Action::ScheduleTask{q("Report"), std::nullopt, q("0 8 * * 1-5")})},
        {"{\"intent\": \"deep_dive\", \"topic\": \"Kubernetes\", \"minutes\": \"+25\"}",
         parsed(Action::DeepDive{q("Kubernetes"), 25})},
        {"{\"intent\": \"deep_dive\", \"topic\": \"a\\n\\tb\\u202e c\\u0007d\"}", parsed(Action::DeepDive{q("a b cd"), std::nullopt})},
        {"{\"intent\": \"deep_dive\", \"topic\": {\"name\": \"x\"}, \"minutes\": 5}", parsed(Action::None{})},
    };
    for (const auto& [answer, expected] : table)
        EXPECT_EQ(intent::decode(q(answer), installed), expected) << answer;

    const QString longJob = QStringLiteral("{\"intent\": \"run_job\", \"job_name\": \"%1\"}").arg(longName);
    // The name is not shortened before matching: if it were cut to 200 characters, this installed
    // name would match.
    EXPECT_EQ(intent::decode(longJob, QStringList{longName.left(200)}), parsed(Action::None{}));
    // At full length the 10,000 characters match and come back whole.
    EXPECT_EQ(intent::decode(longJob, QStringList{longName}), parsed(Action::RunJob{longName}));
    // Sharing the word "backup" is not enough, since the complete name has to match; the note
    // survives the fallback to None.
    EXPECT_EQ(intent::decode(q("{\"intent\": \"run_job\", \"job_name\": \"Nightly-Backup!\", \"note\": \"k\"}"),
                             QStringList{q("backup")}),
              parsed(Action::None{}, q("k")));
    // With nothing installed, no job name can be accepted.
    EXPECT_EQ(intent::decode(q("{\"intent\": \"run_job\", \"job_name\": \"backup\"}"), QStringList{}), parsed(Action::None{}));
}

TEST(ActionIntentDecode, Minutes)
{
    // Amounts below 1 give none, and the rest lose their fraction and are held between 3 and 40:
    // 2.9 gives 3, 15.99 gives 15, 90 gives 40. Strings must be whole numbers in ASCII digits with
    // an optional sign; spaces and tabs around them are accepted, a line break is not. The largest
    // signed 64-bit value still reads and becomes 40, while one more overflows and gives none.
    // Other JSON types are not converted.
    const std::pair<QJsonValue, std::optional<qint64>> table[] = {
        {QJsonValue(0), std::nullopt},
        {QJsonValue(-5), std::nullopt},
        {QJsonValue(0.9), std::nullopt},
        {QJsonValue(1), 3},
        {QJsonValue(2.9), 3},
        {QJsonValue(15), 15},
        {QJsonValue(15.99), 15},
        {QJsonValue(90), 40},
        {QJsonValue(1e308), 40},
        {QJsonValue(-1e308), std::nullopt},
        {QJsonValue(q("abc")), std::nullopt},
        {QJsonValue(q("+25")), 25},
        {QJsonValue(q(" \t7 ")), 7},
        {QJsonValue(q("7\n")), std::nullopt},
        {QJsonValue(q("2.5")), std::nullopt},
        {QJsonValue(q("+")), std::nullopt},
        {QJsonValue(q("-0")), std::nullopt},
        {QJsonValue(q("9223372036854775807")), 40},
        {QJsonValue(q("9223372036854775808")), std::nullopt},
        {QJsonValue(q("NaN")), std::nullopt},
        {QJsonValue(q("٣")), std::nullopt},
        {QJsonValue(true), std::nullopt},
        {QJsonValue(QJsonValue::Null), std::nullopt},
        {QJsonValue(QJsonValue::Undefined), std::nullopt},
        {QJsonValue(QJsonArray{10}), std::nullopt},
    };
    // The value is wrapped in an array because a JSON document holds only an array or an object at
    // its top.
    for (const auto& [member, expected] : table)
        EXPECT_EQ(intent::minutes(member), expected) << QJsonDocument(QJsonArray{member}).toJson().toStdString();
}

TEST(ActionIntentDecode, NotesAndTopicsAreCappedInCharacters)
{
    // 250 characters in all; the distinct last letter would show if the end of the note were kept.
    const QString note = QString(249, u'n') + u'Z';
    // The ellipsis comes on top of the 200 characters kept, so a shortened note is 201 long.
    EXPECT_EQ(intent::cleanNote(note), QString(200, u'n') + u'…');
    // Exactly at the limit nothing is cut and no ellipsis is added.
    EXPECT_EQ(intent::cleanNote(QString(200, u'n')), QString(200, u'n'));
    // Combining marks stay on their letters.
    const QString accented = QStringLiteral("e\u0301").repeated(201);
    // The input is 402 UTF-16 units but 201 characters, so one accented letter is lost. Counting
    // units would keep only 100 letters.
    EXPECT_EQ(intent::cleanNote(accented), QStringLiteral("e\u0301").repeated(200) + u'…');
    // The cut of a topic falls on a space, which does not stand before the ellipsis.
    const QString topic = QString(159, u't') + QStringLiteral(" and forty more characters of the topic...");
    // The first 160 characters are 159 letters and the space; dropping that space leaves 159
    // before the ellipsis.
    EXPECT_EQ(intent::cleanTopic(topic), QString(159, u't') + u'…');
    EXPECT_EQ(intent::cleanTopic(QString(200, u't')), QString(160, u't') + u'…');
    // Controls and bidirectional overrides go before the count.
    EXPECT_EQ(intent::cleanNote(QStringLiteral("\u202Eok\u2066 \u0085 fine\u0001")), q("ok fine"));
    // The 300 invisible direction marks would pass the limit of 200 if they were counted, and the
    // "x" would be cut off.
    EXPECT_EQ(intent::cleanNote(QStringLiteral("\u200F").repeated(300) + u'x'), q("x"));
}

TEST(ActionIntentDecode, JobNamesMatchInTheirFoldedForm)
{
    // Everything but letters and digits separates words, the underscore too. Letter case is still
    // kept at this step.
    EXPECT_EQ(intent::alphanumericWords(q("Nightly-Backup! v2_ok")), (QStringList{q("Nightly"), q("Backup"), q("v2"), q("ok")}));
    EXPECT_EQ(intent::alphanumericWords(q(" -- ")), QStringList{});
    const QStringList installed{q("Deploy  Staging"), q("deploy staging"), q("Rapport Été")};
    // Both of the first two installed names fold to the same words; the earlier one wins and is
    // returned with its own double space.
    EXPECT_EQ(intent::matchJob(q("deploy_staging"), installed), q("Deploy  Staging"));
    // Case folding has to reach beyond ASCII for the accented capital to match.
    EXPECT_EQ(intent::matchJob(q("RAPPORT été"), installed), q("Rapport Été"));
    // Neither a cut-off word nor a leading word is enough.
    EXPECT_EQ(intent::matchJob(q("deploy stagin"), installed), std::nullopt);
    EXPECT_EQ(intent::matchJob(q("deploy"), installed), std::nullopt);
    // A name without letters or digits folds to no words and matches nothing, not even an
    // identical name. Otherwise all such names would be equal.
    EXPECT_EQ(intent::matchJob(q("?"), QStringList{q("?")}), std::nullopt);
}

TEST(ActionIntentDecode, ResultsCompareByCaseAndEveryPayloadField)
{
    using Parsed = intent::Parsed;
    // Each entry changes one member of the base value. The base has to hold a ScheduleTask with
    // its optional members set: std::get throws for another alternative, and resetting an empty
    // member would change nothing.
    checkFieldChanges<Parsed>(parsed(Action::ScheduleTask{q("Report"), q("Write it"), q("every day")}, q("ok")), {
        {"action", [](Parsed& p) { p.action.value = Action::None{}; }},
        {"task name", [](Parsed& p) { std::get<Action::ScheduleTask>(p.action.value).name = q("Memo"); }},
        {"task intent", [](Parsed& p) { std::get<Action::ScheduleTask>(p.action.value).intent.reset(); }},
        {"task time", [](Parsed& p) { std::get<Action::ScheduleTask>(p.action.value).when.reset(); }},
        {"note", [](Parsed& p) { p.note.reset(); }},
    });
    // The base has no note here, so the last entry tells an empty note from an absent one. The
    // entry for another case reuses the topic's text as the job name, so equal text must not hide
    // a different action.
    checkFieldChanges<Parsed>(parsed(Action::DeepDive{q("Kubernetes"), 15}), {
        {"topic", [](Parsed& p) { std::get<Action::DeepDive>(p.action.value).topic = q("Helm"); }},
        {"minutes", [](Parsed& p) { std::get<Action::DeepDive>(p.action.value).minutes.reset(); }},
        {"another case", [](Parsed& p) { p.action.value = Action::RunJob{q("Kubernetes")}; }},
        {"note", [](Parsed& p) { p.note = QString(); }},
    });
}

TEST(ActionIntentKeywords, SentencesThatMayAskForAnAction)
{
    // Words are runs of letters, so digits and hyphens end them: "run2", "2run" and "kick-off"
    // trigger. "é" is a letter, which makes "érun" a different word, and "running" is not "run".
    // The question rows show that some words, as in "teach me Kubernetes?", still trigger when the
    // sentence asks something.
    const std::pair<const char*, bool> table[] = {
        {"remind me every weekday at 8", true},
        {"what did the nightly job do?", false},
        {"can you schedule it for tomorrow?", true},
        {"Run the backup", true},
        {"RUN", true},
        {"running", false},
        {"the kick-off meeting", true},
        {"run2", true},
        {"2run", true},
        {"rerunning the tests", false},
        {"", false},
        {"?!.,;:-- ...", false},
        {"12345", false},
        {"what happened today", false},
        {"teach me Kubernetes?", true},
        {"is there an episode?", true},
        {"launch it", true},
        {"do it?", false},
        {"é-run-é", true},
        {"érun", false},
    };
    for (const auto& [sentence, expected] : table)
        EXPECT_EQ(QuillmarActionIntent::mightBeAction(QString::fromUtf8(sentence)), expected) << sentence;
}

TEST(ActionIntentKeywords, LongTextsAreScannedToTheirEnd)
{
    // 26,214 repeats of 20 characters give 524,280 characters, about one mebibyte of UTF-16.
    const QString filler = QStringLiteral("lorem ipsum, dolor. ").repeated(1024 * 1024 / 20 / 2);
    EXPECT_FALSE(QuillmarActionIntent::mightBeAction(filler));
    // The trigger is the very last word, so the end of the text has to close a word just as a
    // separator does.
    EXPECT_TRUE(QuillmarActionIntent::mightBeAction(QString(filler + QStringLiteral("start"))));
    // The question mark stands half a million characters after "start" and still cancels it, so no
    // answer may be given at the first trigger.
    EXPECT_FALSE(QuillmarActionIntent::mightBeAction(QString(QStringLiteral("start ") + filler + u'?')));
    // A question at the beginning does not keep a word at the far end from counting.
    EXPECT_TRUE(QuillmarActionIntent::mightBeAction(QString(QStringLiteral("why? ") + filler + QStringLiteral("podcast"))));
}

TEST(ActionIntentKeywords, WordSetsAreLowerCaseAndStrongWordsTrigger)
{
    // The sizes are fixed on purpose to this test: adding or removing a word means changing the
    // number here.
    EXPECT_EQ(QuillmarActionIntent::triggerWords().size(), 29);
    EXPECT_EQ(QuillmarActionIntent::strongWords().size(), 6);
    for (const QString& word : QuillmarActionIntent::strongWords())
        EXPECT_TRUE(QuillmarActionIntent::triggerWords().contains(word)) << word.toStdString();
    // Every trigger has to work as a whole sentence by itself, which also fails for an entry the
    // word splitting could never produce, such as one with a hyphen.
    for (const QString& word : QuillmarActionIntent::triggerWords()) {
        EXPECT_EQ(word, word.toLower());
        EXPECT_TRUE(QuillmarActionIntent::mightBeAction(word)) << word.toStdString();
    }
}
