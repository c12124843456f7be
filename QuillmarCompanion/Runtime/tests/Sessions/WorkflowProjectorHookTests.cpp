// The session service's workflow task projector over a composed runtime's real session store:
// made by the start-up's step through the forwarded owner, and asked by the session commands
// before a task's status is set. And the automation file reader's limit on a template's text.

#include "QuillmarCompanion/Runtime/Automation/AutomationFileReader.h"
#include "QuillmarCompanion/Runtime/Capture/CaptureOutboxService.h"
#include "QuillmarCompanion/Runtime/Hub/ForwardedStartupSessions.h"
#include "QuillmarCompanion/Runtime/Sessions/SessionService.h"

#include "QuillmarCore/Workflow/WorkflowTaskProjection.h"
#include "QuillmarCore/Workflow/WorkflowTaskProjector.h"

#include "models/Workflow/WorkflowMachineCatalog.h"

#include "HubFixture.h"
#include "TaskWait.h"

#include <gtest/gtest.h>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::runWithin;
namespace Projection = workflow::WorkflowTaskProjection;

struct WorkflowProjectorHook : ::testing::Test, HubFixture {};

TEST_F(WorkflowProjectorHook, TheStartUpMakesTheProjectorAndTheSessionCommandsAskIt)
{
    SessionService& service = runtime->sessionService();
    // Before the session manager exists none is made.
    service.createWorkflowProjector(DeviceID::random());
    EXPECT_EQ(service.workflowProjector(), nullptr);

    openStores();
    ForwardedStartupSessions owners({.outbox = nullptr, .sweeper = &service});
    owners.createWorkflowProjector(DeviceID::random());
    const std::shared_ptr<workflow::WorkflowTaskProjector> projector = service.workflowProjector();
    ASSERT_NE(projector, nullptr);

    // A run the projector mirrors (without a runner, as while no automation centre installs it).
    Automation automation;
    automation.id = u"inv"_s;
    automation.name = u"Invoices"_s;
    automation.action.machineID = WorkflowMachineCatalog::invoice().id;
    automation.action.solutionID = u"sol-1"_s;
    runWithin(projector->observe(workflow::WorkflowMachineSignal{workflow::WorkflowMachineSignal::Entered{
        u"R1"_s, automation, u"extract"_s, WorkflowRunState::start(WorkflowMachineCatalog::invoice()), {}}}));
    const WorkTask run = *sessions->task(Projection::taskID(u"R1"_s, std::nullopt));
    const WorkTask copied = *sessions->createTask(WorkTaskID::random(), run.sessionID, std::nullopt, u"Mine"_s,
                                                  std::nullopt, {}, std::nullopt, WorkTaskStatus::queued, std::nullopt,
                                                  u"machine"_s, run.metadata, clock.now());

    const auto setStatus = [&](const WorkTaskID& task, WorkTaskStatus status) {
        runWithin(service.performSessionCommand(
            SessionCommand{run.sessionID, SessionCommand::Action::TaskSetStatus{task, status}}));
    };
    // The run's own task is refused; the user's task with copied metadata is the user's.
    setStatus(run.id, WorkTaskStatus::done);
    EXPECT_EQ(sessions->task(run.id)->status, WorkTaskStatus::running);
    setStatus(copied.id, WorkTaskStatus::done);
    EXPECT_EQ(sessions->task(copied.id)->status, WorkTaskStatus::done);
}

// The import hands the reader a decoded text: one over 1 MiB in UTF-8 is refused as its file is.
TEST(AutomationFileReader, ATemplateTextOverOneMebibyteIsRefusedWithItsSentence)
{
    const AutomationFileReader reader;
    const QString head = u"---\nname: Digest\n---\n## Steps\n- Read\n"_s;
    EXPECT_EQ(reader.parseTemplate(head).steps, QStringList{u"Read"_s});
    // Under the limit in UTF-16 code units, over it in UTF-8 bytes.
    const QString large = head + QString(600 * 1024, QChar(u'\u00E9'));
    try {
        (void)reader.parseTemplate(large);
        ADD_FAILURE() << "read";
    } catch (const Error& error) {
        EXPECT_EQ(error.message(), u"This file is larger than 1 MiB, too large for a template. Nothing was imported."_s);
    }
}

} // namespace
} // namespace quillmar::runtime::tests
