// A move asked for by a paired phone through the real program with --headless --pair under
// the private keyring: the phone opens a case with its session commands and asks to move it
// to a runtime host this computer has never heard of. Nothing moves; the refusal reaches the
// phone as the note on the case's root task in the snapshot it is sent, and a second ask for
// the same case is refused the same way, not stacked on the first.
//
// And the whole road to a runtime host (the host and the case of MoveHostFixture.h). The phone
// moves it to the host: the work is committed and pushed to the case's branch on a bare origin,
// cloned on the host at that commit, the inbox and memory files copied beside it, the worker's image built there and its container started with the case's
// folders, and the lease and the worker record name the host; the phone's snapshots show the
// summary walk through the stages. Asked back, the case stays on the host: it left a box, and
// this computer has no repository host token to mint the origin a box publishes to. And after a
// restart: the moved worker, cut off by the stop, is started on the host again by the case's
// Run, in a new box through a new tunnel, and answers through it; the chat keeps its first line.

#include "MoveHostRestart.h"

#include "QuillmarNetworking/tests/support/OwnedWait.h"
#include "QuillmarNetworking/tests/support/PhonePairing.h"

#include "QuillmarCore/Moves/MovePlan.h"
#include "models/Catalog/RecipeCatalog.h"
#include "models/Runtime/MountSpec.h"
#include "models/Runtime/RemoteServerConfig.h"
#include "models/Foundation/Clock.h"
#include "models/Sessions/Commands/SessionCommand.h"
#include "models/Workers/WorkerEvent.h"

#include "PrivateKeyring.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>
#include <functional>
#include <utility>

