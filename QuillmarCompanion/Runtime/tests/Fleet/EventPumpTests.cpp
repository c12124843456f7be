// The event pump of an attachment: lifecycle promotion, publication on the bus and the
// tear-down at the stream's end, over a started runtime with a scripted agent.

#include "AttachFixture.h"

#include "QuillmarCompanion/Runtime/Fleet/AttachedAgent.h"

#include "QtPrinters.h"

#include "QuillmarCompanion/Runtime/Supervision/SupervisionService.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::runWithin;

// Each test puts a scripted agent into the fleet's adapter map, starts its pump and judges the
// outcome from outside: by the events in the store, the adapter map, the running pumps and, once
// the runtime is gone, the agent's stop count. The pump works asynchronously, so results are
// awaited with waitUntil before they are compared. Workers are fresh random ids, which keeps the
// stored events of one attachment apart from those of another.
class EventPumpTest : public ::testing::Test, protected AttachFixture {
protected:
    // A fatal failure here makes gtest skip the test body, so no test reaches through a hub that
    // did not start.
    void SetUp() override { ASSERT_TRUE(startHub()); }

    // The agent attached to the worker at `lifecycle`, its pump started.
    std::shared_ptr<IAgentAdapter> attach(const WorkerID& worker, const std::shared_ptr<ScriptedAgent>& agent,
                                          RuntimeLifecycle lifecycle)
    {
        // The same wrapper goes into the map and to the pump, because the stream's end is tested
        // against the identity of the attached adapter.
        auto attached = std::make_shared<AttachedAgent>(agent);
        hub->fleet().editAdapters([&](FleetService::Adapters& adapters) {
            adapters.insert(worker, AttachedRuntime{attached, lifecycle, RuntimeHealth::unknown});
        });
        // Started only after the map holds the entry: the first event needs a lifecycle to
        // promote, and a stream that has already ended needs an entry to remove.
        hub->supervision().startPump(worker, attached);
        return attached;
    }
};

TEST_F(EventPumpTest, onlyAConnectedAttachmentRunsFromItsFirstEvent)
{
    // Lifecycle before the events and after them: connected moves on to running, while registered
    // and crashed stay as they were.
    const QList<std::pair<RuntimeLifecycle, RuntimeLifecycle>> cases{
        {RuntimeLifecycle::registered, RuntimeLifecycle::registered},
        {RuntimeLifecycle::connected, RuntimeLifecycle::running},
        {RuntimeLifecycle::crashed, RuntimeLifecycle::crashed},
    };
    for (const auto& [before, after] : cases) {
        SCOPED_TRACE(rawValue(before).toStdString());
        // The rows share one hub, so each takes its own worker; otherwise the count of two stored
        // kinds below would include the events of earlier rows.
        const WorkerID worker = WorkerID::random();
        const auto agent = std::make_shared<ScriptedAgent>();
        attach(worker, agent, before);

        agent->emitFor(worker, WorkerEventKind::progress(0.5, std::nullopt));
        agent->emitFor(worker, WorkerEventKind::progress(0.75, std::nullopt));

        ASSERT_TRUE(waitUntil([&] { return storedKinds(worker).size() == 2; }));
        EXPECT_EQ(hub->fleet().adapters().value(worker).lifecycle, after);
    }
}

TEST_F(EventPumpTest, theStreamsEndRemovesOnlyItsOwnAttachment)
{
    // Ends at once: the attachment goes.
    const WorkerID quick = WorkerID::random();
    const auto ended = std::make_shared<ScriptedAgent>();
    // Stopped before it is attached, so the pump meets a finished stream and has no event to
    // store.
    runWithin(ended->stop());
    attach(quick, ended, RuntimeLifecycle::connected);
    EXPECT_TRUE(waitUntil([&] { return !hub->fleet().adapters().contains(quick); }));
    EXPECT_TRUE(storedKinds(quick).isEmpty());

    // Attached again meanwhile: the old pump leaves the new attachment alone.
    const WorkerID worker = WorkerID::random();
    const auto old = std::make_shared<ScriptedAgent>();
    attach(worker, old, RuntimeLifecycle::connected);
    // The replacement gets no pump of its own, so the count of running pumps can fall to zero when
    // the old one ends.
    const auto replacement = std::make_shared<AttachedAgent>(std::make_shared<ScriptedAgent>());
    hub->fleet().editAdapters([&](FleetService::Adapters& adapters) {
        adapters.insert(worker, AttachedRuntime{replacement, RuntimeLifecycle::connected, RuntimeHealth::unknown});
    });
    runWithin(old->stop());
    // The map is meant to stay unchanged and so cannot show that the old pump is done; the pump
    // count can.
    ASSERT_TRUE(waitUntil([&] { return hub->supervision().runningPumps() == 0; }));
    EXPECT_EQ(hub->fleet().adapters().value(worker).adapter, replacement);
    EXPECT_EQ(hub->fleet().adapters().value(worker).lifecycle, RuntimeLifecycle::connected);
}

