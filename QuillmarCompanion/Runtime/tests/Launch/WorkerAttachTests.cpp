// The attach step, the event pump and the removal of a worker, over a started runtime with
// real stores and real command jobs.

#include "AttachFixture.h"

#include "QuillmarCompanion/Runtime/Fleet/AttachedAgent.h"
#include "protocol/Messages/Payload.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QFile>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::runWithin;

class WorkerAttachTest : public ::testing::Test, protected AttachFixture {};

// The process state letter of /proc/<pid>/stat ('T' stopped, 'S' sleeping …).
QChar processState(qint64 pid)
{
    QFile stat(u"/proc/" + QString::number(pid) + u"/stat");
    if (!stat.open(QIODevice::ReadOnly))
        return u'?';
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close < 0 || close + 2 >= line.size() ? u'?' : QChar::fromLatin1(line.at(close + 2));
}

TEST_F(WorkerAttachTest, aJobInAGitWorkTreeRunsThroughTheHubAndDetachesAtItsEnd)
{
    ASSERT_TRUE(startHub());
    const QString tree = gitWorkTree();
    QList<RuntimeLifecycle> lifecycles;
    QObject::connect(&hub->fleet(), &FleetService::adaptersChanged, &hub->fleet(), [&] {
        for (const AttachedRuntime& attached : hub->fleet().adapters()) {
            if (lifecycles.isEmpty() || lifecycles.last() != attached.lifecycle)
                lifecycles.append(attached.lifecycle);
        }
    });

    const auto id = launch(job(QStringLiteral("echo '@@STAGE 0.5 building' >&2; sleep 0.2; echo built")),
                           {.name = QStringLiteral("Builder"), .role = QStringLiteral("builder"), .folder = tree});

    ASSERT_TRUE(id);
    EXPECT_TRUE(listed(*id));
    EXPECT_EQ(hub->statusMessage(), u"Deterministic Runtime worker started in tree");
    ASSERT_TRUE(waitUntil([&] { return !hub->fleet().adapters().contains(*id); }));
    EXPECT_EQ(lifecycles, (QList<RuntimeLifecycle>{RuntimeLifecycle::registered, RuntimeLifecycle::connected,
                                                   RuntimeLifecycle::running, RuntimeLifecycle::detached}));
    EXPECT_EQ(storedKinds(*id), (QStringList{u"startedTask"_s, u"progress"_s, u"finishedTask"_s}));
    EXPECT_TRUE(runWithin(hub->stores().store()->verifyChain()).isIntact());
    ASSERT_TRUE(waitUntil([&] {
        const std::optional<Worker> worker = hub->stores().registry()->worker(*id);
        return worker && worker->status == WorkerStatus::idle && !worker->currentTaskID;
    }));
    const QList<WorkerTask> tasks = hub->stores().registry()->tasks();
    ASSERT_EQ(tasks.size(), 1);
    EXPECT_TRUE(tasks[0].finishedAt.has_value());
    const Worker worker = *hub->stores().registry()->worker(*id);
    EXPECT_EQ(worker.name, u"Builder");
    EXPECT_EQ(worker.runtime, u"Deterministic Runtime");
    EXPECT_EQ(worker.provider, AgentProvider::deterministic);
    EXPECT_EQ(worker.avatarSymbol, u"person.crop.circle");
    EXPECT_EQ(worker.machineID, hub->startup().identity().machineID);
    EXPECT_EQ(worker.capabilities, (QSet<QString>{u"streaming"_s, u"commands"_s}));
    EXPECT_TRUE(calls->contains(u"fileWorkerIntoSession Builder"_s));
    EXPECT_TRUE(calls->contains(u"prepareWorkerFolder Builder tree"_s));
    EXPECT_EQ(hub->supervision().runningPumps(), 0);
}

