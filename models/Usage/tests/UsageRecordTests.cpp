// The usage records: every member counts for equality, hashing and the JSON form; what a
// record needs to read back; and the figures derived from a run.

#include "models/Usage/UsageRunRecord.h"

#include "CodingMatchers.h"
#include "RecordChecks.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <limits>

using namespace quillmar;
using namespace quillmar::tests;

namespace {

// Upper case on purpose: runText writes it in lower case, and the read test expects this form
// back.
const QString kWorker = q("6F0C2B8A-3D4E-4F50-8A61-7B2C9D0E1F23");

// Sets every field the table below changes, so that clearing one is a real change. The session and
// task ids are random, so two calls give unequal attributions.
UsageAttribution fullAttribution()
{
    return UsageAttribution{.sessionID = WorkSessionID::random(),
                            .taskID = WorkTaskID::random(),
                            .jobID = q("triage"),
                            .solutionID = q("support"),
                            .provider = AgentProvider::claudeCode,
                            .runtime = q("docker:local"),
                            .modelID = q("claude-sonnet")};
}

// An open run: it has no end, while its accrued cost and last reading are present so that the
// table can clear them. The two usages differ, which keeps a mix-up of accrued and last reading
// visible.
UsageRunRecord sampleRun()
{
    return UsageRunRecord::make(q("9A1B2C3D-0000-4000-8000-000000000001"), WorkerID::random(), fullAttribution(),
                                Date::fromUnixSeconds(1'700'000'000), std::nullopt, std::nullopt,
                                WorkerUsage{10, 20, 0, 0, 0.25, q("claude-sonnet")},
                                WorkerUsage{100, 200, 3, 4, std::nullopt, std::nullopt}, 2);
}

// A run's JSON with everything it needs except "observations". Extra members go in just before the
// closing brace, so the text passed must begin with its own comma.
QByteArray runText(const char* extraMembers = "")
{
    return QByteArray(R"({"id":"R1","workerID":")") + kWorker.toLower().toUtf8()
           + R"(","attribution":{},"startedAt":"2026-05-01T10:00:00.000Z",)"
             R"("lastObservedAt":"2026-05-01T10:05:00.000Z",)"
             R"("accrued":{"inputTokens":1,"outputTokens":2,"cacheReadTokens":0,"cacheCreationTokens":0})"
           + extraMembers + "}";
}

TEST(UsageRecords, everyMemberCountsForEqualityHashAndJSON)
{
    // Each row must move its field away from the value in fullAttribution, or it would prove
    // nothing. The job id becomes an empty text rather than none, which makes the empty text a
    // value of its own.
    checkFieldChanges<UsageAttribution>(fullAttribution(), {
        {"sessionID", [](UsageAttribution& a) { a.sessionID = std::nullopt; }},
        {"taskID", [](UsageAttribution& a) { a.taskID = WorkTaskID::random(); }},
        {"jobID", [](UsageAttribution& a) { a.jobID = q(""); }},
        {"solutionID", [](UsageAttribution& a) { a.solutionID = std::nullopt; }},
        {"provider", [](UsageAttribution& a) { a.provider = AgentProvider::codexCLI; }},
        {"runtime", [](UsageAttribution& a) { a.runtime = std::nullopt; }},
        {"modelID", [](UsageAttribution& a) { a.modelID = q("other"); }},
    });
    // The "accrued" row clears only the cost inside the usage, so the comparison has to reach into
    // the nested value.
    checkFieldChanges<UsageRunRecord>(sampleRun(), {
        {"id", [](UsageRunRecord& r) { r.id = q("other"); }},
        {"workerID", [](UsageRunRecord& r) { r.workerID = WorkerID::random(); }},
        {"attribution", [](UsageRunRecord& r) { r.attribution = UsageAttribution{}; }},
        {"startedAt", [](UsageRunRecord& r) { r.startedAt = Date::fromUnixSeconds(1'600'000'000); }},
        {"endedAt", [](UsageRunRecord& r) { r.endedAt = Date::fromUnixSeconds(1'700'000'100); }},
        {"lastObservedAt", [](UsageRunRecord& r) { r.lastObservedAt = Date::fromUnixSeconds(1'700'000'050); }},
        {"accrued", [](UsageRunRecord& r) { r.accrued.costUSD = std::nullopt; }},
        {"lastReading", [](UsageRunRecord& r) { r.lastReading = std::nullopt; }},
        {"observations", [](UsageRunRecord& r) { r.observations = 0; }},
    });
}

TEST(UsageRecords, anAbsentFieldIsLeftOutAndAnUnknownProviderFails)
{
    const QJsonObject empty = toJson(UsageAttribution{}).toObject();
    EXPECT_TRUE(empty.isEmpty());
    const QJsonObject written = toJson(UsageAttribution{.provider = AgentProvider::claudeCode}).toObject();
    EXPECT_EQ(written.value(u"provider").toString(), q("claudeCode"));
    // A null reads like a missing key, and a key that is not known is passed over.
    EXPECT_EQ(decodeJson<UsageAttribution>(R"({"jobID":null,"extra":1})"), UsageAttribution{});
    // The provider is matched by its full case name, "claudeCode"; a shortened one fails the whole
    // decoding instead of leaving the field empty.
    EXPECT_THROW((void)decodeJson<UsageAttribution>(R"({"provider":"claude"})"), DecodingError);

    const QJsonObject run = toJson(sampleRun()).toObject();
    EXPECT_FALSE(run.contains(u"endedAt"));
    EXPECT_TRUE(run.contains(u"lastReading"));
}

TEST(UsageRecords, aRunNeedsEveryKeyButItsEndAndLastReading)
{
    // The end is an explicit null and the last reading is missing altogether; both read as none,
    // and a run without an end counts as open.
    const UsageRunRecord read = decodeJson<UsageRunRecord>(runText(R"(,"observations":3,"endedAt":null)"));
    EXPECT_EQ(read.workerID.description(), kWorker);
    EXPECT_TRUE(read.isOpen());
    EXPECT_FALSE(read.lastReading.has_value());
    EXPECT_EQ(read.observations, 3);
    // Without extra members the text lacks "observations", which makes that key required; the next
    // line shows that a fraction is refused rather than cut to 1.
    EXPECT_THROW((void)decodeJson<UsageRunRecord>(runText()), DecodingError);
    EXPECT_THROW((void)decodeJson<UsageRunRecord>(runText(R"(,"observations":1.5)")), DecodingError);
}

// One record is changed step by step, so each expectation rests on the assignments before it and
// the steps cannot be reordered freely.
TEST(UsageRecords, aRunsDerivedFigures)
{
    const Date start = Date::fromUnixSeconds(1000);
    UsageRunRecord run = UsageRunRecord::make(q("R"), WorkerID::random(), {}, start, std::nullopt, std::nullopt,
                                              WorkerUsage{1, 2, 3, 4, std::nullopt, q("from-usage")}, std::nullopt, 0);
    // Given neither an end nor an observation time, make() takes the start as the last
    // observation.
    EXPECT_EQ(run.lastObservedAt, start);
    EXPECT_EQ(run.totalTokens(), 10);
    EXPECT_EQ(run.resolvedModelID(), q("from-usage"));
    // The attribution's model wins over the one named by the usage, which only fills in while the
    // attribution has none.
    run.attribution.modelID = q("named");
    EXPECT_EQ(run.resolvedModelID(), q("named"));

    // An open run lasts until its last observation: 1090 - 1000 = 90 seconds. An observation
    // before the start, at 900, gives 0 and not -100.
    run.lastObservedAt = Date::fromUnixSeconds(1090);
    EXPECT_DOUBLE_EQ(run.durationSeconds(), 90);
    run.lastObservedAt = Date::fromUnixSeconds(900);
    EXPECT_DOUBLE_EQ(run.durationSeconds(), 0);
    // Once there is an end it replaces the last observation, which still stands at 900 here:
    // 1030.5 - 1000 = 30.5. An end that is no number counts as no duration.
    run.endedAt = Date::fromUnixSeconds(1030.5);
    EXPECT_DOUBLE_EQ(run.durationSeconds(), 30.5);
    run.endedAt = Date::fromUnixSeconds(std::numeric_limits<double>::quiet_NaN());
    EXPECT_DOUBLE_EQ(run.durationSeconds(), 0);

    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    // The sum of the four counters stops at the largest qint64 instead of wrapping to a negative
    // total.
    run.accrued = WorkerUsage{kMax, kMax, 1, 0, std::nullopt, std::nullopt};
    EXPECT_EQ(run.totalTokens(), kMax);
}

} // namespace