TEST_F(EventPumpTest, eventsOfAWorkerTheRegistryDoesNotKnowAreRecordedAndChangeNothingElse)
{
    const WorkerID stranger = WorkerID::random();
    const auto agent = std::make_shared<ScriptedAgent>();
    attach(stranger, agent, RuntimeLifecycle::connected);
    // Read after attaching, so the comparison below covers the event alone.
    const std::uint64_t version = hub->stores().registry()->snapshotVersion();

    // A task start is the telling kind here: for a worker the registry knows, it would add a task.
    agent->emitFor(stranger, WorkerEventKind::startedTask(u"ghost"_s));

    ASSERT_TRUE(waitUntil([&] { return storedKinds(stranger) == QStringList{QStringLiteral("startedTask")}; }));
    EXPECT_FALSE(hub->stores().registry()->worker(stranger));
    EXPECT_TRUE(hub->stores().registry()->tasks().isEmpty());
    EXPECT_EQ(hub->stores().registry()->snapshotVersion(), version);
    EXPECT_TRUE(runWithin(hub->stores().store()->verifyChain()).isIntact());
}

TEST_F(EventPumpTest, aBurstPastThePublishWindowIsRecordedInTheOrderGiven)
{
    const WorkerID worker = WorkerID::random();
    const auto agent = std::make_shared<ScriptedAgent>();
    const QUuid request = QUuid::createUuid();
    int approvalsRecorded = 0;
    // Another id adds 100, so the single check for 1 at the end catches a missing, a repeated and
    // a foreign approval alike.
    QObject::connect(&hub->supervision(), &SupervisionService::approvalRequestRecorded,
                     [&](const QUuid& id) { approvalsRecorded += id == request ? 1 : 100; });
    // Yielded before the pump reads any: the burst is all there at once, an approval in it.
    constexpr int kBurst = 2 * int(SupervisionService::kPumpPublishWindow) + 10;
    for (int index = 0; index < kBurst; ++index) {
        agent->emitFor(worker, WorkerEventKind::progress(double(index) / kBurst, std::nullopt));
        if (index == kBurst / 2)
            agent->emitFor(worker, WorkerEventKind::needsApproval(request));
    }
    attach(worker, agent, RuntimeLifecycle::connected);

    // Asks for more events than the burst holds, so surplus ones would show in the size instead of
    // being cut off. Sorting by ordinal gives the order of recording, whatever order the read
    // returns.
    const auto stored = [&] {
        QList<WorkerEvent> events = runWithin(hub->stores().store()->recentEvents(2 * kBurst));
        std::sort(events.begin(), events.end(), [](const WorkerEvent& a, const WorkerEvent& b) { return a.ordinal < b.ordinal; });
        return events;
    };
    ASSERT_TRUE(waitUntil([&] { return stored().size() == kBurst + 1; }, 60000));
    const QList<WorkerEvent> events = stored();
    int next = 0;
    for (qsizetype at = 0; at < events.size(); ++at) {
        // The approval was emitted after the progress of index kBurst / 2. Indexes 0 to kBurst / 2
        // fill that many places plus one, which puts it at kBurst / 2 + 1.
        if (at == kBurst / 2 + 1) {
            EXPECT_TRUE(events[at].kind.is<WorkerEventKind::NeedsApproval>());
            continue;
        }
        const auto* progress = events[at].kind.as<WorkerEventKind::Progress>();
        ASSERT_NE(progress, nullptr) << at;
        // The counter moves on progress events only, so the approval's place does not shift the
        // expected values: the progress right after it is still compared with index kBurst / 2 +
        // 1.
        EXPECT_DOUBLE_EQ(progress->percent, double(next++) / kBurst) << at;
    }
    EXPECT_EQ(next, kBurst);
    EXPECT_EQ(approvalsRecorded, 1);
    EXPECT_TRUE(runWithin(hub->stores().store()->verifyChain()).isIntact());
}

TEST_F(EventPumpTest, aRuntimeGoneMidStreamLeavesThePumpReadingUntilTheEnd)
{
    const WorkerID worker = WorkerID::random();
    const auto agent = std::make_shared<ScriptedAgent>();
    attach(worker, agent, RuntimeLifecycle::connected);
    agent->emitFor(worker, WorkerEventKind::progress(0.1, std::nullopt));
    // The first event has to be stored before the runtime goes, which proves that the pump was
    // already reading.
    ASSERT_TRUE(waitUntil([&] { return storedKinds(worker).size() == 1; }));

    // From here the hub pointer is null, so the rest is judged by the agent, which the test owns
    // itself.
    hub.reset();
    agent->emitFor(worker, WorkerEventKind::progress(0.2, std::nullopt));

    // The launched tasks' token went with the runtime: the pump ends its agent and itself.
    EXPECT_TRUE(waitUntil([&] { return agent->stops == 1; }, 60000));
    // Keeps the event loop turning a little longer, so that work still queued after the stop can
    // run before the fixture is torn down.
    QTest::qWait(20);
}

} // namespace
} // namespace quillmar::runtime::tests