TEST_F(WorkerAttachTest, aPhoneCommandPausesAndResumesTheJobsProcessGroup)
{
    ASSERT_TRUE(startHub());
    const QString tree = gitWorkTree();
    const auto id = launch(sleepingJob(), {.name = QStringLiteral("Sleeper"), .folder = tree});
    ASSERT_TRUE(id);
    const qint64 group = waitForGroup(tree);
    ASSERT_GT(group, 0);
    const DeviceReply noReply = [](Payload) -> QCoro::Task<void> { co_return; };

    runWithin(hub->handleInbound(Payload::CommandCase{WorkerCommand::pause(*id)}, DeviceID::random(), noReply));
    EXPECT_TRUE(waitUntil([&] { return processState(group) == u'T'; }, 60000)) << processState(group).toLatin1();
    runWithin(hub->handleInbound(Payload::CommandCase{WorkerCommand::resume(*id)}, DeviceID::random(), noReply));
    EXPECT_TRUE(waitUntil([&] { return processState(group) == u'S'; }, 60000)) << processState(group).toLatin1();
    ASSERT_TRUE(waitUntil([&] { return storedKinds(*id).contains(u"resumed"_s); }));
    EXPECT_EQ(storedKinds(*id), (QStringList{u"startedTask"_s, u"paused"_s, u"resumed"_s}));
}

TEST_F(WorkerAttachTest, theProgramsStopEndsAnAttachedJobAndRecordsItsEndBeforeTheStoresClose)
{
    ASSERT_TRUE(startHub());
    const QString tree = gitWorkTree();
    const auto id = launch(sleepingJob(), {.name = QStringLiteral("Sleeper"), .folder = tree});
    ASSERT_TRUE(id);
    const qint64 group = waitForGroup(tree);

    EXPECT_EQ(runWithin(hub->startup().shutDown()), 0);

    EXPECT_TRUE(groupGone(group));
    EXPECT_EQ(hub->startup().launched().running(), 0);
    EXPECT_TRUE(hub->fleet().adapters().isEmpty());
    const eventstore::EventStore reopened = runWithin(eventstore::EventStore::open(dataFolder() + u"/quillmar.sqlite"));
    QStringList kinds;
    for (const WorkerEvent& event : runWithin(reopened.recentEvents(50))) {
        if (event.workerID == *id)
            kinds.append(event.kind.caseName());
    }
    EXPECT_EQ(kinds, (QStringList{u"startedTask"_s, u"finishedTask"_s}));
    EXPECT_TRUE(runWithin(reopened.verifyChain()).isIntact());
    reopened.close();
}

TEST_F(WorkerAttachTest, stopAndRemoveWorkerEndsTheJobOnceAndAlwaysTellsThePhones)
{
    ASSERT_TRUE(startHub());
    const QString tree = gitWorkTree();
    const auto id = launch(sleepingJob(), {.name = QStringLiteral("Sleeper"), .folder = tree});
    ASSERT_TRUE(id);
    const qint64 group = waitForGroup(tree);
    ASSERT_TRUE(waitUntil([&] { return storedKinds(*id).contains(u"startedTask"_s); }));
    calls->clear();

    runWithin(hub->stopAndRemoveWorker(*id));

    EXPECT_TRUE(groupGone(group));
    EXPECT_FALSE(listed(*id));
    EXPECT_FALSE(hub->stores().registry()->worker(*id));
    EXPECT_FALSE(hub->fleet().adapters().contains(*id));
    EXPECT_EQ(snapshotsSent(), 1);
    ASSERT_TRUE(waitUntil([&] { return hub->supervision().runningPumps() == 0; }));
    EXPECT_EQ(storedKinds(*id), (QStringList{u"startedTask"_s, u"finishedTask"_s}));

    runWithin(hub->stopAndRemoveWorker(*id));
    EXPECT_EQ(snapshotsSent(), 2);
    EXPECT_EQ(storedKinds(*id).count(u"finishedTask"_s), 1);
}

} // namespace
} // namespace quillmar::runtime::tests
