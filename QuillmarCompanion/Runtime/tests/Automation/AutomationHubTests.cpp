// Automations through a composed and started runtime: the real automation centre, session
// service and approvals over the real stores; a workflow machine run mirrored as tasks of its
// case and steered from them.

#include "QuillmarCompanion/Runtime/Automation/AutomationCenter.h"
#include "QuillmarCompanion/Runtime/Automation/AutomationService.h"
#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Sessions/SessionService.h"

#include "QuillmarCore/Automation/AutomationEngine.h"
#include "QuillmarCore/Sessions/SessionManager.h"
#include "QuillmarCore/Workflow/WorkflowTaskProjection.h"

#include "models/Sessions/Commands/SessionCommand.h"
#include "models/Workflow/WorkflowMachineCatalog.h"

#include "EventWait.h"
#include "QtPrinters.h"
#include "StartupFixture.h"
#include "TaskWait.h"

#include <gtest/gtest.h>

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

} // namespace
} // namespace quillmar::runtime::tests
