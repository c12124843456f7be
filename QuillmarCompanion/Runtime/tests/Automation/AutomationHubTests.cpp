// Automations through a composed and started runtime: the real automation centre, session
// service and approvals over the real stores; a workflow machine run mirrored as tasks of its
// case and steered from them.

#include "QuillmarCompanion/Runtime/Approvals/ApprovalService.h"
#include "QuillmarCompanion/Runtime/Automation/AutomationCenter.h"
#include "QuillmarCompanion/Runtime/Automation/AutomationGates.h"
#include "QuillmarCompanion/Runtime/Automation/AutomationService.h"
#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Gateways/GatewayService.h"
#include "QuillmarCompanion/Runtime/Sessions/SessionService.h"

#include "QuillmarCore/Automation/AutomationEngine.h"
#include "QuillmarCore/EventStore/EventStore.h"
#include "QuillmarCore/Sessions/SessionManager.h"
#include "QuillmarCore/Workflow/WorkflowTaskProjection.h"

#include "models/Sessions/Commands/SessionCommand.h"
#include "models/Workflow/WorkflowMachineCatalog.h"

#include "EventWait.h"
#include "QtPrinters.h"
#include "StartupFixture.h"
#include "TaskWait.h"

#include <gtest/gtest.h>

#include <QTcpSocket>
#include <QTest>
#include <QUrl>

namespace quillmar::runtime::tests {
namespace {

using quillmar::tests::runWithin;
using quillmar::tests::waitUntil;
using namespace Qt::Literals::StringLiterals;
namespace Projection = workflow::WorkflowTaskProjection;

// The real automation centre, session steps and approval steps of the start-up.
struct AutomationHub : StartupFixture {
    std::unique_ptr<CompanionRuntime> hub;
    // The runner's waits between dispatch attempts pass.
    ClockDriver driver{clock};

    AutomationHub()
    {
        adjustEnvironment = [](Environment& environment) {
            environment.startup.owners.automation = nullptr;
            environment.startup.owners.sessions = nullptr;
            environment.startup.owners.approvals = nullptr;
        };
    }
    ~AutomationHub()
    {
        if (hub && hub->stores().registry())
            runWithin(hub->startup().shutDown());
    }

    // Composed and started, the centre configured.
    bool start()
    {
        hub = composeStartup();
        return startAndSettle(*hub) && waitUntil([this] { return centre().engine() != nullptr; });
    }

    AutomationCenter& centre() { return *hub->automation().center(); }

    std::optional<ExecutionRecord> run(const QString& automationID)
    {
        const QList<ExecutionRecord> records = runWithin(centre().engine()->runHistory(automationID, 10));
        return records.isEmpty() ? std::nullopt : std::optional(records.constFirst());
    }