namespace quillmar::companion::tests {
namespace {
namespace moveprogram {

using namespace Qt::StringLiterals;
using quillmar::testing::PhonePairing;
using quillmar::testing::runOwned;

constexpr milliseconds kSendWait{10'000};
constexpr milliseconds kNoteWait{20'000};

class MoveProgram : public quillmar::tests::PrivateKeyringTest {
protected:
    void send(PhonePairing& phone, const WorkSessionID& session, SessionCommandAction action)
    {
        Payload payload = Payload::SessionCommandMessageCase{._0 = SessionCommand{.sessionID = session,
                                                                                 .action = std::move(action)}};
        runOwned(phone.peer().send(phone.sealer()->seal(std::move(payload)), phone.sealer()->suite()), kSendWait);
    }

    // The case's root task in the first snapshot whose root task `accept` takes, within the wait.
    static std::optional<WorkTask> awaitRoot(PhonePairing& phone, const WorkSessionID& session,
                                             const std::function<bool(const WorkTask&)>& accept)
    {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < kNoteWait.count()) {
            const std::optional<Payload> payload = phone.nextOpened();
            const auto* snapshot = payload ? payload->as<Payload::SnapshotCase>() : nullptr;
            if (!payload && phone.peer().state() != quillmar::testing::PhonePeer::State::connected)
                return std::nullopt;
            if (!snapshot || !snapshot->_0.tasks)
                continue;
            for (const WorkTask& task : *snapshot->_0.tasks) {
                if (task.sessionID == session && !task.parentID && accept(task))
                    return task;
            }
        }
        return std::nullopt;
    }

    ProgramHome home;
};

TEST_F(MoveProgram, aMoveToAnUnknownHostIsRefusedAsTheCasesMoveNote)
{
    PhonePairing phone(SystemClock::shared(), u"Pocket phone"_s);
    PairingRun running = launchWithPairingLink(home);
    ASSERT_TRUE(running.program && running.port != 0);
    ASSERT_TRUE(phone.connectTo(running.payload));
    ASSERT_TRUE(phone.pair(running.payload, false));

    const WorkSessionID session = WorkSessionID::random();
    send(phone, session, SessionCommandAction::CreateSession{u"Quarterly report"_s});
    const std::optional<WorkTask> opened = awaitRoot(phone, session, [](const WorkTask&) { return true; });
    ASSERT_TRUE(opened) << running.program->errors().toStdString();
    EXPECT_FALSE(opened->error);

    const QString note = u"Move \u2014 This computer doesn't know a runtime host called \u201cnowhere\u201d. "
                         u"Add and verify it in Runtimes, then try the move again."_s;
    send(phone, session, SessionCommandAction::MoveSession{u"  nowhere "_s});
    const std::optional<WorkTask> refused =
        awaitRoot(phone, session, [](const WorkTask& task) { return task.error.has_value(); });
    ASSERT_TRUE(refused) << running.program->errors().toStdString();
    EXPECT_EQ(refused->error, note);
    EXPECT_EQ(refused->id, opened->id);
    EXPECT_EQ(refused->status, opened->status);

    // Another host's name replaces the note instead of adding to it.
    send(phone, session, SessionCommandAction::MoveSession{u"elsewhere"_s});
    const std::optional<WorkTask> again = awaitRoot(
        phone, session, [](const WorkTask& task) { return task.error && task.error->contains(u"elsewhere"); });
    ASSERT_TRUE(again) << running.program->errors().toStdString();
    EXPECT_EQ(again->error, QString(note).replace(u"nowhere"_s, u"elsewhere"_s));

    running.program->signal(SIGTERM);
    EXPECT_EQ(running.program->waitForExit(milliseconds(120000)), 0) << running.program->errors().toStdString();
}

class MoveHostProgram : public MoveHostPhoneFixture {};

TEST_F(MoveHostProgram, aPhonesMoveCarriesTheCaseToTheHostWithItsCommitFilesLeaseAndWorker)
{
    SeededCase seeded;
    seedCase(seeded);
    if (HasFatalFailure())
        return;
    const WorkSessionID session = seeded.session;
    const Worker& worker = seeded.worker;

    PhonePairing phone(SystemClock::shared(), u"Pocket phone"_s);
    PairingRun running = launchWithPairingLink(startProgram());
    ASSERT_TRUE(running.program && running.port != 0);
    ASSERT_TRUE(phone.connectTo(running.payload));
    ASSERT_TRUE(phone.pair(running.payload, false));

    send(phone, session, SessionCommandAction::MoveSession{kHostName});
    QStringList stages;
    const std::optional<RegistrySnapshot> moved =
        awaitSnapshot(phone, session, std::chrono::seconds(150), stages, [&](const RegistrySnapshot& snapshot) {
            const std::optional<MoveSummary> summary = summaryOf(snapshot, session);
            return summary && summary->isFinished();
        });
    ASSERT_TRUE(moved) << "stages " << stages.join(u' ').toStdString() << "; the program said "
                       << running.program->errors().toStdString();
    const MoveSummary summary = *summaryOf(*moved, session);
    ASSERT_EQ(summary.stage, MoveStage::moved)
        << summary.refusal.value_or(QString()).toStdString() << "; stages " << stages.join(u' ').toStdString()
        << "; the program said " << running.program->errors().toStdString();
    EXPECT_EQ(summary.targetHostID, kHostName);
    EXPECT_EQ(summary.completedSteps, summary.totalSteps);
    // The phone saw the move begin and walk its steps, in their order, before it ended.
    const QStringList order{u"prepare"_s, u"freeze"_s, u"materialize"_s, u"rebind"_s,
                            u"resume"_s,  u"release"_s, u"moved"_s};
    EXPECT_EQ(stages.first(), u"prepare"_s) << stages.join(u' ').toStdString();
    EXPECT_EQ(stages.last(), u"moved"_s) << stages.join(u' ').toStdString();
    EXPECT_GE(stages.size(), 3) << stages.join(u' ').toStdString();
    for (qsizetype i = 1; i < stages.size(); ++i)
        EXPECT_GT(order.indexOf(stages[i]), order.indexOf(stages[i - 1])) << stages.join(u' ').toStdString();

    // The worker record names the host (the phones hear of it once the move has ended), and
    // its container there runs on the case's work tree.
    const auto listedOn = [&](const RegistrySnapshot& snapshot) -> std::optional<Worker> {
        for (const Worker& each : snapshot.workers) {
            if (each.id == worker.id && each.runtimeHostID() == kHostName)
                return each;
        }
        return std::nullopt;
    };
    RegistrySnapshot latest = *moved;
    std::optional<Worker> rebound = listedOn(latest);
    if (!rebound) {
        const std::optional<RegistrySnapshot> later = awaitSnapshot(
            phone, session, std::chrono::seconds(120), stages,
            [&](const RegistrySnapshot& snapshot) { return listedOn(snapshot).has_value(); });
        ASSERT_TRUE(later) << running.program->errors().toStdString();
        latest = *later;
        rebound = listedOn(latest);
    }
    EXPECT_EQ(rebound->metadata.value_or(StringMap{}).value(u"runtimeHost"_s), kHostName);
    // The host holds the case's work tree at the frozen commit, its files beside it.
    expectWorkTreeOnHost(seeded);

    // The move hands the worker its brief, a turn of its own on the host (no model server
    // answers it there); a move asked while that turn runs is refused as mid-turn, so the ask
    // back waits for it to be over: the worker listed and not working, once it has been seen
    // working or a snapshot's recent events hold the end of its turn.
    QStringList statuses;
    const auto briefOver = [&](const RegistrySnapshot& snapshot) {
        const std::optional<Worker> listed = listedOn(snapshot);
        if (!listed)
            return false;
        const QString status = rawValue(listed->status);
        if (statuses.isEmpty() || statuses.last() != status)
            statuses.append(status);
        const bool ended = std::any_of(snapshot.recentEvents.begin(), snapshot.recentEvents.end(),
                                       [&](const WorkerEvent& event) {
                                           return event.workerID == worker.id
                                                  && (event.kind.is<WorkerEventKind::FinishedTask>()
                                                      || event.kind.is<WorkerEventKind::Error>());
                                       });
        return listed->status != WorkerStatus::working
               && (ended || statuses.contains(rawValue(WorkerStatus::working)));
    };
    if (!briefOver(latest)) {
        ASSERT_TRUE(awaitSnapshot(phone, session, std::chrono::seconds(120), stages, briefOver))
            << "the worker's statuses " << statuses.join(u' ').toStdString() << "; the program said "
            << running.program->errors().toStdString();
    }
    // The turn's end leaves the worker's reverse tunnel open.
    EXPECT_FALSE(tunnelsLeft().isEmpty()) << "after the brief turn; the program said "
                                          << running.program->errors().toStdString();

    // Asked back, the case stays where it is: leaving the host's box needs an origin minted
    // with a repository host token this computer does not have. The reason is the case's
    // note; the summary, left unfinished, is closed as stranded.
    stages.clear();
    send(phone, session, SessionCommandAction::MoveSession{QString::fromUtf16(RuntimeHostManifest::thisMacHost)});
    const std::optional<RegistrySnapshot> kept =
        awaitSnapshot(phone, session, std::chrono::seconds(120), stages, [&](const RegistrySnapshot& snapshot) {
            const std::optional<WorkTask> root = rootOf(snapshot, session);
            const std::optional<MoveSummary> back = summaryOf(snapshot, session);
            return root && root->error && back && back->stage == MoveStage::refused;
        });
    ASSERT_TRUE(kept) << "stages " << stages.join(u' ').toStdString() << "; the program said "
                      << running.program->errors().toStdString();
    // The sentence, then what a stop at the first step leaves behind.
    EXPECT_EQ(rootOf(*kept, session)->error,
              u"Move \u2014 Moving a case off a box needs somewhere to publish its work, and Quillmar uses your own "
              u"GitHub account for that. Add a GitHub token in Settings \u203A Automation sources, then try the move "
              u"again. "
              u"Nothing has been stopped. "_s
                  + moves::MoveContract::steps().first().onAbortLeavesBehind);
    EXPECT_EQ(summaryOf(*kept, session)->refusal, u"The move stopped unexpectedly."_s);
    EXPECT_EQ(summaryOf(*kept, session)->targetHostID, QString::fromUtf16(RuntimeHostManifest::thisMacHost));

    // The worker reaches this computer through its reverse tunnel, until the stop.
    EXPECT_FALSE(tunnelsLeft().isEmpty()) << "after the move back; the program said "
                                          << running.program->errors().toStdString();
    running.program->signal(SIGTERM);
    EXPECT_EQ(running.program->waitForExit(milliseconds(120000)), 0) << running.program->errors().toStdString();
    // The stop ended the worker's reverse tunnel: no ssh of it runs, no socket of it is left.
    EXPECT_EQ(tunnelsLeft(), QStringList()) << running.program->errors().toStdString();

    // The lease the program left names the host and the host's work tree.
    expectLeaseOnHost(seeded);
}

// The move's road again after a restart: the case moved to the host answers its first message
// through the worker's tunnel; the run ends without its stop, its box left running there;
// started again, the program lists the worker cut off, and the case's Run removes the old box
// and starts its worker on the host again, in a new box through a new tunnel, which takes the
// task to the model server. The chat keeps its first line throughout.
class MoveHostRestartProgram : public MoveHostRestartFixture {};

TEST_F(MoveHostRestartProgram, aCaseCutOffByTheStopIsStartedOnItsHostAgainAndAnswersThroughTheNewTunnel)
{
    model.start();
    model.setDefaultText(u"Noted."_s);
    model.addRule(answer(u"first figures"_s, u"The first figures are in."_s));
    model.addRule(answer(u"totals"_s, u"The totals are up to date."_s));
    SeededCase seeded;
    seedCase(seeded);
    if (HasFatalFailure())
        return;
    const WorkSessionID session = seeded.session;
    const WorkerID worker = seeded.worker.id;
    const QString first = u"Here are the first figures for the quarter."_s;
    const auto holdsFirst = [&](const QList<ChatMessage>& chat) {
        return std::any_of(chat.begin(), chat.end(), [&](const ChatMessage& message) {
            const auto* said = std::get_if<ChatMessage::Body::Text>(&message.body.value);
            return message.author.isUser() && said && said->text == first;
        });
    };

    // The step its worker was taking when the run ended.
    const QString stepName = u"Bring the quarter's totals up to date"_s;
    WorkTaskID step;
    moveAnswerAndCutOff(seeded, first, stepName, step);
    if (HasFatalFailure())
        return;
    const QString oldBox = containerID();
    // What the chat opens with once the case is on the host (the move's brief may have been
    // answered before the first message).
    const QList<ChatMessage> before = storedChat(seeded);
    ASSERT_TRUE(holdsFirst(before));
    const QUuid firstLine = before.first().id;

    {
        PhonePairing phone(SystemClock::shared(), u"Pocket phone"_s);
        PairingRun running = launchWithPairingLink(startWithModel());
        ASSERT_TRUE(running.program && running.port != 0);
        ASSERT_TRUE(phone.connectTo(running.payload));
        ASSERT_TRUE(phone.pair(running.payload, false));
        // Listed ended, its tunnel closed: nothing of it reaches this computer now, while its
        // box runs on there.
        ASSERT_TRUE(awaitWorkerNamed(phone, seeded.worker.name,
                                     [](const Worker& listed) { return listed.status == WorkerStatus::offline; }))
            << running.program->errors().toStdString();
        EXPECT_EQ(containerID(), oldBox);

        // Its step failed as cut off; the step's Retry starts the worker on the host again and
        // the step reaches the model through its new tunnel, and so does the next message.
        std::optional<QString> stepError;
        ASSERT_TRUE(awaitUntil(phone, std::chrono::seconds(60), [&] {
            const std::shared_ptr<sessions::SessionManager> manager = quillmar::tests::runTask(
                sessions::SessionManager::open(seeded.sessionsFile, seeded.identity.identity.machineID));
            const std::optional<WorkTask> stored = manager->task(step);
            if (stored && stored->status == WorkTaskStatus::failed)
                stepError = stored->error;
            return stepError.has_value();
        })) << running.program->errors().toStdString();
        EXPECT_EQ(stepError, u"Cut off from "_s + kHostName
                                 + u" \u2014 the program's stop closed the tunnel this worker reported through before "
                                   u"the turn was finished."_s);
        send(phone, session, SessionCommandAction::TaskRun{step});
        ASSERT_TRUE(awaitUntil(phone, std::chrono::seconds(300), [&] { return modelRequestsHolding(stepName) > 0; }))
            << running.program->errors().toStdString();
        sayTo(phone, worker, u"And the second figures?"_s);
        ASSERT_TRUE(awaitUntil(phone, std::chrono::seconds(120), [&] { return modelRequestsHolding(u"second figures"_s) > 0; }))
            << running.program->errors().toStdString();
        EXPECT_FALSE(tunnelsLeft().isEmpty());
        // The old box is gone; a new one runs in its place, on the case's work tree there.
        const QString newBox = containerID();
        EXPECT_FALSE(newBox.isEmpty());
        EXPECT_NE(newBox, oldBox);
        const auto [inspected, mounts] = podmanOutput(
            {u"inspect"_s, u"--format"_s, u"{{range .Mounts}}{{.Source}} {{end}}"_s, m_name});
        EXPECT_TRUE(mounts.contains(seeded.there + u"/work"_s)) << mounts.toStdString();
        ASSERT_TRUE(awaitWorkerNamed(phone, seeded.worker.name, [](const Worker& listed) {
            return listed.status != WorkerStatus::offline;
        })) << running.program->errors().toStdString();

        running.program->signal(SIGTERM);
        EXPECT_EQ(running.program->waitForExit(milliseconds(120000)), 0) << running.program->errors().toStdString();
    }
    EXPECT_EQ(tunnelsLeft(), QStringList());

    // The chat keeps its first line and the user's first message across the restart.
    const QList<ChatMessage> chat = storedChat(seeded);
    ASSERT_FALSE(chat.isEmpty());
    EXPECT_EQ(chat.first().id, firstLine);
    EXPECT_TRUE(holdsFirst(chat));
}

// A worker the phone started on its own server, which the user registered as a runtime host:
// it gets a folder of its own there, and after a run that ended without its stop its cut-off
// step's Retry removes its old box and starts a new one on that folder, through a new tunnel,
// which takes the step to the model server once.
class PhoneHostRestartProgram : public MoveHostRestartFixture {};

TEST_F(PhoneHostRestartProgram, APhonesWorkerOnARegisteredHostIsStartedThereAgainOnItsKeptFolderByItsStepsRetry)
{
    model.start();
    model.setDefaultText(u"Noted."_s);
    model.addRule(answer(u"first figures"_s, u"The first figures are in."_s));
    model.addRule(answer(u"totals"_s, u"The totals are up to date."_s));
    runOnce(home);
    const networking::CompanionIdentityStore::IdentityLoad identity = storedIdentity(home);
    const QString sessionsFile = home.dataFolder() + u'/' + sessionstore::SessionStore::kFileName;
    {
        UserDefaults defaults(home.defaultsFile());
        defaults.setData(runtime::RuntimeHostRegistry::kDefaultsKey.toString(),
                         encodeJson(QList<VerifiedRuntimeHost>{loopbackHost()}, DateForm::platformDefault));
    }
    m_name = m_run + u"-field"_s;
    const QString first = u"Here are the first figures for the quarter."_s;
    const QString stepName = u"Bring the quarter's totals up to date"_s;
    const auto openSessions = [&] {
        return quillmar::tests::runTask(sessions::SessionManager::open(sessionsFile, identity.identity.machineID));
    };

    // The phone's worker on the host's address, user and port, answering its first message
    // through its tunnel; then the run ends without its stop, its box left running there, and
    // the step it was taking is stored as running.
    std::optional<Worker> started;
    {
        PhonePairing phone(SystemClock::shared(), u"Pocket phone"_s);
        PairingRun running = launchWithPairingLink(startWithModel());
        ASSERT_TRUE(running.program && running.port != 0);
        ASSERT_TRUE(phone.connectTo(running.payload));
        ASSERT_TRUE(phone.pair(running.payload, false));
        const Payload request = Payload::SpawnRemoteWorkerCase{
            .server = RemoteServerConfig{.host = u"127.0.0.1"_s, .port = m_sshd->port(), .user = m_sshd->user(),
                                         .privateKey = hostKeyText()},
            .recipe = *RecipeCatalog::recipe(u"general"),
            .name = m_name,
            .credentials = std::nullopt,
            .mcpServers = {},
            .skills = {}};
        runOwned(phone.peer().send(phone.sealer()->seal(request), phone.sealer()->suite()), milliseconds(60'000));
        started = awaitWorkerNamed(phone, m_name, [](const Worker& listed) {
            return listed.status != WorkerStatus::offline && listed.sessionID();
        }, milliseconds(200'000));
        ASSERT_TRUE(started) << running.program->errors().toStdString();
        EXPECT_EQ(started->runtimeHostID(), kHostName);
        sayTo(phone, started->id, first);
        ASSERT_TRUE(awaitUntil(phone, std::chrono::seconds(120), [&] { return modelRequestsHolding(first) > 0; }))
            << running.program->errors().toStdString();
        running.program->signal(SIGKILL);
        running.program->waitForExit(milliseconds(120000));
    }
    const QString oldBox = containerID();
    ASSERT_FALSE(oldBox.isEmpty());
    // Its record keeps the host, the folder its box mounts there and its recipe.
    std::optional<Worker> kept;
    for (const Worker& worker : storedWorkers(home)) {
        if (worker.id == started->id)
            kept = worker;
    }
    ASSERT_TRUE(kept && kept->metadata);
    EXPECT_EQ(kept->metadata->value(u"runtimeHost"_s), kHostName);
    EXPECT_EQ(decodeJson<WorkerRecipe>(kept->metadata->value(u"hostRecipe"_s).toUtf8()).id, u"general"_s);
    const QList<MountSpec> folders = decodeJson<QList<MountSpec>>(kept->metadata->value(u"hostMounts"_s).toUtf8());
    ASSERT_EQ(folders.size(), 1);
    const QString folder = folders.first().hostPath;
    EXPECT_TRUE(folder.startsWith(loopbackHost().workDir + u'/')) << folder.toStdString();
    EXPECT_EQ(folders.first().containerPath, u"/app/work"_s);
    EXPECT_TRUE(QFileInfo(folder).isDir());
    WorkTaskID step;
    {
        const std::shared_ptr<sessions::SessionManager> manager = openSessions();
        const std::optional<WorkTask> made = manager->createTask(
            WorkTaskID::random(), *started->sessionID(), std::nullopt, stepName, std::nullopt, {}, JobExecutor::agent(),
            WorkTaskStatus::running, std::nullopt, std::nullopt, std::nullopt, SystemClock::shared().now());
        ASSERT_TRUE(made);
        step = made->id;
        manager->updateTask(step, SystemClock::shared().now(), [&](WorkTask& task) { task.workerID = started->id; });
        ASSERT_EQ(quillmar::tests::runTask(manager->flushPending()), 0);
    }

    {
        PhonePairing phone(SystemClock::shared(), u"Pocket phone"_s);
        PairingRun running = launchWithPairingLink(startWithModel());
        ASSERT_TRUE(running.program && running.port != 0);
        ASSERT_TRUE(phone.connectTo(running.payload));
        ASSERT_TRUE(phone.pair(running.payload, false));
        std::optional<QString> stepError;
        ASSERT_TRUE(awaitUntil(phone, std::chrono::seconds(60), [&] {
            const std::optional<WorkTask> stored = openSessions()->task(step);
            if (stored && stored->status == WorkTaskStatus::failed)
                stepError = stored->error;
            return stepError.has_value();
        })) << running.program->errors().toStdString();
        EXPECT_EQ(stepError, u"Cut off from "_s + kHostName
                                 + u" \u2014 the program's stop closed the tunnel this worker reported through before "
                                   u"the turn was finished."_s);
        EXPECT_EQ(containerID(), oldBox);

        send(phone, *started->sessionID(), SessionCommandAction::TaskRun{step});
        ASSERT_TRUE(awaitUntil(phone, std::chrono::seconds(300), [&] { return modelRequestsHolding(stepName) > 0; }))
            << running.program->errors().toStdString();
        sayTo(phone, started->id, u"And the second figures?"_s);
        ASSERT_TRUE(awaitUntil(phone, std::chrono::seconds(120), [&] { return modelRequestsHolding(u"second figures"_s) > 0; }))
            << running.program->errors().toStdString();
        // The step ran once; the old box is gone and a new one runs on the kept folder.
        EXPECT_EQ(modelRequestsHolding(stepName), 1);
        const QString newBox = containerID();
        EXPECT_FALSE(newBox.isEmpty());
        EXPECT_NE(newBox, oldBox);
        const auto [inspected, mounts] =
            podmanOutput({u"inspect"_s, u"--format"_s, u"{{range .Mounts}}{{.Source}} {{end}}"_s, m_name});
        EXPECT_TRUE(mounts.contains(folder)) << mounts.toStdString();

        running.program->signal(SIGTERM);
        EXPECT_EQ(running.program->waitForExit(milliseconds(120000)), 0) << running.program->errors().toStdString();
    }
    EXPECT_EQ(tunnelsLeft(), QStringList());
}

} // namespace moveprogram
} // namespace
} // namespace quillmar::companion::tests
