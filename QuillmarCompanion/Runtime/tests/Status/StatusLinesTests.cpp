// The status lines, the runtime status for the phones and the usage rollups.

#include "HubFixture.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace quillmar::runtime::tests {
namespace {

using quillmar::tests::runWithin;

class StatusLinesTest : public ::testing::Test, protected HubFixture {};

TEST_F(StatusLinesTest, statusTextFollowsThePortThenTheRunState)
{
    EXPECT_EQ(status().statusText(), QStringLiteral("Stopped"));
    status().setRunning(true);
    EXPECT_EQ(status().statusText(), QStringLiteral("Starting\u2026"));
    // Eight letters and one ellipsis character; three separate dots would make 11.
    EXPECT_EQ(status().statusText().size(), 9);
    runtime->devices().setListeningPort(8443);
    // The run state goes off while the port stays set, which shows that a known port wins over
    // "Stopped".
    status().setRunning(false);
    EXPECT_EQ(status().statusText(), QStringLiteral("Listening on port 8443"));
    EXPECT_EQ(status().listeningPortValue(), 8443);
}

TEST_F(StatusLinesTest, scheduleTickHealthByAge)
{
    EXPECT_EQ(status().scheduleTickHealth(), QStringLiteral("not running"));
    // The loop is running but no tick has been recorded yet, which reads as starting and not as
    // late.
    status().setScheduleLoopRunning(true);
    EXPECT_EQ(status().scheduleTickHealth(), QStringLiteral("starting\u2026"));
    // The cases sit on both sides of each limit. Seconds are shown up to 59 and whole minutes
    // after that, rounded down. The warning starts above 180 seconds, so 180 and 181 both read
    // "3m" but only the second one warns.
    const struct {
        double age;
        QString line;
    } cases[] = {
        {59, QStringLiteral("ticking \u00b7 last 59s ago")},
        {60, QStringLiteral("ticking \u00b7 last 1m ago")},
        {180, QStringLiteral("ticking \u00b7 last 3m ago")},
        {181, QStringLiteral("\u26a0\ufe0f last tick 3m ago \u2014 schedules may not be firing")},
        {240, QStringLiteral("\u26a0\ufe0f last tick 4m ago \u2014 schedules may not be firing")},
        // A tick in the future (the clock was set back) counts as just now.
        {-30, QStringLiteral("ticking \u00b7 last 0s ago")},
    };
    for (const auto& c : cases) {
        // The tick is placed relative to the manual clock, so the age is exact. An age of -30 puts
        // it half a minute ahead of now.
        status().setLastScheduleTickAt(clock.now().addingSeconds(-c.age));
        EXPECT_EQ(status().scheduleTickHealth(), c.line) << c.age;
    }
}

TEST_F(StatusLinesTest, macRuntimeStatusFromTheRecordedFacts)
{
    using Kind = ContainerEngineKind;
    const ContainerEngineStatus apple{Kind::appleContainer, QStringLiteral("/usr/bin/container")};
    const ContainerEngineStatus docker{Kind::docker, QStringLiteral("/usr/bin/docker")};
    // Nothing recorded: the always-present fields only.
    MacRuntimeStatus bare;
    bare.dockerEngineAvailable = false;
    bare.browserCaptureEnabled = false;
    bare.cloudRuntimeConnected = false;
    EXPECT_EQ(status().macRuntimeStatus(), bare);

    // Apple's engine with Docker beside it, running, a build under way, a boot.
    defaults->setBool(QStringLiteral("companion.sandboxRuntimesEnabled"), true);
    facts->engine = apple;
    facts->engineRunning = true;
    facts->docker = docker;
    // Differs from engineRunning on purpose: if the two running states were mixed up, the
    // comparison below would fail.
    facts->dockerRunning = false;
    facts->captureIngress = true;
    facts->imageBuild = true;
    facts->cloud = true;
    // The boots are stored by name, but the status carries them as a plain list without the names.
    status().setRemoteBootsByName({{QStringLiteral("ada"), RemoteBootProgress{}}});
    MacRuntimeStatus full;
    full.sandboxedRuntimesEnabled = true;
    full.containerEngineRunning = true;
    full.containerEngineInstalled = true;
    full.dockerEngineAvailable = true;
    full.dockerEngineRunning = false;
    full.browserCaptureEnabled = true;
    full.imageBuildInProgress = true;
    full.cloudRuntimeConnected = true;
    full.remoteBoots = QList<RemoteBootProgress>{RemoteBootProgress{}};
    EXPECT_EQ(status().macRuntimeStatus(), full);

    // Docker beside another engine: not available, and its running state absent.
    facts->engine = ContainerEngineStatus{Kind::colima, QStringLiteral("/usr/bin/colima")};
    // The Docker facts from above are still recorded and only the main engine has changed, so the
    // difference comes from the kind of that engine.
    const MacRuntimeStatus other = status().macRuntimeStatus();
    EXPECT_EQ(other.dockerEngineAvailable, false);
    // EXPECT_FALSE on an optional asks that it holds no value, whereas the comparison with false
    // above needs a value that is false.
    EXPECT_FALSE(other.dockerEngineRunning);
    // An engine status without a path: recorded but not installed.
    facts->engine = ContainerEngineStatus{Kind::appleContainer, std::nullopt};
    // The status is worked out from the facts on each call, so changing a fact is enough and
    // nothing has to be refreshed.
    EXPECT_EQ(status().macRuntimeStatus().containerEngineInstalled, false);
    // No build: no field at all.
    facts->imageBuild = false;
    EXPECT_FALSE(status().macRuntimeStatus().imageBuildInProgress);
}

TEST_F(StatusLinesTest, clearingARemoteBootSendsTheStatusOnlyWhenAnEntryWent)
{
    status().setRemoteBootsByName({{QStringLiteral("ada"), RemoteBootProgress{}}});
    runWithin(status().clearRemoteBoot(QStringLiteral("grace")));
    // An unknown name sends nothing. The empty log also shows that setting the boots did not send
    // a status by itself.
    EXPECT_TRUE(calls->isEmpty());
    runWithin(status().clearRemoteBoot(QStringLiteral("ada")));
    EXPECT_EQ(*calls, QStringList{QStringLiteral("runtimeStatus")});
    // An assertion and not an expectation, because first() on an empty list must not be reached.
    ASSERT_EQ(broadcaster->statuses.size(), 1);
    // When the last boot goes, the field is absent altogether and not an empty list.
    EXPECT_FALSE(broadcaster->statuses.first().remoteBoots);
    EXPECT_TRUE(status().remoteBootsByName().isEmpty());
}

TEST_F(StatusLinesTest, usageRollupsAreEmptyWithoutALedger)
{
    EXPECT_TRUE(runWithin(status().usageRollups()).isEmpty());
    // The ledger's figures arrive after the first query and the same service then reports them, so
    // the earlier empty answer was not kept.
    ledger->rollups = UsageRollups{
        {QStringLiteral("sol"), UsageRollup{2, 10, 20, 0, 0, 0, 2, UsdAmount::fromDouble(0.5)}}};
    const UsageRollups rollups = runWithin(status().usageRollups());
    EXPECT_EQ(rollups.keys(), QStringList{QStringLiteral("sol")});
    EXPECT_EQ(rollups.value(QStringLiteral("sol")).totalCostUSD, UsdAmount::fromDouble(0.5));
}

TEST_F(StatusLinesTest, lookupsKeepOneWorkersEventsAndTasks)
{
    const WorkerID ada = WorkerID::random();
    WorkerEvent mine;
    mine.workerID = ada;
    WorkerEvent other;
    other.workerID = WorkerID::random();
    // The other worker's event comes first, so a lookup that took entries by position would fail.
    fleet().setRecentEvents({other, mine});
    WorkerTask task;
    task.workerID = ada;
    // The second task keeps its default worker ID, which does not match the random one and must be
    // filtered out.
    fleet().setActiveTasks({task, WorkerTask{}});
    EXPECT_EQ(fleet().eventsOfWorker(ada), QList<WorkerEvent>{mine});
    EXPECT_EQ(fleet().tasksOfWorker(ada), QList<WorkerTask>{task});
}

} // namespace
} // namespace quillmar::runtime::tests
