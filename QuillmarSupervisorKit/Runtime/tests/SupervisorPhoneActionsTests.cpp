// The dispatch of a pinned device's actions: what decides for a worker, its policy, its box
// or its authority only for phones; turns and commands to the holding worker's channel or
// one line; declined session commands and ignored messages one line each; snapshots to the
// sender.

#include "QuillmarSupervisorKit/Runtime/SupervisorPhoneActions.h"

#include "protocol/IngestFrames/IngestServerFrame.h"

#include "models/Foundation/Clock.h"

#include "TaskWait.h"

#include <gtest/gtest.h>

namespace quillmar::tests {
namespace phone_actions_tests {

using supervisor::SupervisorPhoneActions;
namespace Inbound = supervisor::SupervisorInbound;

// Chosen once and shared by the tests: perform passes it in, and the recording handlers compare it
// with the request's sender, so a dispatch that lost or swapped the sender fails there.
const DeviceID kSender = DeviceID::random();
// The one worker that channelOf finds a channel for; a fresh WorkerID::random() stands for a
// worker held elsewhere or nowhere.
const WorkerID kHeld = WorkerID::random();

// The handlers capture this rig by pointer and write into its lists, so it must stay in place
// while a task runs. Tests take a new one wherever earlier records would blur a count.
struct Rig {
    ManualClock clock;
    QStringList lines;
    // The action names handed over, with their sender.
    QStringList handled;
    // Each server frame with the channel it was addressed to, in sending order.
    QList<std::pair<IngestServerFrame, QString>> frames;
    // Left empty, applySessionCommand reports handled, which logs nothing; a test sets a declined
    // outcome to see the line the dispatch makes of it.
    std::optional<sessioncommands::Outcome> sessionOutcome;

    template <typename Case>
    SupervisorPhoneActions::Handler<Case> record(QString name)
    {
        // Ignores the action's own payload, so default-constructed cases will do. The clock is
        // never advanced here, so request.now must equal it exactly.
        return [this, name](Case, SupervisorPhoneActions::Request request) -> QCoro::Task<void> {
            EXPECT_EQ(request.sender, kSender);
            EXPECT_EQ(request.now, clock.now());
            handled.append(name);
            co_return;
        };
    }

    // Builds a new dispatcher over this rig for each call. No handler is set for beginPeerFile;
    // the last test depends on that gap.
    SupervisorPhoneActions actions()
    {
        SupervisorPhoneActions::Handlers h;
        h.clock = &clock;
        h.log = [this](const QString& line) { lines.append(line); };
        h.channelOf = [](const WorkerID& worker) -> std::optional<QString> {
            if (worker == kHeld)
                return QStringLiteral("chan-1");
            return std::nullopt;
        };
        h.sendServerFrame = [this](IngestServerFrame frame, QString channel) -> QCoro::Task<void> {
            frames.append({std::move(frame), std::move(channel)});
            co_return;
        };
        // Takes only the request and no case value, so it cannot come from record() and checks the
        // sender itself.
        h.sendSnapshot = [this](SupervisorPhoneActions::Request request) -> QCoro::Task<void> {
            EXPECT_EQ(request.sender, kSender);
            handled.append(QStringLiteral("sendSnapshot"));
            co_return;
        };
        h.applySessionCommand = [this](SessionCommand, SupervisorPhoneActions::Request)
            -> QCoro::Task<sessioncommands::Outcome> {
            handled.append(QStringLiteral("applySessionCommand"));
            co_return sessionOutcome.value_or(sessioncommands::Outcome::handled());
        };
        h.resolveApproval = record<Inbound::ResolveApproval>(QStringLiteral("resolveApproval"));
        h.sendKnowledge = record<Inbound::SendKnowledge>(QStringLiteral("sendKnowledge"));
        h.adoptPolicy = record<Inbound::AdoptPolicy>(QStringLiteral("adoptPolicy"));
        h.serveJournal = record<Inbound::ServeJournal>(QStringLiteral("serveJournal"));
        h.setAuthority = record<Inbound::SetAuthority>(QStringLiteral("setAuthority"));
        h.rememberPeerFiles = record<Inbound::RememberPeerFiles>(QStringLiteral("rememberPeerFiles"));
        h.finishPeerFile = record<Inbound::FinishPeerFile>(QStringLiteral("finishPeerFile"));
        h.spawnWorkerHere = record<Inbound::SpawnWorkerHere>(QStringLiteral("spawnWorkerHere"));
        h.pinPeer = record<Inbound::PinPeer>(QStringLiteral("pinPeer"));
        h.deleteWorkerHere = record<Inbound::DeleteWorkerHere>(QStringLiteral("deleteWorkerHere"));
        return SupervisorPhoneActions(std::move(h));
    }

