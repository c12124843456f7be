/*
 * Checks how the records of an automation run are written to JSON and how much damage they
 * tolerate when read back. A RunVerdict and a StepCheckpoint are strict on their own and throw
 * when a required part is missing. JobResult and ExecutionRecord fill defaults for some absent
 * members, yet still throw for members of the wrong type or for missing required ones.
 * ExecutionRecord contains the other two coded types, so its tests also show where it softens a
 * strict verdict into an absent one.
 */
#include "models/Automation/ExecutionRecord.h"
#include "models/Automation/JobResult.h"

#include "CodingMatchers.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::tests;

TEST(AutomationRunVerdict, OneKeyCoding)
{
    const RunVerdict verdicts[] = {RunVerdict::succeeded(), RunVerdict::failed(), RunVerdict::skipped(QStringLiteral("quiet")),
                                   RunVerdict::cancelled(), RunVerdict::gateDeclined(), RunVerdict::exhausted()};
    for (const RunVerdict& verdict : verdicts)
        EXPECT_EQ(decodeJson<RunVerdict>(encodeJson(verdict)), verdict);
    EXPECT_EQ(encodeJson(RunVerdict::gateDeclined()), QByteArray(R"({"gateDeclined":{}})"));
    EXPECT_EQ(encodeJson(RunVerdict::skipped(QStringLiteral("r"))), QByteArray(R"({"skipped":{"reason":"r"}})"));
    // Unexpected members inside a case's payload are ignored, so a payload that has gained members
    // still reads.
    EXPECT_EQ(decodeJson<RunVerdict>(R"({"succeeded":{"extra":1}})"), RunVerdict::succeeded());
    EXPECT_NE(RunVerdict::skipped(QStringLiteral("a")), RunVerdict::skipped(QStringLiteral("b")));

    // The reason belongs to the skipped case and has no default, unlike the payloads of the cases
    // that carry nothing.
    EXPECT_THROW((void)decodeJson<RunVerdict>(R"({"skipped":{}})"), DecodingError);
    EXPECT_THAT([] { (void)decodeJson<RunVerdict>(R"({"failed":{},"cancelled":{}})"); },
                ThrowsDecodingError(DecodingErrorKind::typeMismatch, QStringLiteral("Invalid number of keys found, expected one.")));
}

