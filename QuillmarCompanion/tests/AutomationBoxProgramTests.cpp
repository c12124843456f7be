// A Flow of two steps run in boxes by the real program (--headless --pair) over Podman with the
// test's own store: the small base and its stand-in claude imported and the agent image built
// over it from this tree beforehand (nothing is pulled), sandboxes on in the settings and the
// ingest gateway's token where the start keeps it, in the keyring. A paired phone creates the
// automation and runs it now, once set to Automatic and once to the sandbox: each run's first
// step answers in a box, hands the plan on with its cursor moved, and the second step answers in
// a box of its own; the phone is sent the run's updates. Runs under scripts/with-keyring;
// skipped, saying why, without Podman, busybox, slirp4netns or node.

#include "CompanionProgram.h"
#include "PairingLaunch.h"
#include "PhoneAgentProgram.h"
#include "SeededWorkers.h"

#include "QuillmarCompanion/Runtime/tests/SandboxShowcaseBase.h"

#include "QuillmarCore/SessionStore/SessionStore.h"
#include "QuillmarCore/Sessions/SessionManager.h"
#include "QuillmarNetworking/tests/support/PhonePairing.h"

#include "adapters/Sandbox/tests/PodmanFixture.h"

#include "models/Automation/ExecutionRecord.h"
#include "models/Automation/RuntimePreference.h"
#include "models/AutomationRules/Automation.h"
#include "models/Coding/Coding.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"
#include "models/Sessions/SessionPlan.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <algorithm>
#include <csignal>

namespace quillmar::companion::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::runtime::tests::kShowcaseAgentImage;
using quillmar::runtime::tests::kShowcaseBaseImage;
using quillmar::testing::PhonePairing;

