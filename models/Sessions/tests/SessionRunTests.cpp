/*
 * Pins the JSON forms and small rules of session runs, leases and variable directives. The run
 * tests lay extra members over one minimal object, decode the result and look at defaults,
 * rejections and the open state. The lease test measures expiry from the renewal time, and the
 * directive test hands decoded JSON values to the parser and compares the sorted list that comes
 * back. The tests share only constant input, so they can run in any order.
 */
#include "models/Sessions/SessionLease.h"
#include "models/Sessions/SessionRun.h"
#include "models/Sessions/SessionVariableDirective.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace quillmar;

namespace {

const QByteArray kRunTestMinimal = R"({"id":"run-1","sessionID":"0F0E0D0C-0B0A-4908-8706-050403020100"})";

// Insert replaces a member of the same name, so a case can override a member of the minimal run as
// well as add one. The argument is a whole JSON object, braces included.
QByteArray runWith(const char* members)
{
    QJsonObject object = parseJson(kRunTestMinimal).toObject();
    const QJsonObject extra = parseJson(QByteArray(members)).toObject();
    for (auto it = extra.begin(); it != extra.end(); ++it)
        object.insert(it.key(), it.value());
    return canonicalJson(object);
}

} // namespace

TEST(SessionRun, MinimalRunDefaultsAndWritesBack)
{
    const auto run = decodeJson<SessionRun>(kRunTestMinimal);
    EXPECT_EQ(run.executorKind, ExecutorKind::agent);
    EXPECT_EQ(run.startedAt, Date::fromUnixSeconds(0));
    EXPECT_EQ(run.runtime, QStringLiteral("container"));
    EXPECT_TRUE(run.steps.isEmpty());
    // The chain asks whether each optional is present, not what it holds, so an error set to empty
    // text would fail here too.
    EXPECT_FALSE(run.workerID || run.finishedAt || run.verdict || run.costUSD || run.error);
    EXPECT_TRUE(run.isOpen());
    EXPECT_FALSE(run.lastStep());
    // QJsonObject returns its keys sorted, so the expected list is alphabetical. Defaulted members
    // are written out, while the unset optionals are left out rather than written as null.
    EXPECT_EQ(toJson(run).toObject().keys(),
              (QStringList{QStringLiteral("executorKind"), QStringLiteral("id"), QStringLiteral("runtime"),
                           QStringLiteral("sessionID"), QStringLiteral("startedAt"), QStringLiteral("steps")}));

    // A null executor kind counts as absent and takes the default.
    EXPECT_EQ(decodeJson<SessionRun>(runWith(R"({"executorKind":null})")).executorKind, ExecutorKind::agent);
    EXPECT_EQ(decodeJson<SessionRun>(runWith(R"({"executorKind":"deterministic"})")).executorKind, ExecutorKind::deterministic);
    // Each row breaks one rule: an enum text in the wrong case, a verdict naming two outcomes at
    // once, a step with only its name, and a number given as text.
    for (const char* bad : {R"({"executorKind":"Agent"})", R"({"verdict":{"failed":{},"exhausted":{}}})",
                            R"({"steps":[{"step":"x"}]})", R"({"costUSD":"1"})"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW((void)decodeJson<SessionRun>(runWith(bad)), DecodingError);
    }
    EXPECT_THROW((void)decodeJson<SessionRun>(R"({"id":"x"})"), DecodingError);
}

TEST(SessionRun, OpennessAndLastStep)
{
    SessionRun run = decodeJson<SessionRun>(kRunTestMinimal);
    // A run closes only when both the finish time and the verdict are set; either one alone leaves
    // it open.
    run.finishedAt = Date::fromUnixSeconds(5);
    EXPECT_TRUE(run.isOpen());
    run.finishedAt.reset();
    run.verdict = RunVerdict::succeeded();
    EXPECT_TRUE(run.isOpen());
    run.finishedAt = Date::fromUnixSeconds(5);
    EXPECT_FALSE(run.isOpen());

    run.steps = {StepCheckpoint{QStringLiteral("a"), Date::fromUnixSeconds(1), std::nullopt},
                 StepCheckpoint{QStringLiteral("b"), Date::fromUnixSeconds(2), QStringLiteral("n")}};
    EXPECT_EQ(run.lastStep()->step, QStringLiteral("b"));
    run.workerID = WorkerID::random();
    run.costUSD = 0.5;
    run.error = QStringLiteral("e");
    EXPECT_EQ(decodeJson<SessionRun>(encodeJson(run)), run);
}

TEST(SessionLease, RenewalDefaultAndExpiry)
{
    const Date acquired = Date::fromUnixSeconds(1'000);
    // No renewal time is passed, so the lease starts out renewed at the moment it was acquired.
    const auto lease = SessionLease::make(WorkSessionID::random(), QStringLiteral("mac"), acquired, std::nullopt, 60, 3);
    EXPECT_EQ(lease.renewedAt, acquired);
    const QJsonObject written = toJson(lease).toObject();
    EXPECT_TRUE(written.contains(u"acquiredAt") && written.contains(u"renewedAt"));
    EXPECT_EQ(decodeJson<SessionLease>(encodeJson(lease)), lease);

    // The fallback to the acquisition time belongs to make() alone. Decoding demands the member.
    QJsonObject missing = written;
    missing.remove(u"renewedAt");
    EXPECT_THROW((void)fromJson<SessionLease>(missing), DecodingError);

    // The limit itself is still valid: with a time-out of 60, expiry needs more than 60 seconds
    // since renewal. A clock that reads earlier than the renewal gives a negative age, which never
    // expires the lease.
    EXPECT_FALSE(lease.isExpired(acquired.addingSeconds(60)));
    EXPECT_TRUE(lease.isExpired(acquired.addingSeconds(60.001)));
    EXPECT_FALSE(lease.isExpired(acquired.addingSeconds(-100)));
    const auto zero = SessionLease::make(WorkSessionID::random(), QStringLiteral("mac"), acquired, std::nullopt, 0, 0);
    EXPECT_FALSE(zero.isExpired(acquired));
    EXPECT_TRUE(zero.isExpired(acquired.addingSeconds(0.001)));

    // Exactly the time-out later, across a point where the spacing of doubles changes (2^28 s):
    // counted in whole milliseconds it has not yet passed.
    const Date renewed = Date::fromUnixMilliseconds((std::int64_t{1} << 28) * 1000 - 997);
    // 2^28 s is 268435456000 ms, so the renewal is at 268435455003 ms. With a time-out of 1 s,
    // 268435456003 is exactly 1000 ms later and still valid, and 268435456004 is 1001 ms later and
    // expired.
    const auto edge = SessionLease::make(WorkSessionID::random(), QStringLiteral("mac"), renewed, std::nullopt, 1, 0);
    EXPECT_FALSE(edge.isExpired(Date::fromUnixMilliseconds((std::int64_t{1} << 28) * 1000 + 3)));
    EXPECT_TRUE(edge.isExpired(Date::fromUnixMilliseconds((std::int64_t{1} << 28) * 1000 + 4)));
}

TEST(SessionVariableDirective, ParseReadsAssignments)
{
    const auto parse = [](const char* json) { return SessionVariableDirective::parse(decodeJson<JSONValue>(QByteArray(json))); };
    const auto directive = [](const char* key, const char* value) {
        return SessionVariableDirective{QString::fromUtf8(key), QString::fromUtf8(value)};
    };

    // Numbers and booleans become text, null and arrays are dropped, and the result is ordered by
    // key whatever the input order.
    EXPECT_EQ(parse(R"({"setVariables":{"b":2,"a":"x","c":true,"d":1.5,"e":null,"f":[1]}})"),
              (QList<SessionVariableDirective>{directive("a", "x"), directive("b", "2"), directive("c", "true"),
                                               directive("d", "1.5")}));
    // A top-level setVariables wins even when it is not an object, so the nested one is not
    // consulted and the list stays empty.
    EXPECT_TRUE(parse(R"({"setVariables":"x","quillmar":{"setVariables":{"a":"1"}}})").isEmpty());
    EXPECT_EQ(parse(R"({"quillmar":{"setVariables":{"k":"v","":false}}})"),
              (QList<SessionVariableDirective>{directive("", "false"), directive("k", "v")}));
    for (const char* none : {R"({"quillmar":3})", R"({"quillmar":{"other":{}}})", "null", "[]", "\"setVariables\"", "{}"}) {
        SCOPED_TRACE(none);
        EXPECT_TRUE(parse(none).isEmpty());
    }
    EXPECT_TRUE(SessionVariableDirective::parse(std::nullopt).isEmpty());

    // Whole numbers below 1e15 are written as plain digits, and from 1e15 the exponent form is
    // used. Negative zero loses its sign.
    EXPECT_EQ(parse(R"({"setVariables":{"big":1e15,"below":999999999999999,"neg":-42,"zero":-0,"frac":-0.125,"huge":1e300}})"),
              (QList<SessionVariableDirective>{directive("below", "999999999999999"), directive("big", "1e+15"),
                                               directive("frac", "-0.125"), directive("huge", "1e+300"),
                                               directive("neg", "-42"), directive("zero", "0")}));

    // Keys order by code point: U+1F600 (a surrogate pair in UTF-16) after U+FF21.
    const auto ordered = parse("{\"setVariables\":{\"\xF0\x9F\x98\x80\":\"1\",\"\xEF\xBC\xA1\":\"2\"}}");
    ASSERT_EQ(ordered.size(), 2);
    // QString compares UTF-16 units, where the lead surrogate 0xD83D is below 0xFF21. Its plain
    // ordering would therefore put the emoji first.
    EXPECT_EQ(ordered.at(0).key, QStringLiteral("\uFF21"));

    // Decoding a directive directly is strict: the number is refused here, although parse() turns
    // numbers into text.
    EXPECT_THROW((void)decodeJson<SessionVariableDirective>(R"({"key":"k","value":1})"), DecodingError);
    EXPECT_EQ(decodeJson<SessionVariableDirective>(encodeJson(directive("k", "v"))), directive("k", "v"));
}
