/*
 * Tests how past launches, moves and worker reconnects are condensed into a few rows and one
 * percentage. The helpers below make observations placed a number of days before a fixed now, and
 * build() feeds them through RuntimeConfidence with the default window. Launches with a stated
 * runtime and moves become rows that percent() pools; automatic launches and reconnects are
 * reported beside them without affecting the figure. The rest pins texts, rounding, saturation and
 * the strict JSON form of a move.
 */
#include "models/Runtime/RuntimeConfidence.h"

#include "models/Workers/Worker.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace quillmar;

namespace {

const Date kNow = Date::fromUnixSeconds(1'750'000'000);
constexpr double kDay = 86400;

ExecutionSummary summary(RuntimePreference stated, std::optional<QString> fallback = std::nullopt,
                         std::optional<double> latency = std::nullopt)
{
    ExecutionSummary s;
    // The actual runtime is mac in each summary, whatever was stated. A launch stated as cloud
    // still passes below, so success rests on the missing fallback reason and not on comparing the
    // two runtimes.
    s.runtime = RuntimePreference::mac();
    s.statedRuntime = std::move(stated);
    s.fallbackReason = std::move(fallback);
    s.launchLatency = latency;
    return s;
}

// A negative daysAgo would place the launch in the future, as move() does in the window test.
LaunchObservation launch(RuntimePreference stated, double daysAgo, std::optional<QString> fallback = std::nullopt,
                         std::optional<double> latency = std::nullopt)
{
    return LaunchObservation{summary(std::move(stated), std::move(fallback), latency),
                             kNow.addingSeconds(-daysAgo * kDay)};
}

// The moves share the id m, yet four of them count as four, so observations aren't merged by id.
MoveObservation move(bool succeeded, double daysAgo)
{
    return MoveObservation{QStringLiteral("m"), QStringLiteral("lab-box"), succeeded,
                           kNow.addingSeconds(-daysAgo * kDay)};
}

// nullopt leaves the worker without metadata and drops lastAt as well; an empty string is
// different, a count that is present but unreadable.
Worker workerWith(std::optional<QString> reconnects, std::optional<Date> lastAt = std::nullopt)
{
    Worker worker;
    if (!reconnects)
        return worker; // no metadata at all
    worker.metadata = StringMap{{QStringLiteral("reconnects"), *reconnects}};
    if (lastAt)
        worker.setLastReconnectAt(lastAt);
    return worker;
}

RuntimeConfidence build(const QList<LaunchObservation>& launches, const QList<MoveObservation>& moves = {},
                        const QList<Worker>& workers = {})
{
    return RuntimeConfidence::build(launches, moves, workers, kNow, RuntimeConfidence::defaultWindow);
}

} // namespace

TEST(RuntimeConfidence, NothingObservedGivesNoRowsAndNoFigure)
{
    const RuntimeConfidence confidence = build({});
    EXPECT_TRUE(confidence.components.isEmpty());
    EXPECT_FALSE(confidence.averageLaunch);
    EXPECT_EQ(confidence.launchSamples, 0);
    EXPECT_EQ(confidence.automaticPlacements, 0);
    EXPECT_FALSE(confidence.reconnections);
    // No observations means no figure at all, which is kept apart from a real 0 percent.
    EXPECT_FALSE(confidence.percent());
    EXPECT_EQ(RuntimeConfidence::reconnectionNote(confidence.reconnections), RuntimeConfidence::noReconnectionRowText);
    // 30 days of 86400 seconds.
    EXPECT_EQ(RuntimeConfidence::defaultWindow, 2592000.0);
}

TEST(RuntimeConfidence, WindowEndsAreInclusiveAndTheFutureIsOut)
{
    // The first two sit exactly on the window's ends and count; the other two lie a millisecond
    // outside and don't, which leaves 2.
    const QList<LaunchObservation> launches = {
        LaunchObservation{summary(RuntimePreference::mac()), kNow.addingSeconds(-RuntimeConfidence::defaultWindow)},
        LaunchObservation{summary(RuntimePreference::mac()), kNow},
        LaunchObservation{summary(RuntimePreference::mac()), kNow.addingSeconds(0.001)},
        LaunchObservation{summary(RuntimePreference::mac()),
                          kNow.addingSeconds(-RuntimeConfidence::defaultWindow - 0.001)},
    };
    // The failed move is dated one day ahead of now, so it is dropped and the moves row totals 1.
    const RuntimeConfidence confidence = build(launches, {move(true, 0), move(false, -1)});
    // ASSERT ends the test here if a row is missing, before the indexing below could run past the
    // list.
    ASSERT_EQ(confidence.components.size(), 2);
    EXPECT_EQ(confidence.components[0].total, 2);
    EXPECT_EQ(confidence.components[1].total, 1);
}

TEST(RuntimeConfidence, LaunchRowCaveatMovesAndFigure)
{
    // Three launches name a runtime: mac and cloud pass, and the container one fails because it
    // has a fallback reason, giving 2 of 3. The two automatic ones stay out of the ratio and
    // appear only in the caveat and in automaticPlacements.
    const QList<LaunchObservation> launches = {
        launch(RuntimePreference::mac(), 1),
        launch(RuntimePreference::automatic(), 2),
        launch(RuntimePreference::cloud(QStringLiteral("box")), 3),
        launch(RuntimePreference::container(), 4, QStringLiteral("no image")),
        launch(RuntimePreference::automatic(), 5),
    };
    const QList<MoveObservation> moves = {move(true, 1), move(true, 2), move(false, 3), move(true, 4)};
    const RuntimeConfidence confidence = build(launches, moves);

    ASSERT_EQ(confidence.components.size(), 2);
    const ConfidenceComponent& launchesRow = confidence.components[0];
    EXPECT_EQ(launchesRow, (ConfidenceComponent{QStringLiteral("launches"), QStringLiteral("Successful launches"), 2, 3,
                                                QStringLiteral("2 more ran without naming a runtime, so they prove "
                                                               "nothing either way.")}));
    EXPECT_EQ(confidence.automaticPlacements, 2);
    EXPECT_EQ(confidence.components[1],
              (ConfidenceComponent{QStringLiteral("moves"), QStringLiteral("Successful moves"), 3, 4,
                                   QStringLiteral("Counted from moves this phone watched finish.")}));
    // Passes and totals are summed over the rows first: 2+3 over 3+4 is 71.4, rounded to 71.
    // Counting the automatic launches as passes would have given 7 of 9, or 78.
    EXPECT_EQ(confidence.percent(), 71); // 5 of 7
    EXPECT_EQ(launchesRow.ratioText(), QStringLiteral("2/3"));
    EXPECT_EQ((ConfidenceComponent{QStringLiteral("moves"), {}, 0, 4, {}}).ratioText(), QStringLiteral("0/4"));

    // The caveat's number follows the automatic launches, and with none of them there is no
    // caveat.
    const RuntimeConfidence oneAutomatic =
        build({launch(RuntimePreference::mac(), 1), launch(RuntimePreference::automatic(), 1)});
    ASSERT_EQ(oneAutomatic.components.size(), 1);
    EXPECT_TRUE(oneAutomatic.components[0].caveat->startsWith(QStringLiteral("1 more ran without naming")));

    const RuntimeConfidence noAutomatic = build({launch(RuntimePreference::mac(), 1)});
    EXPECT_FALSE(noAutomatic.components[0].caveat);
}

TEST(RuntimeConfidence, EmptyFallbackReasonFailsAndAutomaticLaunchesStillGiveLatency)
{
    // The reason is empty but present, and presence alone marks the launch as failed. The figure
    // is then a real 0, not a missing one.
    const RuntimeConfidence emptyReason = build({launch(RuntimePreference::mac(), 1, QString())});
    EXPECT_EQ(emptyReason.components[0].passed, 0);
    EXPECT_EQ(emptyReason.percent(), 0);

    // Without a stated runtime there is no launches row, but latency is still averaged. The second
    // launch has no latency and is left out of the divisor: (2.0 + 4.0) / 2 is 3.0 from 2 samples.
    const RuntimeConfidence onlyAutomatic = build({
        launch(RuntimePreference::automatic(), 1, std::nullopt, 2.0),
        launch(RuntimePreference::automatic(), 2),
        launch(RuntimePreference::automatic(), 3, std::nullopt, 4.0),
    });
    EXPECT_TRUE(onlyAutomatic.components.isEmpty());
    EXPECT_EQ(onlyAutomatic.automaticPlacements, 3);
    EXPECT_EQ(onlyAutomatic.launchSamples, 2);
    EXPECT_EQ(onlyAutomatic.averageLaunch, 3.0);
}

TEST(RuntimeConfidence, ReconnectsAreTalliedFromReadableCounts)
{
    const Date t1 = kNow.addingSeconds(-100);
    const Date t2 = kNow.addingSeconds(-10);
    // Readable counts are 2, 0 and +3, so the sum is 5 across 3 workers; a zero still counts as a
    // worker. The unreadable x, -1 and empty string carry the newest date, kNow, so letting one of
    // them in would replace t2 as the latest reconnect.
    const QList<Worker> workers = {
        workerWith(QStringLiteral("2"), t1),  workerWith(QStringLiteral("0")),
        workerWith(QStringLiteral("+3"), t2), workerWith(QStringLiteral("x"), kNow),
        workerWith(QStringLiteral("-1"), kNow), workerWith(QString(), kNow),
        workerWith(std::nullopt),
    };
    const RuntimeConfidence confidence = build({}, {}, workers);
    ASSERT_TRUE(confidence.reconnections);
    EXPECT_EQ(*confidence.reconnections, (ReconnectionFact{5, 3, t2}));
    EXPECT_TRUE(confidence.components.isEmpty()) << "reconnects never make a row";
    EXPECT_FALSE(confidence.percent());
    EXPECT_EQ(RuntimeConfidence::reconnectionNote(confidence.reconnections), RuntimeConfidence::reconnectionTallyText);

    // Adding 5 to the largest qint64 must stop at that maximum, since signed overflow is
    // undefined.
    const auto saturated = build({}, {}, {workerWith(QStringLiteral("9223372036854775807")), workerWith(QStringLiteral("5"))});
    EXPECT_EQ(saturated.reconnections->count, std::numeric_limits<qint64>::max());
}

TEST(RuntimeConfidence, Texts)
{
    // The second number picks the wording: 1 gives the singular sentence, while 0 and 3 take the
    // plural.
    EXPECT_EQ((ReconnectionFact{4, 1, {}}).detail(),
              QStringLiteral("Counted across one worker's whole life, not just this window. Nothing records a worker "
                             "that dropped and never came back, so this is a tally rather than a ratio, and it isn't "
                             "in the figure above."));
    EXPECT_TRUE((ReconnectionFact{4, 3, {}}).detail().startsWith(QStringLiteral("Counted across 3 workers' whole lives, ")));
    EXPECT_TRUE((ReconnectionFact{0, 0, {}}).detail().startsWith(QStringLiteral("Counted across 0 workers' whole lives, ")));

    // size() counts UTF-16 units and the next line counts UTF-8 bytes; the two extra bytes come
    // from text outside ASCII.
    EXPECT_EQ(RuntimeConfidence::basisText.size(), 99);
    EXPECT_EQ(RuntimeConfidence::basisText.toUtf8().size(), 101);

    const double inf = std::numeric_limits<double>::infinity();
    // The form is chosen before rounding, so 59.96 stays in seconds and prints as 60.0 s, while 60
    // becomes 1 min. From there seconds are whole, 89.5 giving 1 min 30 s, and an hour stays 60
    // min. Negative and infinite values keep the seconds form, and so does 1e19, which is beyond
    // the qint64 maximum of about 9.2e18.
    const std::pair<double, const char*> durations[] = {
        {12.34, "12.3 s"},  {59.96, "60.0 s"}, {60, "1 min"},     {89.5, "1 min 30 s"},
        {3600, "60 min"},   {-5, "-5.0 s"},   {inf, "inf s"},     {-inf, "-inf s"},
        {1e19, "10000000000000000000.0 s"},
    };
    for (const auto& [seconds, text] : durations)
        EXPECT_EQ(RuntimeConfidence::durationText(seconds), QString::fromUtf8(text)) << seconds;
    EXPECT_EQ(RuntimeConfidence::durationText(std::nan("")), QStringLiteral("nan s"));
}

TEST(RuntimeConfidence, FigureOfHandMadeRowsSaturates)
{
    constexpr qint64 max = std::numeric_limits<qint64>::max();
    RuntimeConfidence confidence;
    // Built by hand, since passes far above the total wouldn't come from counting. The result is
    // held at the qint64 maximum where the sum and the scaling to percent would overflow.
    confidence.components = {ConfidenceComponent{QStringLiteral("a"), {}, max, 1, {}},
                             ConfidenceComponent{QStringLiteral("b"), {}, max, 1, {}}};
    EXPECT_EQ(confidence.percent(), max);
    // 1 of 8 is 12.5 percent, and the half rounds up to 13.
    confidence.components = {ConfidenceComponent{QStringLiteral("a"), {}, 1, 8, {}}};
    EXPECT_EQ(confidence.percent(), 13);
    // The totals 3 and -3 add up to 0, so no division takes place even though one row alone would
    // give a figure.
    confidence.components = {ConfidenceComponent{QStringLiteral("a"), {}, 2, 3, {}},
                             ConfidenceComponent{QStringLiteral("b"), {}, 0, -3, {}}};
    EXPECT_FALSE(confidence.percent()) << "a total below 1 gives no figure";
}

TEST(RuntimeConfidence, MoveObservationDecodesStrictly)
{
    const MoveObservation observed = move(true, 1);
    EXPECT_EQ(decodeJson<MoveObservation>(encodeJson(observed)), observed);
    // QJsonObject returns its keys sorted, so this checks which keys exist and not the order they
    // were written in.
    EXPECT_EQ(toJson(observed).toObject().keys(),
              (QStringList{QStringLiteral("at"), QStringLiteral("id"), QStringLiteral("succeeded"),
                           QStringLiteral("targetHostName")}));

    // Unlike a boot progress record, a move has no defaults for these cases: a missing id or date,
    // a null host name and a string in place of the boolean each throw.
    const char* bad[] = {
        R"({"targetHostName":"b","succeeded":true,"at":"2024-01-01T00:00:00.000Z"})",
        R"({"id":"m","targetHostName":"b","succeeded":"yes","at":"2024-01-01T00:00:00.000Z"})",
        R"({"id":"m","targetHostName":"b","succeeded":true})",
        R"({"id":"m","targetHostName":null,"succeeded":true,"at":"2024-01-01T00:00:00.000Z"})",
    };
    for (const char* json : bad)
        EXPECT_THROW((void)decodeJson<MoveObservation>(QByteArray(json)), DecodingError) << json;
    // An unknown extra key is still ignored.
    EXPECT_NO_THROW((void)decodeJson<MoveObservation>(
        QByteArrayLiteral(R"({"id":"m","targetHostName":"b","succeeded":true,"at":"2024-01-01T00:00:00.000Z","x":1})")));
}
