// The runtime hosts' health records: the traffic throttle, agent counts, which hosts are due
// for a check, and the records kept in a real defaults file across launches.

#include "QuillmarCompanion/Runtime/Remote/RuntimeHealthCenter.h"

#include "models/Foundation/UserDefaults.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>

using namespace quillmar;
using namespace quillmar::runtime;

namespace {

// A whole second, so the stored number has no fraction: 1700000000 less the 978307200 seconds from
// 1970 to 2001 is 721692800, the digits the relaunch test looks for in the stored JSON.
const Date kHealthStart = Date::fromUnixSeconds(1'700'000'000.0);

// Members are destroyed in reverse order: the center goes before the defaults it was built on, and
// the folder with the defaults file goes last. Keep that order when adding members.
struct HealthCenterTest : ::testing::Test {
    QTemporaryDir folder;
    std::unique_ptr<UserDefaults> defaults = std::make_unique<UserDefaults>(folder.filePath(QStringLiteral("d.ini")));
    std::unique_ptr<RuntimeHealthCenter> center = std::make_unique<RuntimeHealthCenter>(*defaults);

    // A new launch over the same defaults file.
    void relaunch()
    {
        // The center goes first because it was built on the defaults object replaced below. The
        // sync comes before the new object opens the same path, so that it reads what the old one
        // had still to write.
        center.reset();
        defaults->sync();
        defaults = std::make_unique<UserDefaults>(folder.filePath(QStringLiteral("d.ini")));
        center = std::make_unique<RuntimeHealthCenter>(*defaults);
    }
};

} // namespace

TEST_F(HealthCenterTest, TrafficIsTakenAtMostOnceAMinutePerHost)
{
    // A gap of 59 s is dropped and one of exactly 60 s is taken. A signal 5 s earlier than the
    // last one, as after a clock set back, is dropped too and does not move the stamp.
    const struct {
        double secondsLater;
        bool taken;
    } cases[] = {{59, false}, {60, true}, {-5, false}};
    for (const auto& c : cases) {
        // The cases share one defaults file, so a new center would load the previous case's
        // record; setRecords({}) clears it. The traffic stamps are not stored, so each new center
        // starts with its throttle open.
        RuntimeHealthCenter fresh(*defaults);
        fresh.setRecords({});
        fresh.record(QStringLiteral("box"), RuntimeHostSignal::traffic(), kHealthStart);
        // Attached after the first signal, so the count covers the second one alone.
        QSignalSpy stamps(&fresh, &RuntimeHealthCenter::lastTrafficAtChanged);
        const Date later = kHealthStart.addingSeconds(c.secondsLater);
        fresh.record(QStringLiteral("box"), RuntimeHostSignal::traffic(), later);
        EXPECT_EQ(fresh.lastTrafficAt().value(QStringLiteral("box")), c.taken ? later : kHealthStart) << c.secondsLater;
        EXPECT_EQ(fresh.records().value(QStringLiteral("box")).lastSeen, c.taken ? later : kHealthStart);
        EXPECT_EQ(stamps.count(), c.taken ? 1 : 0);
    }
    // The throttle is per host.
    center->record(QStringLiteral("a"), RuntimeHostSignal::traffic(), kHealthStart);
    // One second after host a, well inside the minute, yet host b is still taken.
    center->record(QStringLiteral("b"), RuntimeHostSignal::traffic(), kHealthStart.addingSeconds(1));
    EXPECT_EQ(center->records().size(), 2);
}

TEST_F(HealthCenterTest, ASignalThatChangesNothingStoresNothing)
{
    QSignalSpy records(center.get(), &RuntimeHealthCenter::recordsChanged);
    // An empty host ID is ignored even with a verified signal. A count of 0 for an unknown host
    // creates no record, since it says nothing new. The defaults key must not even exist
    // afterwards.
    center->record(QString(), RuntimeHostSignal::verified(), kHealthStart);
    center->record(QStringLiteral("idle"), RuntimeHostSignal::agentCount(0), kHealthStart);
    EXPECT_TRUE(center->records().isEmpty());
    EXPECT_EQ(records.count(), 0);
    EXPECT_FALSE(defaults->contains(RuntimeHealthCenter::kDefaultsKey.toString()));

    center->record(QStringLiteral("box"), RuntimeHostSignal::reached(0.04), kHealthStart);
    EXPECT_EQ(records.count(), 1);
    // The same latency at the same instant produces an equal record, and setting the current
    // records again changes nothing either, so the count of announcements stays at one.
    center->record(QStringLiteral("box"), RuntimeHostSignal::reached(0.04), kHealthStart);
    center->setRecords(center->records());
    EXPECT_EQ(records.count(), 1);
}

TEST_F(HealthCenterTest, AgentCountsReachEveryKnownOrCountedHost)
{
    center->record(QStringLiteral("known"), RuntimeHostSignal::reached(0.1), kHealthStart);
    center->recordAgentCounts({{QStringLiteral("known"), 3}}, kHealthStart);
    ASSERT_EQ(center->records().value(QStringLiteral("known")).agentCount, 3);

    // No counts: every known host drops to 0, and no record is made.
    center->recordAgentCounts({}, kHealthStart);
    EXPECT_EQ(center->records().value(QStringLiteral("known")).agentCount, 0);
    EXPECT_EQ(center->records().keys(), QStringList{QStringLiteral("known")});

    // A counted host without a record gets one holding the count alone.
    center->recordAgentCounts({{QStringLiteral("new"), 2}}, kHealthStart);
    // Built from defaults, so the comparison also proves that lastSeen stays unset: being counted
    // does not make a host seen.
    RuntimeHostHealth expected;
    expected.hostID = QStringLiteral("new");
    expected.agentCount = 2;
    EXPECT_EQ(center->records().value(QStringLiteral("new")), expected);
}

TEST_F(HealthCenterTest, WhichHostsAreDue)
{
    const Date now = kHealthStart;
    // Places a successful contact in the past, so each host below differs only by the age of its
    // last contact.
    const auto seen = [&](const QString& id, double secondsAgo) {
        center->record(id, RuntimeHostSignal::reached(0.01), now.addingSeconds(-secondsAgo));
    };
    seen(QStringLiteral("seen299"), 299);
    seen(QStringLiteral("seen301"), 301);
    seen(QStringLiteral("seen600"), 600);
    // Failed 100 s ago, after it was last seen: unreachable, not due until the failure is 600 s old.
    seen(QStringLiteral("failing"), 400);
    // The failure is newer than the contact 400 s ago, so it decides both the status and when the
    // host is due. At now + 499 it is 599 s old, and at now + 500 it reaches 600 and the host is
    // due.
    center->record(QStringLiteral("failing"), RuntimeHostSignal::failed(QStringLiteral("refused")), now.addingSeconds(-100));
    ASSERT_EQ(center->records().value(QStringLiteral("failing")).status(now, 300), RuntimeHostStatus::unreachable);

    // A host without a record is due at once. Due starts at 600 s inclusive, so seen301 is not due
    // although it is already past the 300 s window that status is given above.
    const struct {
        const char16_t* id;
        Date at;
        bool due;
    } cases[] = {
        {u"unknown", now, true},
        {u"seen299", now, false},
        {u"seen301", now, false},
        {u"seen600", now, true},
        {u"failing", now, false},
        {u"failing", now.addingSeconds(499), false},
        {u"failing", now.addingSeconds(500), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(center->isDue(QString::fromUtf16(c.id), c.at), c.due) << QString::fromUtf16(c.id).toStdString();
    // The answer keeps the order the IDs were passed in and leaves out those not due.
    EXPECT_EQ(center->dueHostIDs({QStringLiteral("seen600"), QStringLiteral("seen299"), QStringLiteral("unknown")}, now),
              (QStringList{QStringLiteral("seen600"), QStringLiteral("unknown")}));
}

TEST_F(HealthCenterTest, RecordsSurviveARelaunchAndForgettingRemovesThem)
{
    center->record(QStringLiteral("kept"), RuntimeHostSignal::reached(0.25), kHealthStart);
    center->record(QStringLiteral("gone"), RuntimeHostSignal::traffic(), kHealthStart);
    center->setLastRefreshPassAt(kHealthStart);
    // Copied before the relaunch, since the center it comes from is destroyed there.
    const RuntimeHealthCenter::Records before = center->records();
    // Dates are seconds since 2001 in the stored JSON.
    EXPECT_TRUE(defaults->data(RuntimeHealthCenter::kDefaultsKey.toString())
                    .contains(QByteArray::number(kHealthStart.secondsSince(Date::fromReferenceSeconds(0)), 'f', 0)));

    relaunch();
    EXPECT_EQ(center->records(), before);
    // Only the records are stored. The traffic stamps and the time of the last pass start empty,
    // so the first traffic after a launch is taken whatever came just before it.
    EXPECT_TRUE(center->lastTrafficAt().isEmpty());
    EXPECT_EQ(center->lastRefreshPassAt(), std::nullopt);

    QSignalSpy records(center.get(), &RuntimeHealthCenter::recordsChanged);
    center->forget(QStringLiteral("gone"));
    center->forget(QStringLiteral("never-there"));
    // Two calls, two announcements: forgetting an unknown host emits recordsChanged as well.
    EXPECT_EQ(records.count(), 2);
    relaunch();
    EXPECT_EQ(center->records().keys(), QStringList{QStringLiteral("kept")});
}

TEST_F(HealthCenterTest, StoredDataThatDoesNotDecodeGivesNoRecords)
{
    for (const QByteArray& stored : {QByteArray("[1,2]"), QByteArray("{\"box\":{\"lastSeen\":1}}"), QByteArray("nope")}) {
        // The three values fail in different ways: a list where a map belongs, a record with
        // nothing but lastSeen, and text that is not JSON. In each case the center starts empty
        // and leaves the bytes alone, and a relaunch must not write an empty map over them.
        defaults->setData(RuntimeHealthCenter::kDefaultsKey.toString(), stored);
        relaunch();
        EXPECT_TRUE(center->records().isEmpty()) << stored.toStdString();
        // The data stays until the next save.
        EXPECT_EQ(defaults->data(RuntimeHealthCenter::kDefaultsKey.toString()), stored);
    }
}
