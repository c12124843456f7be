/*
 * Fixes the JSON form of WorkerEvent and of WorkerEventKind, the tagged union it carries. Tables
 * pair a kind with its exact bytes, or some bytes with the kind they should give or with an
 * expected failure. The event tests build on makeEvent, whose fixed values make two calls compare
 * equal, and mostly change or remove one member at a time. Case names and required fields are
 * strict, while unknown extra members are ignored.
 */
#include "models/Workers/WorkerEvent.h"

#include "CodingMatchers.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace quillmar;
using namespace quillmar::tests;

namespace {

using Kind = WorkerEventKind;

// Given in lower case while the JSON below expects upper case, so the written form must not depend
// on how the UUID was spelt.
const QUuid kRequest = *parseUuid(u"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");

// The quarter of a second is exact both as a double and in milliseconds, so the timestamp survives
// a round trip without rounding and is written as .250.
WorkerEvent makeEvent(WorkerEventKind kind = Kind::idle())
{
    return WorkerEvent{*parseUuid(u"01234567-89AB-4CDE-8F01-23456789ABCD"),
                       WorkerID(*parseUuid(u"6BA7B810-9DAD-11D1-80B4-00C04FD430C8")),
                       TaskID(*parseUuid(u"11111111-2222-4333-8444-555555555555")),
                       std::move(kind),
                       Date::fromUnixSeconds(1700000000.25),
                       7};
}

// A failure is reported at the line in this helper whichever call caused it, so the JSON is added
// to the message to tell the calls apart.
void expectOneKeyFailure(const QByteArray& json)
{
    EXPECT_THAT([&json] { (void)decodeJson<WorkerEventKind>(json); },
                ThrowsDecodingError(DecodingErrorKind::typeMismatch, QStringLiteral("Invalid number of keys found, expected one.")))
        << json.toStdString();
}

} // namespace