class BoxProgramFixture : public quillmar::sandboxtest::PodmanFixture {
protected:
    void SetUp() override
    {
        if (!qEnvironmentVariableIsSet("QUILLMAR_KEYRING_DIR") || !qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_FAIL() << "this test writes into a keyring: run it under scripts/with-keyring";
        PodmanFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (!QFileInfo(u"/usr/bin/slirp4netns"_s).isExecutable())
            GTEST_SKIP() << "slirp4netns is not installed (scripts/install-deps installs it)";
        if (!QFileInfo(u"/usr/bin/node"_s).isExecutable())
            GTEST_SKIP() << "node is not installed";
        const QString& base = quillmar::runtime::tests::showcaseBaseTarball();
        ASSERT_FALSE(base.isEmpty());
        const auto [imported, importError] = podman({u"import"_s, base, kShowcaseBaseImage}, 120'000);
        ASSERT_EQ(imported, 0) << importError.toStdString();
        // The agent image as the program builds it; the program then finds it and builds nothing.
        const auto [built, buildError] =
            podman({u"build"_s, u"-f"_s, QStringLiteral(QUILLMAR_SOURCE_TREE "/containers/agent-shim/Dockerfile"),
                    u"-t"_s, kShowcaseAgentImage, QStringLiteral(QUILLMAR_SOURCE_TREE)},
                   150'000);
        ASSERT_EQ(built, 0) << buildError.toStdString();
    }

    void TearDown() override
    {
        if (m_imported)
            podman({u"rmi"_s, u"--force"_s, kShowcaseAgentImage, kShowcaseBaseImage}, 60'000);
        PodmanFixture::TearDown();
    }

    // The program's environment: its home, this test's Podman configuration and store, the
    // system folders on the path (a rootful Podman's network plugins run iptables from there).
    [[nodiscard]] QProcessEnvironment programEnvironment(const ProgramHome& home) const
    {
        QProcessEnvironment environment = home.environment();
        environment.insert(u"PATH"_s, environment.value(u"PATH"_s) + u":/usr/sbin:/sbin"_s);
        environment.insert(u"CONTAINERS_CONF"_s, m_work.filePath(u"containers.conf"_s));
        environment.insert(u"CONTAINERS_STORAGE_CONF"_s, m_work.filePath(u"storage.conf"_s));
        environment.insert(u"QT_LOGGING_RULES"_s, u"com.quillmar.*.info=true"_s);
        return environment;
    }

    // The names of this store's worker boxes, in no order.
    [[nodiscard]] QStringList workerBoxes() const
    {
        const auto [code, names] = podmanOutput(
            {u"ps"_s, u"--all"_s, u"--filter"_s, u"label=io.quillmar.kind=worker"_s, u"--format"_s, u"{{.Names}}"_s});
        return code == 0 ? names.split(u'\n', Qt::SkipEmptyParts) : QStringList{};
    }

    // Every staged plan under `folder`: the box's inbox folder name to the plan it was given.
    [[nodiscard]] static QHash<QString, SessionPlan> stagedPlans(const QString& folder)
    {
        QHash<QString, SessionPlan> plans;
        QDirIterator files(folder, {u"_plan.json"_s}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            try {
                plans.insert(QFileInfo(path).dir().dirName(), decodeJson<SessionPlan>(file.readAll()));
            } catch (const std::exception&) {
            }
        }
        return plans;
    }

    // The prompt the stand-in claude of the box whose inbox is `inbox` was given; empty before.
    [[nodiscard]] static QString promptIn(const QString& inbox)
    {
        QFile file(inbox + u"/.claude-prompt"_s);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    static PlannedStep step(const QString& id, const QString& name, const QString& prompt)
    {
        PlannedStep planned;
        planned.id = id;
        planned.name = name;
        planned.recipe.id = u"claude-code"_s;
        planned.recipe.runtime = u"claude-code"_s;
        planned.recipe.role = name;
        planned.prompt = prompt;
        planned.forwardOutputs = false;
        return planned;
    }

    // A Flow of two claude steps, set to `runtime`.
    static Automation flow(const QString& id, RuntimePreference runtime)
    {
        Automation automation;
        automation.id = id;
        automation.name = u"Reports "_s + id;
        automation.trigger.eventType = u"manual"_s;
        automation.runtime = std::move(runtime);
        const SessionPlan plan{{step(u"gather"_s, u"Gather "_s + id, u"Gather the reports of "_s + id),
                                step(u"sum"_s, u"Sum up "_s + id, u"Sum the reports of "_s + id + u" up"_s)},
                               0, u"Reports"_s};
        automation.action.jobName = plan.steps.first().name;
        automation.action.recipe = plan.steps.first().recipe;
        automation.action.promptTemplate = plan.steps.first().prompt;
        automation.action.plan = plan;
        return automation;
    }
};

class AutomationBoxProgram : public BoxProgramFixture {};

TEST_F(AutomationBoxProgram, aFlowOfTwoStepsRunsEachStepInABoxFromAutomaticAndFromTheSandbox)
{
    QElapsedTimer whole;
    whole.start();
    // Each run's hand-off from its first step to its second, as the program logs it, and what
    // it has logged (each read of its standard error takes what came since the last).
    QStringList handOffs;
    QString log;
    ProgramHome home;
    UserDefaults(home.defaultsFile()).setBool(u"companion.sandboxRuntimesEnabled"_s, true);
    PhonePairing phone(SystemClock::shared(), u"Pocket phone"_s);
    const PairingRun running = launchWithPairingLink(
        std::make_unique<Program>(programEnvironment(home), QStringList{u"--headless"_s, u"--pair"_s}));
    ASSERT_TRUE(running.program && running.port != 0);
    ASSERT_TRUE(phone.connectTo(running.payload) && phone.pair(running.payload, false))
        << running.program->errors().toStdString();
    // The start keeps the gateway's token in the keyring, not in the settings.
    EXPECT_FALSE(UserDefaults(home.defaultsFile()).contains(u"companion.ingestToken"_s));

    for (const auto& [id, runtime] : QList<std::pair<QString, RuntimePreference>>{
             {u"auto"_s, RuntimePreference::automatic()}, {u"boxed"_s, RuntimePreference::container()}}) {
        SCOPED_TRACE(id.toStdString());
        const Automation automation = flow(id, runtime);
        // Run once the program lists it: a run asked for before is of no automation yet. The
        // automation centre comes up late in the start-up and drops what comes before it, so
        // the phone asks again until the list holds it.
        bool listed = false;
        for (int attempt = 0; attempt < 12 && !listed; ++attempt) {
            sendSealed(phone, Payload::CreateAutomationCase{automation}, milliseconds(30'000));
            listed = awaitPayload(
                         phone,
                         [&](const Payload& payload) {
                             const auto* list = payload.as<Payload::AutomationsCase>();
                             return list && std::any_of(list->_0.cbegin(), list->_0.cend(), [&](const Automation& held) {
                                        return held.id == automation.id;
                                    });
                         },
                         milliseconds(5'000))
                         .has_value();
        }
        ASSERT_TRUE(listed) << running.program->lines().join(u'\n').toStdString();
        sendSealed(phone, Payload::RunAutomationNowCase{automation.id}, milliseconds(30'000));

        // The run's updates as the phone is sent them, until both steps have answered in boxes.
        QList<ExecutionRecord> updates;
        QString firstInbox;
        QString secondInbox;
        const auto bothAnswered = [&] {
            const QHash<QString, SessionPlan> plans = stagedPlans(home.path(u""_s));
            for (auto staged = plans.cbegin(); staged != plans.cend(); ++staged) {
                if (staged->steps.size() != 2 || !staged->steps.first().name.endsWith(id))
                    continue;
                if (staged->cursor == 0)
                    firstInbox = staged.key();
                else if (staged->cursor == 1)
                    secondInbox = staged.key();
            }
            return !firstInbox.isEmpty() && !secondInbox.isEmpty() && workerBoxes().contains(firstInbox)
                   && workerBoxes().contains(secondInbox);
        };
        QString secondPrompt;
        (void)awaitPayload(
            phone,
            [&](const Payload& payload) {
                if (const auto* update = payload.as<Payload::AutomationRunUpdateCase>();
                    update && update->_0.automationID == automation.id)
                    updates.append(update->_0);
                if (!bothAnswered())
                    return false;
                QDirIterator inboxes(home.path(u""_s), {secondInbox}, QDir::Dirs, QDirIterator::Subdirectories);
                while (inboxes.hasNext() && secondPrompt.isEmpty())
                    secondPrompt = promptIn(inboxes.next());
                return !secondPrompt.isEmpty();
            },
            milliseconds(150'000));
        ASSERT_FALSE(secondPrompt.isEmpty()) << "first box: " << firstInbox.toStdString() << ", second box: "
                                             << secondInbox.toStdString() << "\n"
                                             << running.program->lines().join(u'\n').toStdString() << "\n"
                                             << running.program->errors().toStdString();
        // The second step is the plan's second, started by the hand-off with its own prompt.
        EXPECT_TRUE(secondInbox.startsWith(u"sum-up-"_s + id)) << secondInbox.toStdString();
        EXPECT_TRUE(secondPrompt.contains(u"Sum the reports of "_s + id)) << secondPrompt.toStdString();
        // Its log line is looked for once the program has ended and all it wrote has been read.
        log += running.program->errors();
        handOffs.append(u"coordination: "_s + firstInbox + u" complete \u2192 dispatched next step Sum up "_s + id);
        // The phone heard of the run, its box named, never a refusal.
        ASSERT_FALSE(updates.isEmpty());
        for (const ExecutionRecord& update : updates) {
            EXPECT_EQ(update.runtime, u"container") << update.runtime.toStdString();
            EXPECT_FALSE(update.error) << update.error.value_or(QString()).toStdString();
        }
    }

    running.program->signal(SIGTERM);
    const int code = running.program->waitForExit(milliseconds(120'000));
    log += running.program->errors();
    EXPECT_EQ(code, 0) << log.toStdString();
    for (const QString& handOff : std::as_const(handOffs))
        EXPECT_TRUE(log.contains(handOff)) << handOff.toStdString();
    EXPECT_LT(whole.elapsed(), 260'000);
}

// A box case the quit cut off mid-step, Retried after the restart: the step's Retry pressed
// three times in a row leaves the box the quit stopped gone, starts one new box for the case
// and runs the step there once, the case's chat keeps what its worker said before the quit, and
// the program's stop after it is prompt.
class BoxRetryProgram : public BoxProgramFixture {
protected:
    // The program paired with a new phone.
    PairingRun launchPaired(const ProgramHome& home, PhonePairing& phone)
    {
        PairingRun running = launchWithPairingLink(
            std::make_unique<Program>(programEnvironment(home), QStringList{u"--headless"_s, u"--pair"_s}));
        EXPECT_TRUE(running.program && running.port != 0 && phone.connectTo(running.payload)
                    && phone.pair(running.payload, false));
        // A box is offered once the start-up has found the engine.
        m_log.clear();
        QElapsedTimer waited;
        waited.start();
        while (running.program && waited.elapsed() < 60'000 && !m_log.contains(u"engines: container engine"_s)) {
            (void)phone.nextOpened();
            m_log += running.program->errors();
        }
        EXPECT_TRUE(m_log.contains(u"engines: container engine"_s)) << m_log.toStdString();
        return running;
    }

    // A box case started from the phone, its worker given `prompt`.
    static void startBoxCase(PhonePairing& phone, const QString& name, const QString& prompt)
    {
        sendSealed(phone, Payload::SpawnAttachmentCase{name, SpawnAttachment{u"_session.json"_s, R"({"runtime":"container"})"}});
        WorkerRecipe recipe;
        recipe.runtime = u"claude-code"_s;
        recipe.role = u"Engineer"_s;
        sendSealed(phone, Payload::SpawnWorkerCase{.recipe = recipe,
                                                   .name = name,
                                                   .credentials = std::nullopt,
                                                   .mcpServers = {},
                                                   .skills = {},
                                                   .solutionID = std::nullopt,
                                                   .prompt = prompt,
                                                   .knowledgeBaseIDs = std::nullopt});
    }

    // The step the case's worker was taking when the program stopped, filed into the store as
    // the quit left it.
    static WorkTaskID fileRunningStep(const QString& sessionsFile, const QUuid& machine, const WorkSessionID& session,
                                      const WorkerID& worker, const QString& name = u"Sort the reports by date"_s)
    {
        const std::shared_ptr<sessions::SessionManager> manager =
            quillmar::tests::runTask(sessions::SessionManager::open(sessionsFile, machine));
        const std::optional<WorkTask> made = manager->createTask(
            WorkTaskID::random(), session, std::nullopt, name, std::nullopt, {},
            JobExecutor::agent(), WorkTaskStatus::running, std::nullopt, std::nullopt, std::nullopt,
            SystemClock::shared().now());
        EXPECT_TRUE(made);
        if (!made)
            return WorkTaskID::random();
        manager->updateTask(made->id, SystemClock::shared().now(), [&](WorkTask& task) { task.workerID = worker; });
        EXPECT_EQ(quillmar::tests::runTask(manager->flushPending()), 0);
        return made->id;
    }

    static void pressRetry(PhonePairing& phone, const WorkSessionID& session, const WorkTaskID& step, int times)
    {
        for (int press = 0; press < times; ++press)
            sendSealed(phone, Payload::SessionCommandMessageCase{._0 = SessionCommand{
                                                                     .sessionID = session,
                                                                     .action = SessionCommandAction::TaskRun{step}}});
    }

    // The next approval request the phone is sent, alone or in a snapshot.
    static std::optional<ApprovalRequest> awaitApproval(PhonePairing& phone)
    {
        std::optional<ApprovalRequest> asked;
        (void)awaitPayload(
            phone,
            [&](const Payload& payload) {
                if (const auto* request = payload.as<Payload::ApprovalRequestCase>())
                    asked = request->_0;
                else if (const auto* snapshot = payload.as<Payload::SnapshotCase>();
                         snapshot && !snapshot->_0.pendingApprovals.isEmpty())
                    asked = snapshot->_0.pendingApprovals.first();
                return asked.has_value();
            },
            milliseconds(120'000));
        return asked;
    }

    // The engine's ID of the box named `name`; empty when there is none.
    [[nodiscard]] QString boxID(const QString& name) const
    {
        const auto [code, id] = podmanOutput({u"inspect"_s, u"--format"_s, u"{{.Id}}"_s, name});
        return code == 0 ? id.trimmed() : QString();
    }

    // How many of the case's chat messages, over all its workers, carry the stand-in's answer.
    static qsizetype answersIn(sessions::SessionManager& manager, const WorkSessionID& session)
    {
        qsizetype answers = 0;
        for (const WorkSession& held : manager.allSessions()) {
            if (held.id != session)
                continue;
            for (const WorkerID& worker : held.workerIDs)
                for (const ChatMessage& message : quillmar::tests::runTask(manager.workerMessages(worker, 200))) {
                    const auto* text = std::get_if<ChatMessage::Body::Text>(&message.body.value);
                    answers += text && text->text.contains(quillmar::runtime::tests::kShowcaseAnswer) ? 1 : 0;
                }
        }
        return answers;
    }

    // The step's answer as the phone is sent it; then, once any second start would show, one
    // running box, not the one whose engine ID is `stopped`.
    void expectOneNewBoxAnswers(PhonePairing& phone, const PairingRun& running, const QString& stopped)
    {
        // A box whose step asks leave for a call is let.
        const std::optional<Payload> answered = awaitPayload(
            phone,
            [&](const Payload& payload) {
                if (const auto* request = payload.as<Payload::ApprovalRequestCase>()) {
                    ApprovalDecision decision;
                    decision.requestID = request->_0.id;
                    decision.verdict = ApprovalDecision::Verdict::approve;
                    decision.decidedBy = phone.id();
                    decision.decidedAt = SystemClock::shared().now();
                    sendSealed(phone, Payload::ApprovalDecisionCase{decision});
                }
                const std::optional<QString> text = chatText(payload);
                return text && text->contains(quillmar::runtime::tests::kShowcaseAnswer);
            },
            milliseconds(150'000));
        m_log += running.program->errors();
        ASSERT_TRUE(answered) << workerBoxes().join(u' ').toStdString() << "\n" << m_log.toStdString();
        (void)awaitPayload(phone, [](const Payload&) { return false; }, milliseconds(5'000));
        m_log += running.program->errors();
        const QStringList boxes = workerBoxes();
        ASSERT_EQ(boxes.size(), 1) << boxes.join(u' ').toStdString() << "\n" << m_log.toStdString();
        EXPECT_NE(boxID(boxes.first()), stopped);
        const auto [inspected, state] = podmanOutput({u"inspect"_s, u"--format"_s, u"{{.State.Status}}"_s, boxes.first()});
        EXPECT_EQ(state.trimmed(), u"running");
        // The old session was ended before the new box came up, so its token was made.
        EXPECT_FALSE(m_log.contains(u"has a live session at the gateway"_s)) << m_log.toStdString();
    }

    // What the program logged, as read so far.
    QString m_log;
};

TEST_F(BoxRetryProgram, aStepTheQuitCutOffRunsOnceInOneNewBoxHoweverOftenRetryIsPressed)
{
    QElapsedTimer whole;
    whole.start();
    ProgramHome home;
    UserDefaults(home.defaultsFile()).setBool(u"companion.sandboxRuntimesEnabled"_s, true);
    const QString name = u"Sorter"_s;
    std::optional<Worker> first;
    {
        PhonePairing phone(SystemClock::shared(), u"Pocket phone"_s);
        PairingRun running = launchPaired(home, phone);
        ASSERT_TRUE(running.program);
        startBoxCase(phone, name, u"Read the reports"_s);
        first = awaitWorkerNamed(
            phone, name, [](const Worker& listed) { return listed.sessionID() && listed.status == WorkerStatus::idle; },
            milliseconds(120'000));
        ASSERT_TRUE(first) << QString(m_log + running.program->errors()).toStdString();
        running.program->signal(SIGTERM);
        ASSERT_EQ(running.program->waitForExit(milliseconds(120'000)), 0) << running.program->errors().toStdString();
    }
    const QStringList stopped = workerBoxes();
    ASSERT_EQ(stopped.size(), 1);
    const QString stoppedID = boxID(stopped.first());

    const networking::CompanionIdentityStore::IdentityLoad identity = storedIdentity(home);
    const QString sessionsFile = home.dataFolder() + u'/' + sessionstore::SessionStore::kFileName;
    const WorkSessionID session = *first->sessionID();
    const WorkTaskID step = fileRunningStep(sessionsFile, identity.identity.machineID, session, first->id);

    PhonePairing phone(SystemClock::shared(), u"Second phone"_s);
    PairingRun running = launchPaired(home, phone);
    ASSERT_TRUE(running.program);
    // The start-up's recovery lists it as ended with the run, its step failed, before "ready:".
    pressRetry(phone, session, step, 3);
    // One box runs the step: its answer comes to the phone.
    expectOneNewBoxAnswers(phone, running, stoppedID);
    running.program->signal(SIGTERM);
    EXPECT_EQ(running.program->waitForExit(milliseconds(120'000)), 0) << running.program->errors().toStdString();

    // The step ran once, on the new worker, and ended well; the case's chat keeps the first
    // run's answer and holds the step's.
    const std::shared_ptr<sessions::SessionManager> manager =
        quillmar::tests::runTask(sessions::SessionManager::open(sessionsFile, identity.identity.machineID));
    const std::optional<WorkTask> ran = manager->task(step);
    ASSERT_TRUE(ran);
    EXPECT_EQ(ran->status, WorkTaskStatus::done) << ran->error.value_or(QString()).toStdString();
    EXPECT_NE(ran->workerID, first->id);
    // The first run's answer, which came before its worker was filed into the case, and the
    // step's.
    EXPECT_EQ(answersIn(*manager, session), 2);
    EXPECT_LT(whole.elapsed(), 260'000);
}

// A box that a step's Retry started, waiting on the user's approval when the program stopped:
// after the restart the step's Retry, pressed three times, ends that box's session at the
// gateway, removes its box, starts one new box of the same name and runs the step there once;
// the request the stop cut off is settled as not approved, and the case's chat keeps what its
// workers said.
TEST_F(BoxRetryProgram, aBoxWaitingOnAnApprovalAtTheQuitIsRetriedInOneNewBox)
{
    QElapsedTimer whole;
    whole.start();
    ProgramHome home;
    UserDefaults(home.defaultsFile()).setBool(u"companion.sandboxRuntimesEnabled"_s, true);
    const QString name = u"Gatherer"_s;
    std::optional<Worker> first;
    {
        PhonePairing phone(SystemClock::shared(), u"Pocket phone"_s);
        PairingRun running = launchPaired(home, phone);
        ASSERT_TRUE(running.program);
        startBoxCase(phone, name, u"Read the reports"_s);
        first = awaitWorkerNamed(
            phone, name, [](const Worker& listed) { return listed.sessionID() && listed.status == WorkerStatus::idle; },
            milliseconds(120'000));
        ASSERT_TRUE(first) << QString(m_log + running.program->errors()).toStdString();
        running.program->signal(SIGTERM);
        ASSERT_EQ(running.program->waitForExit(milliseconds(120'000)), 0) << running.program->errors().toStdString();
    }
    const networking::CompanionIdentityStore::IdentityLoad identity = storedIdentity(home);
    const QString sessionsFile = home.dataFolder() + u'/' + sessionstore::SessionStore::kFileName;
    const WorkSessionID session = *first->sessionID();
    const WorkTaskID step = fileRunningStep(sessionsFile, identity.identity.machineID, session, first->id,
                                            u"Ask first, then sort the reports"_s);

    // The step's Retry starts its box, which asks leave for a call; the program stops then.
    QString asking;
    {
        PhonePairing phone(SystemClock::shared(), u"Second phone"_s);
        PairingRun running = launchPaired(home, phone);
        ASSERT_TRUE(running.program);
        pressRetry(phone, session, step, 1);
        const std::optional<ApprovalRequest> asked = awaitApproval(phone);
        m_log += running.program->errors();
        ASSERT_TRUE(asked) << workerBoxes().join(u' ').toStdString() << "\n" << m_log.toStdString();
        EXPECT_NE(asked->workerID, first->id);
        const QStringList boxes = workerBoxes();
        ASSERT_EQ(boxes.size(), 1) << boxes.join(u' ').toStdString();
        asking = boxID(boxes.first());
        running.program->signal(SIGTERM);
        ASSERT_EQ(running.program->waitForExit(milliseconds(120'000)), 0) << running.program->errors().toStdString();
    }

    PhonePairing phone(SystemClock::shared(), u"Third phone"_s);
    PairingRun running = launchPaired(home, phone);
    ASSERT_TRUE(running.program);
    pressRetry(phone, session, step, 3);
    expectOneNewBoxAnswers(phone, running, asking);
    // The request the stop cut off was settled as not approved, and its worker told so.
    EXPECT_TRUE(m_log.contains(u"reported 1 approval(s) interrupted by the last restart"_s)) << m_log.toStdString();
    running.program->signal(SIGTERM);
    EXPECT_EQ(running.program->waitForExit(milliseconds(120'000)), 0) << running.program->errors().toStdString();

    const std::shared_ptr<sessions::SessionManager> manager =
        quillmar::tests::runTask(sessions::SessionManager::open(sessionsFile, identity.identity.machineID));
    const std::optional<WorkTask> ran = manager->task(step);
    ASSERT_TRUE(ran);
    EXPECT_EQ(ran->status, WorkTaskStatus::done) << ran->error.value_or(QString()).toStdString();
    EXPECT_NE(ran->workerID, first->id);
    // The first worker's answer and the step's.
    EXPECT_EQ(answersIn(*manager, session), 2);
    EXPECT_LT(whole.elapsed(), 260'000);
}

// A restart while a Retry's box was starting: the next start's Retry, pressed three times,
// leaves one box for the case, running the step once, and nothing of the box the stop cut off.
TEST_F(BoxRetryProgram, aRestartWhileARetrysBoxStartsLeavesOneBoxAfterTheNextRetry)
{
    QElapsedTimer whole;
    whole.start();
    ProgramHome home;
    UserDefaults(home.defaultsFile()).setBool(u"companion.sandboxRuntimesEnabled"_s, true);
    const QString name = u"Counter"_s;
    std::optional<Worker> first;
    {
        PhonePairing phone(SystemClock::shared(), u"Pocket phone"_s);
        PairingRun running = launchPaired(home, phone);
        ASSERT_TRUE(running.program);
        startBoxCase(phone, name, u"Read the reports"_s);
        first = awaitWorkerNamed(
            phone, name, [](const Worker& listed) { return listed.sessionID() && listed.status == WorkerStatus::idle; },
            milliseconds(120'000));
        ASSERT_TRUE(first) << QString(m_log + running.program->errors()).toStdString();
        running.program->signal(SIGTERM);
        ASSERT_EQ(running.program->waitForExit(milliseconds(120'000)), 0) << running.program->errors().toStdString();
    }
    const QStringList stopped = workerBoxes();
    ASSERT_EQ(stopped.size(), 1);
    const QString stoppedID = boxID(stopped.first());
    const networking::CompanionIdentityStore::IdentityLoad identity = storedIdentity(home);
    const QString sessionsFile = home.dataFolder() + u'/' + sessionstore::SessionStore::kFileName;
    const WorkSessionID session = *first->sessionID();
    const WorkTaskID step = fileRunningStep(sessionsFile, identity.identity.machineID, session, first->id);

    // The Retry's box is on its way (the case's workspace taken for it) when the program is
    // stopped.
    {
        PhonePairing phone(SystemClock::shared(), u"Second phone"_s);
        PairingRun running = launchPaired(home, phone);
        ASSERT_TRUE(running.program);
        pressRetry(phone, session, step, 1);
        QElapsedTimer waited;
        waited.start();
        const QString starting = u"lease: taking over the stale lease of counter-"_s;
        while (waited.elapsed() < 60'000 && !m_log.contains(starting)) {
            (void)phone.nextOpened();
            m_log += running.program->errors();
        }
        ASSERT_TRUE(m_log.contains(starting)) << m_log.toStdString();
        running.program->signal(SIGTERM);
        ASSERT_EQ(running.program->waitForExit(milliseconds(120'000)), 0) << running.program->errors().toStdString();
    }

    PhonePairing phone(SystemClock::shared(), u"Third phone"_s);
    PairingRun running = launchPaired(home, phone);
    ASSERT_TRUE(running.program);
    pressRetry(phone, session, step, 3);
    expectOneNewBoxAnswers(phone, running, stoppedID);
    running.program->signal(SIGTERM);
    EXPECT_EQ(running.program->waitForExit(milliseconds(120'000)), 0) << running.program->errors().toStdString();

    const std::shared_ptr<sessions::SessionManager> manager =
        quillmar::tests::runTask(sessions::SessionManager::open(sessionsFile, identity.identity.machineID));
    const std::optional<WorkTask> ran = manager->task(step);
    ASSERT_TRUE(ran);
    EXPECT_EQ(ran->status, WorkTaskStatus::done) << ran->error.value_or(QString()).toStdString();
    EXPECT_NE(ran->workerID, first->id);
    EXPECT_LT(whole.elapsed(), 260'000);
}

} // namespace
} // namespace quillmar::companion::tests