    std::optional<WorkTask> task(const QString& runID, std::optional<QString> state)
    {
        return hub->stores().sessions()->task(Projection::taskID(runID, std::move(state)));
    }
};

// An invoice run that no runtime can serve: its extraction is tried twice, then a person is asked.
Automation unservedInvoices()
{
    Automation automation;
    automation.id = u"invoices"_s;
    automation.name = u"Invoices"_s;
    automation.enabled = true;
    automation.trigger = Trigger(u"manual"_s, std::nullopt, std::nullopt);
    automation.runtime = RuntimePreference::container();
    automation.concurrency = Concurrency::parallel(10);
    automation.action.machineID = WorkflowMachineCatalog::invoice().id;
    automation.action.solutionID = u"sol-invoices"_s;
    // No agent of this computer runs it either.
    automation.action.recipe.runtime = u"nonesuch"_s;
    return automation;
}

TEST(AutomationHub, AMachineRunShowsAsTasksOfItsCaseAndIsSteeredFromThem)
{
    AutomationHub f;
    ASSERT_TRUE(f.start());
    ASSERT_TRUE(f.hub->sessionService().workflowProjector());
    runWithin(f.centre().save(unservedInvoices()));
    runWithin(f.centre().runNow(u"invoices"_s));

    QString runID;
    ASSERT_TRUE(waitUntil([&] {
        const std::optional<ExecutionRecord> record = f.run(u"invoices"_s);
        runID = record ? record->id : QString();
        const std::optional<WorkTask> asking = record ? f.task(runID, u"needs_human"_s) : std::nullopt;
        return asking && asking->intent == u"Invoice processing needs a look."_s;
    }));
    const std::optional<WorkTask> runTask = f.task(runID, std::nullopt);
    ASSERT_TRUE(runTask);
    EXPECT_EQ(runTask->name, u"Invoices"_s);
    EXPECT_EQ(runTask->createdBy, u"machine"_s);
    for (const QString& state : WorkflowMachineCatalog::invoice().stateOrder()) {
        const std::optional<WorkTask> stateTask = f.task(runID, state);
        ASSERT_TRUE(stateTask) << state.toStdString();
        EXPECT_EQ(stateTask->parentID, runTask->id);
        EXPECT_EQ(stateTask->sessionID, runTask->sessionID);
    }

    // Cancelling the run's task cancels the run itself: the status is the runner's to give.
    runWithin(f.hub->sessionService().performSessionCommand(
        {runTask->sessionID, SessionCommand::Action::TaskSetStatus{runTask->id, WorkTaskStatus::cancelled}}));
    ASSERT_TRUE(waitUntil([&] {
        const std::optional<ExecutionRecord> record = f.run(u"invoices"_s);
        return record && record->finishedAt.has_value();
    }));
    const std::optional<ExecutionRecord> ended = f.run(u"invoices"_s);
    ASSERT_TRUE(ended && ended->verdict);
    EXPECT_EQ(ended->verdict->kind(), RunVerdict::Kind::cancelled);
    ASSERT_TRUE(waitUntil([&] {
        const std::optional<WorkTask> closed = f.task(runID, std::nullopt);
        return closed && closed->status != WorkTaskStatus::running;
    }));
}

// A post to an automation's webhook through the started ingest gateway: a wrong token is
// refused, the right one starts a run whose end (no runtime serves it) is recorded.
TEST(AutomationHub, AWebhookPostThroughTheIngestGatewayStartsARecordedRun)
{
    AutomationHub f;
    ASSERT_TRUE(f.start());
    const std::optional<QString> endpoint = f.hub->gateways().ingestEndpoint();
    ASSERT_TRUE(endpoint);
    const int port = QUrl(*endpoint).port();
    ASSERT_GT(port, 0);
    Automation hook = unservedInvoices();
    hook.id = u"hook"_s;
    hook.action.machineID.reset();
    hook.trigger = Trigger(u"webhook.received"_s, u"webhook://hook"_s, u"s3cret-token"_s);
    runWithin(f.centre().save(hook));

    // The status code of one post, read off the reply's first line.
    const auto post = [&](const QByteArray& token) {
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
        EXPECT_TRUE(socket.waitForConnected(60000));
        const QByteArray body = R"({"invoice": 4711})";
        socket.write("POST /automation/webhook/hook HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                     "X-Quillmar-Webhook-Token: " + token + "\r\nContent-Length: " + QByteArray::number(body.size())
                     + "\r\nConnection: close\r\n\r\n" + body);
        QByteArray reply;
        waitUntil([&] {
            if (socket.bytesAvailable() > 0 || socket.waitForReadyRead(10))
                reply += socket.readAll();
            return reply.contains("\r\n");
        });
        return reply.split(' ').value(1).toInt();
    };
    EXPECT_EQ(post("wrong"), 403);
    EXPECT_FALSE(f.run(u"hook"_s));
    EXPECT_EQ(post("s3cret-token"), 202);
    std::optional<ExecutionRecord> record;
    ASSERT_TRUE(waitUntil([&] {
        record = f.run(u"hook"_s);
        return record && record->finishedAt.has_value();
    }));
    ASSERT_TRUE(record->verdict);
    EXPECT_EQ(record->verdict->kind(), RunVerdict::Kind::failed);
    EXPECT_TRUE(record->error.value_or(QString()).contains(u"no runtime available"_s)) << record->error->toStdString();
}

// A result gate is a pending approval like any other: listed for the window, and decided by this
// computer through the approvals as the window decides, with the decision on record first.
TEST(AutomationHub, AGateIsPendingForTheWindowAndThisComputerDecidesIt)
{
    AutomationHub f;
    ASSERT_TRUE(f.start());
    Automation automation = unservedInvoices();
    automation.name = u"Nightly report"_s;
    ExecutionRecord record;
    record.id = u"RUN-1"_s;
    record.workerID = WorkerID::random();
    JobResult result;
    result.summary = u"Three invoices filed."_s;

    // A decision of this computer's on each gate it opens; what each gate answered.
    const auto decide = [&](bool allow) {
        std::optional<bool> approved;
        QCoro::Task<void> waiting = [](AutomationCenter& centre, Automation automation, ExecutionRecord record,
                                       JobResult result, std::optional<bool>& approved) -> QCoro::Task<void> {
            approved = co_await centre.requireApproval(std::move(automation), std::move(record), std::move(result));
        }(f.centre(), automation, record, result, approved);
        QUuid id;
        EXPECT_TRUE(waitUntil([&] {
            for (const ApprovalRequest& listed : f.hub->fleet().pendingApprovals()) {
                if (listed.title == u"Automation gate: Nightly report"_s && f.centre().gates().pendingGates().contains(listed.id))
                    id = listed.id;
            }
            return !id.isNull();
        }));
        // The presentation has returned once the paired devices were sent the request.
        QTest::qWait(50);
        runWithin(f.hub->approvals().decideApproval(id, allow));
        EXPECT_TRUE(waitUntil([&] { return approved.has_value(); }));
        runWithin(std::move(waiting));
        EXPECT_FALSE(f.hub->approvals().pendingApprovalIndex().contains(id));
        EXPECT_TRUE(waitUntil([&] { return f.hub->fleet().pendingApprovals().isEmpty(); }));
        return std::pair{id, approved.value_or(false)};
    };
    const auto [approvedID, approved] = decide(true);
    EXPECT_TRUE(approved);
    const auto [refusedID, refused] = decide(false);
    EXPECT_FALSE(refused);

    // One row each, as this computer's, with the request's own words.
    const QList<ApprovalDecisionRecord> rows = runWithin(f.hub->stores().store()->approvalDecisions(10));
    ASSERT_EQ(rows.size(), 2);
    QHash<QUuid, ApprovalDecisionRecord> byID;
    for (const ApprovalDecisionRecord& row : rows)
        byID.insert(row.requestID, row);
    EXPECT_EQ(byID.value(approvedID).verdict, u"approve"_s);
    EXPECT_EQ(byID.value(refusedID).verdict, u"reject"_s);
    for (const ApprovalDecisionRecord& row : rows) {
        EXPECT_EQ(row.source, ApprovalDecisionRecord::Source::macLocal);
        EXPECT_EQ(row.title, u"Automation gate: Nightly report"_s);
        EXPECT_EQ(row.detail, u"Three invoices filed."_s);
        EXPECT_EQ(row.workerID, record.workerID->description());
        EXPECT_EQ(row.risk, u"critical"_s);
    }
}

} // namespace
} // namespace quillmar::runtime::tests