TEST(WorkerEventKind, EveryCaseHasItsFixedJsonForm)
{
    // The fields are filled by position and each value is different, so a swap of two of them,
    // such as the cache counts (3 read, 4 created), would show in the JSON.
    WorkerUsage usage{10, 20, 3, 4, 0.5, QStringLiteral("m")};
    SessionInfo session{QStringLiteral("s"), Date::fromUnixSeconds(0), 30, 0.75};
    const Citation citation{QStringLiteral("doc"), 2, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    const Affordance affordance{Affordance::Kind::runJob, QStringLiteral("Run"), std::nullopt, std::nullopt};
    // Absent optional fields are left out and not written as null, and a case without payload
    // still gets an empty object. Numbers are not held to a range: a percent of 1.5 and an issue
    // count of -2 pass through unchanged.
    const std::pair<WorkerEventKind, QByteArray> cases[] = {
        {Kind::startedTask(QStringLiteral("t")), R"({"startedTask":{"title":"t"}})"},
        {Kind::finishedTask(true), R"({"finishedTask":{"success":true}})"},
        {Kind::finishedTask(false, QStringLiteral("s"), QList<Citation>{citation}, QList<Affordance>{affordance}, false,
                            QStringLiteral("quota"), QStringLiteral("at 5pm")),
         R"({"finishedTask":{"affordances":[{"kind":"run_job","label":"Run"}],"citations":[{"document":"doc","page":2}],)"
         R"("failureKind":"quota","failureResetHint":"at 5pm","retryable":false,"success":false,"summary":"s"}})"},
        {Kind::needsApproval(kRequest), R"({"needsApproval":{"requestID":"AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE"}})"},
        {Kind::needsClarification(QStringLiteral("q?")), R"({"needsClarification":{"question":"q?"}})"},
        {Kind::paused(), R"({"paused":{}})"},
        {Kind::resumed(), R"({"resumed":{}})"},
        {Kind::searching(), R"({"searching":{}})"},
        {Kind::searching(QStringLiteral("x")), R"({"searching":{"query":"x"}})"},
        {Kind::deploying(QStringLiteral("prod")), R"({"deploying":{"target":"prod"}})"},
        {Kind::reviewProgress(0.5), R"({"reviewProgress":{"percent":0.5}})"},
        {Kind::reviewComplete(-2), R"({"reviewComplete":{"issueCount":-2}})"},
        {Kind::screenshotAvailable(QStringLiteral("shot-1")), R"({"screenshotAvailable":{"reference":"shot-1"}})"},
        {Kind::progress(1.5, QStringLiteral("Bash")), R"({"progress":{"label":"Bash","percent":1.5}})"},
        {Kind::error(QStringLiteral("boom")), R"({"error":{"message":"boom"}})"},
        {Kind::idle(), R"({"idle":{}})"},
        {Kind::unknown(QStringLiteral("note")), R"({"unknown":{"label":"note"}})"},
        {Kind::toolInvoked(QStringLiteral("u1"), QStringLiteral("Read"), QStringLiteral("a.txt")),
         R"({"toolInvoked":{"inputSummary":"a.txt","tool":"Read","toolUseID":"u1"}})"},
        {Kind::toolFinished(QStringLiteral("u1"), std::nullopt, true), R"({"toolFinished":{"success":true,"toolUseID":"u1"}})"},
        {Kind::usageUpdated(usage),
         R"({"usageUpdated":{"usage":{"cacheCreationTokens":4,"cacheReadTokens":3,"costUSD":0.5,"inputTokens":10,"model":"m","outputTokens":20}}})"},
        {Kind::contextChanged(50000, 200000), R"({"contextChanged":{"maxTokens":200000,"usedTokens":50000}})"},
        {Kind::sessionUpdated(session),
         R"({"sessionUpdated":{"session":{"remainingMinutes":30,"resetAt":"1970-01-01T00:00:00.000Z","sessionID":"s","usedPercent":0.75}}})"},
        {Kind::sessionUpdated({}), R"({"sessionUpdated":{"session":{}}})"},
    };
    for (const auto& [kind, json] : cases) {
        EXPECT_EQ(encodeJson(kind), json);
        EXPECT_EQ(decodeJson<WorkerEventKind>(json), kind) << json.toStdString();
        // The object has a single key, so the first key is the case name as written, and
        // caseName() must agree with it.
        EXPECT_EQ(kind.caseName(), QJsonDocument::fromJson(json).object().keys().first());
    }
}

TEST(WorkerEventKind, DecodingKeepsOnlyCaseNamesAndNeedsExactlyOne)
{
    // No case, two known cases, a misspelt name and one in the wrong letter case fail alike, as
    // each leaves a number of known names other than one.
    expectOneKeyFailure(R"({})");
    expectOneKeyFailure(R"({"paused":{},"idle":{}})");
    expectOneKeyFailure(R"({"idel":{}})");
    expectOneKeyFailure(R"({"Idle":{}})");
    // A name the decoder doesn't know is skipped when a known one stands beside it, so an object
    // with additional members can still be read. The next check shows the same for an unknown
    // field inside a payload.
    EXPECT_EQ(decodeJson<WorkerEventKind>(R"({"idle":{},"somethingNewer":{"x":1}})"), Kind::idle());
    EXPECT_EQ(decodeJson<WorkerEventKind>(R"({"paused":{"why":"user"}})"), Kind::paused());
    // Even a case without fields needs an object as its payload; null or true in its place is
    // refused.
    EXPECT_THROW((void)decodeJson<WorkerEventKind>(R"({"paused":null})"), DecodingError);
    EXPECT_THROW((void)decodeJson<WorkerEventKind>(R"({"idle":true})"), DecodingError);
    EXPECT_THROW((void)decodeJson<WorkerEventKind>(R"([{"idle":{}}])"), DecodingError);
}

TEST(WorkerEventKind, PayloadFieldsAreRequiredOrOptionalAsDeclared)
{
    // An empty expectation means that decoding must throw. For an optional field, null reads as
    // absent, but a wrong type is an error and is not dropped as it is in a Citation: a retryable
    // of "no" fails the whole kind. A nested citation or affordance without its required member
    // does the same. Token counts must be whole numbers, so 1.5 fails.
    const std::pair<QByteArray, std::optional<WorkerEventKind>> cases[] = {
        {R"({"finishedTask":{"success":true,"retryable":null,"other":1}})", Kind::finishedTask(true)},
        {R"({"finishedTask":{"summary":"s"}})", std::nullopt},
        {R"({"finishedTask":{"success":"yes"}})", std::nullopt},
        {R"({"finishedTask":{"success":true,"citations":[]}})", Kind::finishedTask(true, std::nullopt, QList<Citation>{})},
        {R"({"finishedTask":{"success":true,"citations":[{"page":1}]}})", std::nullopt},
        {R"({"finishedTask":{"success":true,"affordances":[{"kind":"k"}]}})", std::nullopt},
        {R"({"finishedTask":{"success":true,"retryable":"no"}})", std::nullopt},
        {R"({"toolFinished":{"toolUseID":"u","success":false}})", Kind::toolFinished(QStringLiteral("u"), std::nullopt, false)},
        {R"({"toolFinished":{"toolUseID":"u","tool":"Read"}})", std::nullopt},
        {R"({"toolInvoked":{"toolUseID":"u"}})", std::nullopt},
        {R"({"searching":{"query":null}})", Kind::searching()},
        {R"({"deploying":{}})", Kind::deploying()},
        {R"({"contextChanged":{"usedTokens":1,"maxTokens":"2"}})", std::nullopt},
        {R"({"contextChanged":{"usedTokens":1.5,"maxTokens":2}})", std::nullopt},
        {R"({"reviewProgress":{"percent":null}})", std::nullopt},
        {R"({"needsApproval":{"requestID":"nope"}})", std::nullopt},
        {R"({"usageUpdated":{"usage":{"inputTokens":1}}})", std::nullopt},
        {R"({"sessionUpdated":{"session":{"usedPercent":"high"}}})", std::nullopt},
        {R"({"unknown":{}})", std::nullopt},
    };
    for (const auto& [json, expected] : cases) {
        if (expected)
            EXPECT_EQ(decodeJson<WorkerEventKind>(json), *expected) << json.toStdString();
        else
            EXPECT_THROW((void)decodeJson<WorkerEventKind>(json), DecodingError) << json.toStdString();
    }
}

TEST(WorkerEventKind, EqualityAndHash)
{
    EXPECT_NE(Kind::finishedTask(true), Kind::finishedTask(true, std::nullopt, QList<Citation>{}))
        << "an absent list differs from an empty one";
    EXPECT_NE(Kind::paused(), Kind::resumed());
    // Both hold 0.5, so the case itself has to take part in the comparison, not just the payload.
    EXPECT_NE(Kind::progress(0.5), Kind::reviewProgress(0.5));
    EXPECT_EQ(Kind::progress(0.0), Kind::progress(-0.0));
    // Follows from the equality above: equal kinds must have equal hashes, or lookups in a hash
    // container would miss.
    EXPECT_EQ(qHash(Kind::progress(0.0)), qHash(Kind::progress(-0.0)));
    // Neither case has any fields, so the hashes can differ only if the case goes into them.
    EXPECT_NE(qHash(Kind::paused()), qHash(Kind::resumed()));
    EXPECT_TRUE(Kind::idle().is<Kind::Idle>());
    // Stops the test on a null pointer, which the next line would dereference.
    ASSERT_NE(Kind::error(QStringLiteral("x")).as<Kind::Error>(), nullptr);
    EXPECT_EQ(Kind::error(QStringLiteral("x")).as<Kind::Error>()->message, QStringLiteral("x"));
    EXPECT_EQ(Kind::idle().as<Kind::Error>(), nullptr);
}

TEST(WorkerEventKind, NonFinitePercentCannotBeWritten)
{
    // JSON has no form for NaN or infinity. A null in their place could not be read back as review
    // progress, since the table above refuses a null percent, so writing has to fail at once.
    EXPECT_THROW((void)encodeJson(Kind::progress(std::nan(""))), EncodingError);
    EXPECT_THROW((void)encodeJson(Kind::reviewProgress(INFINITY)), EncodingError);
}

TEST(WorkerEvent, RoundTripsInEveryDateForm)
{
    const WorkerEvent event = makeEvent(Kind::toolInvoked(QStringLiteral("u"), QStringLiteral("Bash")));
    EXPECT_EQ(encodeJson(event),
              QByteArray(R"({"id":"01234567-89AB-4CDE-8F01-23456789ABCD","kind":{"toolInvoked":{"tool":"Bash","toolUseID":"u"}},)"
                         R"("ordinal":7,"taskID":"11111111-2222-4333-8444-555555555555","timestamp":"2023-11-14T22:13:20.250Z",)"
                         R"("workerID":"6BA7B810-9DAD-11D1-80B4-00C04FD430C8"})"));
    // The form is given to both calls because the reader has to expect the same date format that
    // the writer used.
    for (DateForm form : {DateForm::wire, DateForm::platformDefault, DateForm::storeText})
        EXPECT_EQ(decodeJson<WorkerEvent>(encodeJson(event, form), form), event);

    WorkerEvent noTask = event;
    // Without a task the key is left out altogether, and the event must still come back equal.
    noTask.taskID.reset();
    EXPECT_FALSE(toJson(noTask).toObject().contains(u"taskID"));
    EXPECT_EQ(fromJson<WorkerEvent>(toJson(noTask)), noTask);
}

TEST(WorkerEvent, DecodingRequiresEveryMemberButTheTask)
{
    const QJsonObject good = toJson(makeEvent()).toObject();
    // taskID is not in this list, because an event may lack a task; the null case below covers it.
    for (const char* key : {"id", "workerID", "kind", "timestamp", "ordinal"}) {
        QJsonObject json = good;
        json.remove(QString::fromLatin1(key));
        EXPECT_THROW((void)fromJson<WorkerEvent>(json), DecodingError) << key;
    }
    // A null task counts as no task. An unknown member is accepted but not remembered, so it is
    // gone once the event is written again.
    QJsonObject nullTask = good;
    nullTask.insert(u"taskID", QJsonValue::Null);
    nullTask.insert(u"extra", QStringLiteral("dropped"));
    const WorkerEvent decoded = fromJson<WorkerEvent>(nullTask);
    EXPECT_EQ(decoded.taskID, std::nullopt);
    EXPECT_FALSE(toJson(decoded).toObject().contains(u"extra"));

    // UUID text is read in either letter case. makeEvent gives the same fixed values again, so the
    // whole event can be compared and not just its id.
    QJsonObject lower = good;
    lower.insert(u"id", QStringLiteral("01234567-89ab-4cde-8f01-23456789abcd"));
    EXPECT_EQ(fromJson<WorkerEvent>(lower), makeEvent());
    QJsonObject negative = good;
    // A negative ordinal is refused; it is neither clamped to zero nor wrapped to a large number.
    negative.insert(u"ordinal", -1);
    EXPECT_THROW((void)fromJson<WorkerEvent>(negative), DecodingError);
    QJsonObject badKind = good;
    // A kind that names no case fails the whole event; it does not fall back to the unknown kind.
    badKind.insert(u"kind", QJsonObject{});
    EXPECT_THROW((void)fromJson<WorkerEvent>(badKind), DecodingError);
}

TEST(WorkerEvent, StoredCopyKeepsTheIdButIsNotEqual)
{
    const WorkerEvent event = makeEvent();
    WorkerEvent stored = event;
    // The ordinal counts for equality but does not affect the id, so a copy that was given another
    // ordinal has to be matched with its original by id and not by ==.
    stored.ordinal = 42;
    EXPECT_EQ(stored.id, event.id);
    EXPECT_NE(stored, event);
}