    // The dispatcher is a temporary that lives to the end of the full expression, so it is still
    // there while runWithin runs its task.
    void perform(Inbound::Action action, Inbound::Sender sender = Inbound::Sender::phone)
    {
        runWithin(actions().performAction(Inbound::Received{sender, std::move(action)}, kSender));
    }
};

TEST(SupervisorPhoneActions, MachinePeersGetJournalsFilesAndSnapshotsOnly)
{
    // The prompt names kHeld because the phone half expects exactly one effect: for an unheld
    // worker it would log a line and send no frame.
    const QList<Inbound::Action> phoneOnly{
        Inbound::ResolveApproval{}, Inbound::AdoptPolicy{}, Inbound::SpawnWorkerHere{}, Inbound::DeleteWorkerHere{},
        Inbound::SetAuthority{},    Inbound::PinPeer{},     Inbound::PromptWorker{kHeld, QStringLiteral("go")},
        Inbound::ApplySessionCommand{}, Inbound::SendKnowledge{},
    };
    for (const Inbound::Action& action : phoneOnly) {
        const QString name = SupervisorPhoneActions::actionName(action);
        // Separate rigs for the two senders, so that nothing recorded for the machine peer can
        // count towards the phone's total.
        Rig refused;
        refused.perform(action, Inbound::Sender::machinePeer);
        EXPECT_EQ(refused.lines, QStringList{u"refusing " + name + u" from a machine peer"});
        EXPECT_TRUE(refused.handled.isEmpty());
        EXPECT_TRUE(refused.frames.isEmpty());

        Rig served;
        served.perform(action, Inbound::Sender::phone);
        EXPECT_TRUE(served.lines.isEmpty()) << served.lines.join(u'\n').toStdString();
        // Eight of the nine actions end in a handler (1 + 0) and the prompt ends in a frame (0 +
        // 1), so the sum is 1 for each.
        EXPECT_EQ(served.handled.size() + served.frames.size(), 1) << name.toStdString();
    }
    for (const Inbound::Action& action : QList<Inbound::Action>{Inbound::ServeJournal{}, Inbound::RememberPeerFiles{},
                                                                 Inbound::FinishPeerFile{}, Inbound::SendSnapshot{}}) {
        Rig rig;
        rig.perform(action, Inbound::Sender::machinePeer);
        // Also ties the names recorded by the rig to those actionName gives, which the log lines
        // are built from.
        EXPECT_EQ(rig.handled, QStringList{SupervisorPhoneActions::actionName(action)});
        EXPECT_TRUE(rig.lines.isEmpty());
    }
}

TEST(SupervisorPhoneActions, TurnsAndCommandsReachOnlyAHeldWorker)
{
    Rig rig;
    rig.perform(Inbound::CommandWorker{WorkerCommand::stop(kHeld)});
    // The line break must arrive as it is, inside one frame: a turn is neither split nor flattened
    // on its way to the channel.
    rig.perform(Inbound::PromptWorker{kHeld, QStringLiteral("line one\nline two")});
    ASSERT_EQ(rig.frames.size(), 2);
    EXPECT_EQ(rig.frames[0].first, (IngestServerFrame{IngestServerFrame::Command{kHeld, IngestCommandVerb::stop}}));
    EXPECT_EQ(rig.frames[0].second, QStringLiteral("chan-1"));
    EXPECT_EQ(rig.frames[1].first,
              (IngestServerFrame{IngestServerFrame::Prompt{kHeld, QStringLiteral("line one\nline two")}}));

    Rig released;
    // Random ids never match kHeld, so channelOf returns nullopt and each action leaves one line,
    // worded for a turn or for a command, in the order performed.
    released.perform(Inbound::PromptWorker{WorkerID::random(), QStringLiteral("hello")});
    released.perform(Inbound::CommandWorker{WorkerCommand::pause(WorkerID::random())});
    EXPECT_TRUE(released.frames.isEmpty());
    EXPECT_EQ(released.lines,
              (QStringList{QStringLiteral("a turn arrived for a worker this supervisor does not hold \u2014 dropping it"),
                           QStringLiteral("a command arrived for a worker this supervisor does not hold \u2014 dropping it")}));
}

TEST(SupervisorPhoneActions, DeclinesIgnoresAndPairsAreAnsweredWithNothing)
{
    Rig rig;
    // The name given here, taskRun, is the one the dispatch puts in its line; the action itself
    // carries no such text.
    rig.sessionOutcome = sessioncommands::Outcome::declined(QStringLiteral("taskRun"), sessioncommands::DeclineReason::dispatch);
    rig.perform(Inbound::ApplySessionCommand{});
    rig.perform(Inbound::Ignore{QStringLiteral("event")});
    // Leaves no trace at all: the two lines below come from the decline and the ignored event, and
    // the one handled entry from the session command.
    rig.perform(Inbound::Pair{});
    EXPECT_EQ(rig.lines,
              (QStringList{QStringLiteral("declining taskRun \u2014 a supervisor holds no dispatch (\u00a76.3)"),
                           QStringLiteral("ignoring event \u2014 not a supervisor's business (\u00a76.3)")}));
    EXPECT_EQ(rig.handled, QStringList{QStringLiteral("applySessionCommand")});
    EXPECT_TRUE(rig.frames.isEmpty());

    // An action whose owner provided no handler is dropped with one line.
    Rig bare;
    bare.perform(Inbound::BeginPeerFile{});
    EXPECT_EQ(bare.lines, QStringList{QStringLiteral("dropping beginPeerFile \u2014 this supervisor does not serve it")});
}

} // namespace phone_actions_tests
} // namespace quillmar::tests