TEST(AutomationStepCheckpoint, StrictCoding)
{
    // The half second makes the round trip fail if the date were written in whole seconds only.
    const StepCheckpoint checkpoint{QStringLiteral("build"), Date::fromUnixSeconds(1'700'000'000.5), QStringLiteral("ok")};
    EXPECT_EQ(decodeJson<StepCheckpoint>(encodeJson(checkpoint)), checkpoint);
    const auto noNote = decodeJson<StepCheckpoint>(R"({"step":"s","at":"2024-01-01T00:00:00.000Z"})");
    EXPECT_FALSE(noNote.note.has_value());
    // An absent note leaves its key out altogether; it is not written as null.
    EXPECT_FALSE(toJson(noNote).toObject().contains(u"note"));
    EXPECT_THROW((void)decodeJson<StepCheckpoint>(R"({"step":"s"})"), DecodingError);
}

TEST(AutomationJobResult, TolerantCoding)
{
    const auto minimal = decodeJson<JobResult>(R"({"success":true})");
    EXPECT_TRUE(minimal.success);
    EXPECT_EQ(minimal.summary, QString());
    EXPECT_FALSE(minimal.producedNothing);
    // Only success is required here. A missing summary becomes empty, but a summary of the wrong
    // type is an error and does not fall back to the default.
    EXPECT_THROW((void)decodeJson<JobResult>(R"({"summary":"x"})"), DecodingError);
    EXPECT_THROW((void)decodeJson<JobResult>(R"({"success":true,"summary":3})"), DecodingError);

    // The members are filled by position, so this line depends on their declared order. None of
    // the values is a default, so a member dropped in coding shows up in the comparison.
    JobResult full{true, QStringLiteral("done"), JSONValue(JSONValue::Object{{QStringLiteral("n"), JSONValue(2.0)}}), 0.25, true};
    EXPECT_EQ(decodeJson<JobResult>(encodeJson(full)), full);
}

TEST(AutomationExecutionRecord, TolerantDecodingAndOmissions)
{
    // The smallest record that reads: the five members here suffice, and the expectations below
    // list what the others default to.
    const QByteArray running
        = R"({"id":"r1","automationID":"a","automationName":"Nightly","eventID":"e","startedAt":"2024-01-01T00:00:00.000Z"})";
    const auto record = decodeJson<ExecutionRecord>(running);
    EXPECT_EQ(record.runtime, QStringLiteral("container"));
    EXPECT_TRUE(record.steps.isEmpty());
    EXPECT_EQ(record.attempt, 1);
    EXPECT_FALSE(record.verdict.has_value());

    const QJsonObject written = toJson(record).toObject();
    // QJsonObject returns its keys sorted, hence this order. The defaults for attempt, runtime and
    // steps are written out, with steps as an empty array, while unset optionals such as the
    // verdict leave no key.
    EXPECT_EQ(written.keys(), (QStringList{QStringLiteral("attempt"), QStringLiteral("automationID"),
                                           QStringLiteral("automationName"), QStringLiteral("eventID"), QStringLiteral("id"),
                                           QStringLiteral("runtime"), QStringLiteral("startedAt"), QStringLiteral("steps")}));
    EXPECT_EQ(written.value(u"steps"), QJsonValue(QJsonArray()));

    // Lays the members of a small object over the running record and returns the merged bytes. An
    // existing key is replaced, so each case below differs from a readable record by just the
    // member it names.
    const auto with = [&running](const char* member) {
        QJsonObject object = parseJson(running).toObject();
        const QJsonObject extra = parseJson(QByteArray(member)).toObject();
        for (auto it = extra.begin(); it != extra.end(); ++it)
            object.insert(it.key(), it.value());
        return canonicalJson(object);
    };
    EXPECT_FALSE(decodeJson<ExecutionRecord>(with(R"({"verdict":{"vanished":{}}})")).verdict.has_value());
    // Read alone, a verdict with two keys throws. Inside a record it becomes absent, so one
    // unreadable verdict does not cost the whole record.
    EXPECT_FALSE(decodeJson<ExecutionRecord>(with(R"({"verdict":{"failed":{},"succeeded":{}}})")).verdict.has_value());
    EXPECT_EQ(decodeJson<ExecutionRecord>(with(R"({"verdict":{"failed":{}}})")).verdict, RunVerdict::failed());
    // Attempts are counted from 1, and lower numbers are raised to 1 on reading: 0 and -3 both
    // give 1, while 4 stays 4.
    EXPECT_EQ(decodeJson<ExecutionRecord>(with(R"({"attempt":0})")).attempt, 1);
    EXPECT_EQ(decodeJson<ExecutionRecord>(with(R"({"attempt":-3})")).attempt, 1);
    EXPECT_EQ(decodeJson<ExecutionRecord>(with(R"({"attempt":4})")).attempt, 4);
    EXPECT_THROW((void)decodeJson<ExecutionRecord>(with(R"({"runtime":5})")), DecodingError);

    QJsonObject missingStart = parseJson(running).toObject();
    missingStart.remove(u"startedAt");
    EXPECT_THROW((void)fromJson<ExecutionRecord>(missingStart), DecodingError);

    // Several neighbouring arguments are plain strings, so swapping two of them would still
    // compile. The attempt passed is -3, which shows that make applies the same lower limit as the
    // decoder.
    const auto made = ExecutionRecord::make(QStringLiteral("r2"), QStringLiteral("a"), QStringLiteral("n"), QStringLiteral("e"),
                                            Date::fromUnixSeconds(10), Date::fromUnixSeconds(20), RunVerdict::exhausted(),
                                            QStringLiteral("mac"), WorkerID::random(), 1.5,
                                            {StepCheckpoint{QStringLiteral("s"), Date::fromUnixSeconds(12), std::nullopt}},
                                            QStringLiteral("boom"), -3, QStringLiteral("r1"));
    EXPECT_EQ(made.attempt, 1);
    EXPECT_EQ(decodeJson<ExecutionRecord>(encodeJson(made)), made);
}
