// How the runtime's state announces writes: equal values silently, references always, and
// in-place edits of maps and lists once.

#include "RuntimeFixture.h"

#include "QuillmarCompanion/Runtime/Approvals/ApprovalService.h"
#include "QuillmarCompanion/Runtime/Devices/DeviceLinkService.h"
#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/Status/StatusService.h"

#include "QuillmarCore/Sessions/SessionManager.h"
#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "models/Sessions/SessionGroup.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>

namespace quillmar::runtime::tests {
namespace {

// These tests count Qt signals to pin down when a write to runtime state is announced. A table
// runs setters on the status, device, fleet and store services, first bringing a property to a
// known value, then attaching a spy, then writing. Separate tests cover in-place edits, the policy
// engine, and the CompanionRuntime facade, which forwards service signals and derives its status
// text and session groups from their state. Every test composes its own runtime from a fixture, so
// counts start from a fresh state.
ApprovalRequest approval(const QString& title)
{
    ApprovalRequest request;
    // A random id makes two requests with the same title unequal. A test that needs an equal value
    // has to reuse one object.
    request.id = QUuid::createUuid();
    request.workerID = WorkerID::random();
    request.title = title;
    return request;
}

// One row of the table: prepare, spy and write run in that order on the same runtime.
struct AnnounceCase {
    const char* name;
    // Brings the property to a known value before the spy starts.
    std::function<void(CompanionRuntime&)> prepare;
    // Returns a pointer because QSignalSpy is a QObject and can't be copied. It is created late,
    // so signals sent during prepare aren't counted.
    std::function<std::unique_ptr<QSignalSpy>(CompanionRuntime&)> spy;
    std::function<void(CompanionRuntime&)> write;
    // Exact number of signals expected from write alone.
    int notices;
};

TEST(RuntimeAnnounce, WritesAnnounceByTheKindOfValue)
{
    // Created once outside the rows, so that prepare and write hand over the very same object.
    const auto sameSessions = sessions::SessionManager::memoryOnly(QStringLiteral("test"));
    // Captured by reference and used in both steps of the list rows, which is what makes the two
    // lists equal.
    const ApprovalRequest first = approval(QStringLiteral("deploy"));
    const auto statusSpy = [](CompanionRuntime& r) {
        return std::make_unique<QSignalSpy>(&r.status(), &StatusService::statusMessageChanged);
    };
    const auto runningSpy = [](CompanionRuntime& r) {
        return std::make_unique<QSignalSpy>(&r.status(), &StatusService::isRunningChanged);
    };
    const auto portSpy = [](CompanionRuntime& r) {
        return std::make_unique<QSignalSpy>(&r.devices(), &DeviceLinkService::listeningPortChanged);
    };
    const auto approvalsSpy = [](CompanionRuntime& r) {
        return std::make_unique<QSignalSpy>(&r.fleet(), &FleetService::pendingApprovalsChanged);
    };
    const auto sessionsSpy = [](CompanionRuntime& r) {
        return std::make_unique<QSignalSpy>(&r.stores(), &RuntimeStores::sessionsChanged);
    };
    // For rows that start from the runtime's initial state. The "running, equal" row relies on
    // that state being not running.
    const auto nothing = [](CompanionRuntime&) {};

    // Plain values and lists are compared, so writing an equal one gives 0 signals and a different
    // one gives 1. A store is held by reference and gives 1 even when the same object is set
    // again.
    const std::vector<AnnounceCase> cases = {
        {"status message, equal", [](CompanionRuntime& r) { r.status().setStatusMessage(QStringLiteral("Ready")); },
         statusSpy, [](CompanionRuntime& r) { r.status().setStatusMessage(QStringLiteral("Ready")); }, 0},
        {"status message, different", [](CompanionRuntime& r) { r.status().setStatusMessage(QStringLiteral("Ready")); },
         statusSpy, [](CompanionRuntime& r) { r.status().setStatusMessage(std::nullopt); }, 1},
        {"running, equal", nothing, runningSpy, [](CompanionRuntime& r) { r.status().setRunning(false); }, 0},
        {"running, different", nothing, runningSpy, [](CompanionRuntime& r) { r.status().setRunning(true); }, 1},
        {"listening port, equal", [](CompanionRuntime& r) { r.devices().setListeningPort(quint16(7420)); }, portSpy,
         [](CompanionRuntime& r) { r.devices().setListeningPort(quint16(7420)); }, 0},
        {"listening port, different", [](CompanionRuntime& r) { r.devices().setListeningPort(quint16(7420)); },
         portSpy, [](CompanionRuntime& r) { r.devices().setListeningPort(quint16(7421)); }, 1},
        {"list, equal", [&](CompanionRuntime& r) { r.fleet().setPendingApprovals({first}); }, approvalsSpy,
         [&](CompanionRuntime& r) { r.fleet().setPendingApprovals({first}); }, 0},
        {"list, different", [&](CompanionRuntime& r) { r.fleet().setPendingApprovals({first}); }, approvalsSpy,
         [&](CompanionRuntime& r) { r.fleet().setPendingApprovals({first, approval(QStringLiteral("push"))}); }, 1},
        {"the same store object again", [&](CompanionRuntime& r) { r.stores().setSessions(sameSessions); },
         sessionsSpy, [&](CompanionRuntime& r) { r.stores().setSessions(sameSessions); }, 1},
    };

    for (const AnnounceCase& c : cases) {
        SCOPED_TRACE(c.name);
        RuntimeFixture fixture;
        // Composed anew for each row, because the values left by an earlier row would change what
        // counts as equal.
        auto runtime = fixture.compose();
        c.prepare(*runtime);
        const auto spy = c.spy(*runtime);
        c.write(*runtime);
        EXPECT_EQ(spy->count(), c.notices);
    }
}

// Editing the map through editAdapters must announce the change without a separate setter call.
TEST(RuntimeAnnounce, OneInsertIntoTheAttachedWorkersIsOneNotice)
{
    RuntimeFixture fixture;
    auto runtime = fixture.compose();
    QSignalSpy adapters(&runtime->fleet(), &FleetService::adaptersChanged);

    runtime->fleet().editAdapters([](FleetService::Adapters& map) {
        // The null adapter is enough here, as the test reads nothing but the size of the map.
        map.insert(WorkerID::random(), AttachedRuntime{nullptr, RuntimeLifecycle::running, RuntimeHealth::healthy});
    });

    EXPECT_EQ(adapters.count(), 1);
    EXPECT_EQ(runtime->fleet().adapters().size(), 1);
}

TEST(RuntimeAnnounce, ThePolicyEngineIsAnnouncedOnEveryAssignment)
{
    RuntimeFixture fixture;
    auto runtime = fixture.compose();
    QSignalSpy policy(&runtime->approvals(), &ApprovalService::policyChanged);

    // Assigns the policy that is already set. A comparison for equality would give 0 here, so this
    // fails if the property starts to skip equal values.
    runtime->approvals().setPolicy(runtime->approvals().policy());

    EXPECT_EQ(policy.count(), 1);
}

// The spies listen on the runtime itself while the writes go to its services, so a missing forward
// shows up as a count of 0.
TEST(RuntimeAnnounce, TheFacadeForwardsWhatViewsRead)
{
    RuntimeFixture fixture;
    auto runtime = fixture.compose();
    QSignalSpy status(runtime.get(), &CompanionRuntime::statusMessageChanged);
    QSignalSpy port(runtime.get(), &CompanionRuntime::listeningPortChanged);
    QSignalSpy devices(runtime.get(), &CompanionRuntime::connectedDeviceCountChanged);

    runtime->status().setStatusMessage(QStringLiteral("Failed to bind a listening port"));
    runtime->devices().setListeningPort(quint16(7420));
    // The count is already 0, so this is silent. Raising to 1 and lowering back to 0 give the two
    // notices, and the last call is silent again.
    runtime->devices().lowerConnectedDeviceCount();
    runtime->devices().raiseConnectedDeviceCount();
    runtime->devices().lowerConnectedDeviceCount();
    runtime->devices().lowerConnectedDeviceCount();

    EXPECT_EQ(status.count(), 1);
    EXPECT_EQ(runtime->statusMessage(), QStringLiteral("Failed to bind a listening port"));
    EXPECT_EQ(port.count(), 1);
    // A known port decides this text even though a failure message is set and the runtime was
    // never marked as running.
    EXPECT_EQ(runtime->statusText(), QStringLiteral("Listening on port 7420"));
    // Lowered below zero it stays at zero, silently.
    EXPECT_EQ(devices.count(), 2);
    EXPECT_EQ(runtime->connectedDeviceCount(), 0);
}

// Walks the text through its states in order, since each expectation builds on the writes before
// it.
TEST(RuntimeAnnounce, StatusTextFollowsRunStateUntilAPortIsKnown)
{
    RuntimeFixture fixture;
    auto runtime = fixture.compose();

    EXPECT_EQ(runtime->statusText(), QStringLiteral("Stopped"));
    runtime->status().setRunning(true);
    EXPECT_EQ(runtime->statusText(), QString::fromUtf8("Starting\u2026"));
    runtime->devices().setListeningPort(quint16(9));
    // Stopping doesn't bring back "Stopped", because the port is still set and takes precedence
    // over the run state.
    runtime->status().setRunning(false);
    EXPECT_EQ(runtime->statusText(), QStringLiteral("Listening on port 9"));
}

// Session groups have no setter here. They are computed from the directory's workers and the
// fleet's sessions and tasks, and a change to any of the three lists announces them.
TEST(RuntimeAnnounce, SessionGroupsFollowTheirThreeLists)
{
    RuntimeFixture fixture;
    auto runtime = fixture.compose();
    QSignalSpy groups(runtime.get(), &CompanionRuntime::sessionGroupsChanged);
    EXPECT_TRUE(runtime->sessionGroups().isEmpty());

    const WorkSessionID caseID = WorkSessionID::random();
    Worker worker;
    worker.id = WorkerID::random();
    worker.name = QStringLiteral("Ada");
    worker.status = WorkerStatus::working;
    // The shared id is what ties the worker, the session records and the task into one group.
    worker.setSessionID(caseID);
    runtime->directory().setWorkers({worker});
    // A worker alone is enough for a notice, before any session record exists.
    EXPECT_EQ(groups.count(), 1);

    WorkSession first;
    first.id = caseID;
    first.name = QStringLiteral("Draft name");
    // Copied from first, so both records carry the same id and differ in name alone. That sets up
    // the check that the later one names the group.
    WorkSession later = first;
    later.name = QStringLiteral("Docs");
    runtime->fleet().setWorkSessions({first, later});
    EXPECT_EQ(groups.count(), 2);

    WorkTask task;
    task.id = WorkTaskID::random();
    task.sessionID = caseID;
    task.status = WorkTaskStatus::running;
    runtime->fleet().setWorkTasks({task});
    EXPECT_EQ(groups.count(), 3);

    // Derived at the read: one case, named by the later record, with its worker and task.
    const QList<SessionGroup> cases = runtime->sessionGroups();
    // Asserts rather than expects, because the checks below index into the list. Two records with
    // one id must give one group.
    ASSERT_EQ(cases.size(), 1);
    EXPECT_EQ(cases[0].id, caseID);
    EXPECT_EQ(cases[0].name, QStringLiteral("Docs"));
    EXPECT_EQ(cases[0].workers, QList<Worker>{worker});
    EXPECT_EQ(cases[0].taskCount, 1);
    // Matches the inputs: the worker is working and its task is running.
    EXPECT_EQ(cases[0].activity(), SessionActivity::running);
    // Writes the same task again, so the count has to stay at 3.
    runtime->fleet().setWorkTasks({task});
    EXPECT_EQ(groups.count(), 3) << "an equal list announces nothing";
}

} // namespace
} // namespace quillmar::runtime::tests
