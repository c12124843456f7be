// An automation run's worker on a registered host: the remote service's dispatch with a real
// automation service holding the waiting runs (the registration's side is its own), recording
// fakes of the host registry, the remote start and the catalog, and the 600 s registration
// wait on a manual clock.

#include "QuillmarCompanion/Runtime/Remote/RemoteCloudService.h"

#include "QuillmarCompanion/Runtime/Automation/AutomationService.h"
#include "QuillmarCompanion/Runtime/Ports/AutomationPorts.h"
#include "QuillmarCompanion/Runtime/Ports/ISkillCatalog.h"
#include "QuillmarCompanion/Runtime/Ports/IStatusLine.h"

#include "QuillmarCore/Async/LaunchedTasks.h"

#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"

#include "EventWait.h"
#include "PlacementFakes.h"
#include "QtPrinters.h"
#include "support/RecordingAutomationJobs.h"
#include "support/RecordingBuiltInSkills.h"
#include "support/RecordingSkillCatalog.h"
#include "support/RecordingStatusLine.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>

using namespace quillmar;
using namespace quillmar::runtime;
using namespace quillmar::runtime::tests;

namespace {
namespace QUILLMAR_UNITY_ID {

using namespace Qt::StringLiterals;

// Id and name are the same text, so comparing ids is enough to tell which skills were sent.
Skill cloudSkill(const QString& id)
{
    Skill skill;
    skill.id = id;
    skill.name = id;
    return skill;
}

// The digest job's solution: the action's own skill, a catalog one and one nobody knows.
std::shared_ptr<RecordingAutomationJobs> cloudJobs()
{
    Solution solution;
    // The action carries "own" as well, so a merge that didn't drop duplicates would send it
    // twice.
    solution.skillIDs = {u"own"_s, u"catalog-b"_s, u"unknown"_s};
    return std::make_shared<RecordingAutomationJobs>(u"digest"_s, solution);
}

// The catalog knows the two; the result skill is the one shipped, answered by its id alone.
std::shared_ptr<RecordingSkillCatalog> cloudSkills()
{
    auto skills = std::make_shared<RecordingSkillCatalog>();
    skills->known = {u"own"_s, u"catalog-b"_s};
    skills->builtIns.shipped = {cloudSkill(u"quillmar-result"_s)};
    skills->builtIns.listsShipped = false;
    return skills;
}

// What a dispatch answered.
struct DispatchOutcome {
    std::optional<WorkerID> worker;
    std::optional<QString> error;
    // Stays 0 while the dispatch waits and becomes 1 once it has returned a worker or thrown its
    // engine error.
    int answers = 0;
};

// Task and outcome are taken by value, so the coroutine's frame holds them for as long as the
// dispatch waits. An exception other than the engine's error passes the count by, and the test
// then sees no answer.
QCoro::Task<void> settleDispatch(QCoro::Task<WorkerID> dispatch, std::shared_ptr<DispatchOutcome> outcome)
{
    try {
        outcome->worker = co_await std::move(dispatch);
    } catch (const AutomationEngineError& error) {
        outcome->error = error.message();
    }
    ++outcome->answers;
}

// Joins a real automation service and a real remote service through the cloud ports, with fakes at
// the hosts, the remote start and the status line. Time moves when a test calls advance, and
// queued work runs in settle, so a ten-minute wait takes no real minutes. Dispatches still waiting
// are kept in m_settling, and the tasks the service launches in m_tasks.
class AutomationCloudTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        m_defaults = std::make_unique<UserDefaults>(m_folder.filePath(u"defaults.ini"_s));
        // Both services get the same clock and defaults, so one advance moves time for the two of
        // them.
        m_automation = std::make_unique<AutomationService>(AutomationService::Deps{.basics = {m_clock, *m_defaults}});
        m_service = std::make_unique<RemoteCloudService>(RemoteCloudService::Deps{.basics = {m_clock, *m_defaults}});
        // Tasks launched by the service go into the fixture's own set, where tests and the
        // teardown can count those still running.
        m_service->ports().launch = [this](QString name, QCoro::Task<void> task) {
            m_tasks.launch(std::move(name), std::move(task));
        };
        m_service->ports().hostSpawns = RemoteCloudService::HostSpawnPorts{
            .hosts = m_hosts, .remote = m_spawn, .sandbox = nullptr, .status = m_status};
        // The ports below capture this plain pointer, so the automation service has to live for as
        // long as the remote service may call them.
        AutomationService* runs = m_automation.get();
        // Recording and waiting go to the real automation service, so a registration made there by
        // name meets the wait that the dispatch stored.
        m_service->automationCloudPorts() = RemoteCloudService::AutomationCloudPorts{
            .recordRun = [runs](const QString& name, const QString& automationID,
                                const QString& runID) { runs->recordPendingAutomation(name, {automationID, runID}); },
            .forgetRun = [runs](const QString& name) { (void)runs->takeAutomationRunMetadata(name); },
            .storeWait = [runs](const QString& name,
                                std::shared_ptr<AutomationSpawnContinuation> wait) {
                runs->storeAutomationContinuation(name, std::move(wait));
            },
            .takeWait = [runs](const QString& name) { return runs->takeAutomationContinuation(name); },
            .jobs = cloudJobs(),
            .skills = cloudSkills(),
            .stop = m_programStop.token(),
        };

        VerifiedRuntimeHost host = readyHost(u"lab-1"_s);
        host.identityFile = m_folder.filePath(u"lab-1.key"_s);
        // The text is recognisable so that a test can tell the key's contents from its path.
        writeFile(u"lab-1.key"_s, "KEY TEXT");
        m_hosts->ready = {host};
    }

    void TearDown() override
    {
        // The waits still sleeping end cancelled.
        m_service.reset();
        // Members declared after m_tasks, the automation service among them, are destroyed before
        // it, so the tasks should have ended by the time this returns. The limit of five seconds
        // keeps a stuck task from hanging the run.
        quillmar::tests::waitUntil([this] { return m_tasks.running() == 0; }, 5000);
    }

    // A failed open ends this helper but not the calling test, which goes on without the file. The
    // bytes are flushed when the file object goes out of scope, so a dispatch started afterwards
    // reads them whole.
    void writeFile(const QString& name, const QByteArray& bytes)
    {
        QFile file(m_folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    EventAttachment attachment(const QString& name, const QByteArray& bytes)
    {
        writeFile(name, bytes);
        EventAttachment made;
        made.name = name;
        made.spoolPath = m_folder.filePath(name);
        // The event states the same size as the file on disk, as the size limit is tested with
        // these attachments.
        made.bytes = bytes.size();
        return made;
    }

    // The job's name has capitals, a space and a mark on purpose, so that the worker's name has to
    // go through the slug rules.
    static Automation digest()
    {
        Automation automation;
        automation.id = u"auto-7"_s;
        automation.action.solutionID = u"news"_s;
        automation.action.jobID = u"digest"_s;
        automation.action.jobName = u"Daily Digest!"_s;
        automation.action.recipe.id = u"recipe-1"_s;
        automation.action.recipe.runtime = u"claude"_s;
        automation.action.skills = {cloudSkill(u"own"_s)};
        return automation;
    }

    // Starts the dispatch and lets its tasks run as far as they go.
    std::shared_ptr<DispatchOutcome> dispatch(Automation automation, AutomationEvent event,
                                              std::optional<QString> prompt = u"Summarise the news"_s,
                                              std::optional<QString> serverID = std::nullopt)
    {
        auto outcome = std::make_shared<DispatchOutcome>();
        // The run's ID is fixed, so each dispatch of the same job asks for the same worker name.
        // Tests rely on that to let a later dispatch meet an earlier one's wait.
        m_settling.push_back(settleDispatch(
            m_service->dispatchAutomationCloud(std::move(automation), std::move(event), u"3F2A-9C41-77"_s,
                                               std::move(prompt), std::move(serverID)),
            outcome));
        settle();
        return outcome;
    }

    void settle()
    {
        // One event can queue the next, as when a resumed coroutine goes on to its following step,
        // so a single round would not be enough.
        for (int turn = 0; turn < 20; ++turn)
            QCoreApplication::processEvents();
    }

    void advance(std::chrono::seconds by)
    {
        // The clock moves in one jump, and the waits that have come due resume in the settling
        // after it.
        m_clock.advance(by);
        settle();
    }

    [[nodiscard]] bool nothingWaits() const
    {
        // A dispatch stores its run's marks and its wait separately, so either could be left
        // behind without the other.
        return m_automation->pendingAutomationByName().isEmpty() && m_automation->pendingAutomationWorkerID().isEmpty();
    }

    // The worker's registration as the attach step does it: its run's marks taken, then the
    // waiting dispatch answered.
    StringMap registerWorker(const QString& name, const WorkerID& id)
    {
        // Taking removes the marks, so a second registration under the name gets none. They are
        // taken before the answer because that lets the dispatch go on.
        const StringMap marks = m_automation->takeAutomationRunMetadata(name);
        m_automation->answerAutomationRegistration(name, id);
        settle();
        return marks;
    }

    // "Daily Digest!" becomes "daily-digest", and the run ID 3F2A-9C41-77 without hyphens and in
    // small letters is 3f2a9c4177, of which the first five characters are kept.
    const QString m_name = u"daily-digest-3f2a9"_s;
    QTemporaryDir m_folder;
    // Declared ahead of the services built on it, so it is destroyed after them.
    ManualClock m_clock;
    std::unique_ptr<UserDefaults> m_defaults;
    async::LaunchedTasks m_tasks;
    async::CancellationSource m_programStop;
    // Has to stand before the fake hosts, whose initialiser takes it.
    PlacementLog m_log = std::make_shared<QStringList>();
    std::shared_ptr<RecordingRuntimeHosts> m_hosts = std::make_shared<RecordingRuntimeHosts>(m_log);
    std::shared_ptr<RecordingRemoteSpawn> m_spawn = std::make_shared<RecordingRemoteSpawn>();
    std::shared_ptr<RecordingStatusLine> m_status = std::make_shared<RecordingStatusLine>();
    std::unique_ptr<AutomationService> m_automation;
    std::unique_ptr<RemoteCloudService> m_service;
    std::list<QCoro::Task<void>> m_settling;
};

TEST(AutomationCloudWorkerName, SlugOfTheJobAndTheRunIDsStart)
{
    struct Case {
        QString jobName;
        QString runID;
        QString expected;
    };
    // A name with no letters or digits falls back to "job". Letters beyond ASCII are kept in lower
    // case, and a run of spaces and hyphens becomes one hyphen. Fifty letters are cut to 40, and
    // "-1-2-3-4-5-6" loses its hyphens before the cut to five, giving 12345. A run ID as short as
    // "ab" is used whole.
    const QList<Case> cases{
        {u"Daily Digest!"_s, u"3F2A-9C41"_s, u"daily-digest-3f2a9"_s},
        {u"!!!"_s, u"3F2A-9C41"_s, u"job-3f2a9"_s},
        {u"  Ünïcode -- Report  "_s, u"ab"_s, u"ünïcode-report-ab"_s},
        {QString(50, u'x'), u"-1-2-3-4-5-6"_s, QString(40, u'x') + u"-12345"_s},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RemoteCloudService::automationCloudWorkerName(c.jobName, c.runID), c.expected) << c.jobName.toStdString();
}

TEST_F(AutomationCloudTest, TheWorkerStartsOnTheHostWithItsFilesAndSkillsAndTheRegistrationAnswers)
{
    AutomationEvent event;
    event.type = u"fs.file.added"_s;
    // Two files of 100 KB make 200 KB, which stays under the 256 KB limit while being far from
    // trivial.
    event.attachments = {attachment(u"a.txt"_s, QByteArray(100 * 1024, 'a')),
                         attachment(u"b.md"_s, QByteArray(100 * 1024, 'b'))};
    // No file is written for this one, so reading it from its spool path fails.
    EventAttachment gone;
    gone.name = u"gone.txt"_s;
    gone.spoolPath = m_folder.filePath(u"gone.txt"_s);
    event.attachments.append(gone);

    const std::shared_ptr<DispatchOutcome> outcome = dispatch(digest(), event, u"Summarise the news"_s, u"lab-1"_s);

    ASSERT_EQ(m_spawn->serverStarts.size(), 1);
    const RemoteWorkerStart& start = m_spawn->serverStarts.first();
    EXPECT_EQ(start.server.host, u"lab-1.lan"_s);
    EXPECT_EQ(start.server.port, 2222);
    EXPECT_EQ(start.server.user, u"ops"_s);
    // The start carries the key's contents rather than the path of the file on this computer.
    EXPECT_EQ(start.server.privateKey, u"KEY TEXT"_s);
    EXPECT_EQ(start.name, std::optional<QString>(m_name));
    EXPECT_EQ(start.recipe.id, u"recipe-1"_s);
    EXPECT_TRUE(start.credentials.isEmpty());
    EXPECT_TRUE(start.mounts.isEmpty());
    EXPECT_FALSE(start.cloudBox);
    EXPECT_EQ(start.hostLabel, std::nullopt);
    EXPECT_EQ(start.runtimeHostID, std::optional<QString>(u"lab-1"_s));
    EXPECT_EQ(start.prompt, std::optional<QString>(u"Summarise the news"_s));
    // The action's own skills, the catalog's new ones, then the result skill; the unreadable
    // attachment is left out without a word.
    QStringList skills;
    for (const Skill& skill : start.skills)
        skills.append(skill.id);
    // "own" comes once although both the action and the solution name it, and "unknown" is dropped
    // because the catalog has no such skill.
    EXPECT_EQ(skills, (QStringList{u"own"_s, u"catalog-b"_s, u"quillmar-result"_s}));
    EXPECT_EQ(start.workspaceFiles.keys(), (QStringList{u"/app/inbox/a.txt"_s, u"/app/inbox/b.md"_s}));
    EXPECT_EQ(start.workspaceFiles.value(u"/app/inbox/b.md"_s), QString(100 * 1024, u'b'));
    ASSERT_TRUE(start.intent);
    EXPECT_EQ(start.intent->solutionID, std::optional<QString>(u"news"_s));
    EXPECT_EQ(start.intent->runtimePreference, RuntimePreference::cloud(u"lab-1"_s));
    EXPECT_EQ(start.intent->sourceSurface, LaunchSurface::automation);
    EXPECT_EQ(start.intent->sessionID, std::nullopt);
    // The host is credited as soon as the start succeeds, before the worker has registered.
    EXPECT_EQ(*m_log, QStringList{u"record lab-1 launched"_s});

    // Waiting until the worker registers, close to the limit.
    advance(std::chrono::seconds(599));
    // At 599 s the wait has one second left, so an answer here would mean the dispatch returned
    // without a registration.
    EXPECT_EQ(outcome->answers, 0);
    const WorkerID worker = WorkerID::random();
    const StringMap marks = registerWorker(m_name, worker);
    // The marks hold the run's whole ID, while the worker's name has just its first five
    // characters.
    EXPECT_EQ(marks, (StringMap{{u"automationID"_s, u"auto-7"_s}, {u"runID"_s, u"3F2A-9C41-77"_s}}));
    ASSERT_EQ(outcome->answers, 1);
    EXPECT_EQ(outcome->worker, std::optional<WorkerID>(worker));
    EXPECT_TRUE(nothingWaits());

    // The wait ends later and finds nothing to answer.
    advance(std::chrono::seconds(5));
    // 599 and 5 make 604 s, past the limit of 600, so the timeout has come due by now and must not
    // turn the success into an error.
    EXPECT_EQ(outcome->answers, 1);
    EXPECT_EQ(outcome->error, std::nullopt);
}

TEST_F(AutomationCloudTest, AWorkerThatNeverRegistersFailsTheRunAfterExactlyTenMinutes)
{
    const std::shared_ptr<DispatchOutcome> outcome = dispatch(digest(), AutomationEvent{});
    ASSERT_EQ(m_spawn->serverStarts.size(), 1);
    EXPECT_TRUE(m_automation->pendingAutomationByName().contains(m_name));

    advance(std::chrono::seconds(599));
    EXPECT_EQ(outcome->answers, 0);
    // The limit itself counts as expired: 599 s still waits, and one more second makes 600 and
    // fails the run.
    advance(std::chrono::seconds(1));
    ASSERT_EQ(outcome->answers, 1);
    EXPECT_EQ(outcome->error, std::optional<QString>(u"the cloud worker never registered (10 min)"_s));
    // The timeout has to drop the run's marks as well as the wait, or a late worker would be taken
    // for this run's.
    EXPECT_TRUE(nothingWaits());

    // A registration after that finds no run and no waiting dispatch.
    EXPECT_TRUE(registerWorker(m_name, WorkerID::random()).isEmpty());
    EXPECT_EQ(outcome->answers, 1);
    EXPECT_EQ(outcome->worker, std::nullopt);
    // The start itself counted as launched.
    EXPECT_EQ(*m_log, QStringList{u"record lab-1 launched"_s});
}

TEST_F(AutomationCloudTest, TheProgramsStopEndsTheWaitWithoutAnAnswer)
{
    const std::shared_ptr<DispatchOutcome> outcome = dispatch(digest(), AutomationEvent{});
    // The registration wait is the one task a dispatch leaves running, so the count shows whether
    // the stop reached it.
    ASSERT_EQ(m_tasks.running(), 1);

    m_programStop.cancel();
    settle();

    EXPECT_EQ(m_tasks.running(), 0);
    // Passing the full ten minutes shows that the wait was cancelled and not merely paused: no
    // timeout error arrives.
    advance(std::chrono::seconds(600));
    EXPECT_EQ(outcome->answers, 0);
}

TEST_F(AutomationCloudTest, AnEarlierDispatchsWaitDoesNotAnswerALaterOneOfTheSameName)
{
    (void)dispatch(digest(), AutomationEvent{});
    // The first wait runs from 0 to 600 s and the later one from 300 to 900 s, so they overlap
    // under one name.
    advance(std::chrono::seconds(300));
    const std::shared_ptr<DispatchOutcome> later = dispatch(digest(), AutomationEvent{});

    // The first wait ends and leaves the later dispatch waiting for its own ten minutes.
    advance(std::chrono::seconds(300));
    // This is 600 s, when the first wait expires. The name now leads to the later dispatch's wait,
    // so an expiry that went by the name alone would fail the wrong run.
    EXPECT_EQ(later->answers, 0);
    EXPECT_TRUE(m_automation->pendingAutomationByName().contains(m_name));
    // Now at 900 s, ten minutes after the later dispatch began.
    advance(std::chrono::seconds(300));
    ASSERT_EQ(later->answers, 1);
    EXPECT_EQ(later->error, std::optional<QString>(u"the cloud worker never registered (10 min)"_s));
    EXPECT_TRUE(nothingWaits());
}

TEST_F(AutomationCloudTest, RefusalsStartNothingAndLeaveNoWait)
{
    // Refusals over the files share this ending; those over a plan or a machine have sentences of
    // their own.
    const QString fileEnding = u" — use Automatic or the sandbox for file-carrying automations"_s;
    struct Case {
        const char* label;
        QList<EventAttachment> attachments;
        bool plan;
        bool hosts;
        std::optional<QString> serverID;
        QString sentence;
    };
    const EventAttachment first = attachment(u"one.txt"_s, QByteArray(100 * 1024, 'x'));
    const EventAttachment second = attachment(u"two.txt"_s, QByteArray(100 * 1024, 'y'));
    // The three files make 262 KB and one byte, over the limit of 256 KB. The sentence says 262,
    // so the size is not rounded up.
    const EventAttachment third = attachment(u"three.txt"_s, QByteArray(62 * 1024 + 1, 'z'));
    // The byte 0xff never occurs in UTF-8, so these four bytes can't pass for text. The length is
    // given so that the array holds exactly those four.
    const EventAttachment binary = attachment(u"photo.jpg"_s, QByteArray("\xff\xd8\xff\xe0", 4));
    // The plan's case has no ready host either, so its sentence shows that the plan is judged
    // first. The named server's case does have lab-1 ready, which shows that another machine is
    // not used in its place.
    const QList<Case> cases{
        {"over the limit", {first, second, third}, false, true, std::nullopt,
         u"the files this run carries (262 KB) can only reach a box on this computer — over 256 KB needs a shared "
         u"disk, which a remote machine doesn't have"_s
             + fileEnding},
        {"not text", {binary}, false, true, std::nullopt,
         u"photo.jpg isn't text, and only text can be sent to a machine with no shared disk"_s + fileEnding},
        {"a plan, before any machine is chosen", {}, true, false, std::nullopt,
         u"this Flow has more than one step, and steps only hand off to each other in a box on this computer today "
         u"— use Automatic or the sandbox for multi-step Flows"_s},
        {"a named server that is not ready", {}, false, true, u"lab-9"_s,
         u"lab-9 isn't a verified, usable machine right now"_s},
        {"no server ready", {}, false, false, std::nullopt, u"no verified machine is usable right now"_s},
    };
    // A copy, because the loop empties and refills the fake's own list.
    const QList<VerifiedRuntimeHost> ready = m_hosts->ready;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        m_hosts->ready = c.hosts ? ready : QList<VerifiedRuntimeHost>{};
        Automation automation = digest();
        // A plan with nothing in it is enough, as its presence alone brings the refusal.
        if (c.plan)
            automation.action.plan = SessionPlan{};
        AutomationEvent event;
        event.attachments = c.attachments;
        const std::shared_ptr<DispatchOutcome> outcome = dispatch(automation, event, u"Go"_s, c.serverID);
        // No time has been advanced, so a refusal has to answer at once and not through the
        // registration wait.
        ASSERT_EQ(outcome->answers, 1);
        EXPECT_EQ(outcome->error, std::optional<QString>(c.sentence));
        EXPECT_TRUE(nothingWaits());
    }
    // Nothing is cleared between the cases, so these two checks cover all of them. The empty log
    // also shows that a refusal is not held against a host as a failed start.
    EXPECT_TRUE(m_spawn->serverStarts.isEmpty());
    EXPECT_TRUE(m_log->isEmpty());
}

TEST_F(AutomationCloudTest, ACapturedPageThatCannotTravelGoesByReference)
{
    // The reason for the refusal is put in brackets, and the address is given as the event has it,
    // space included.
    const QString note = u"The page couldn't be sent to this machine (photo.jpg isn't text, and only text can be sent "
                         u"to a machine with no shared disk). Fetch it yourself from https://example.com/a b."_s;
    struct Case {
        std::optional<QString> prompt;
        QString expected;
    };
    // The blank line before the note belongs to a prompt with text; an empty or absent prompt
    // gives the note alone.
    const QList<Case> cases{
        {u"Read it"_s, u"Read it\n\n"_s + note},
        {u""_s, note},
        {std::nullopt, note},
    };
    AutomationEvent event;
    // The event's type makes the difference: the same photo.jpg is refused outright for an event
    // without it.
    event.type = u"browser.capture.received"_s;
    event.data = JSONValue(JSONValue::Object{{u"url"_s, JSONValue(u"https://example.com/a b"_s)}});
    event.attachments = {attachment(u"photo.jpg"_s, QByteArray("\xff\xd8\xff\xe0", 4))};
    for (const Case& c : cases) {
        // Cleared so that the first start in the list is this case's own.
        m_spawn->serverStarts.clear();
        (void)dispatch(digest(), event, c.prompt);
        ASSERT_EQ(m_spawn->serverStarts.size(), 1);
        EXPECT_EQ(m_spawn->serverStarts.first().prompt, std::optional<QString>(c.expected));
        // The file is left out altogether, so the note is what the worker has to go by.
        EXPECT_TRUE(m_spawn->serverStarts.first().workspaceFiles.isEmpty());
        // The next dispatch of the same run replaces this one's wait.
        registerWorker(m_name, WorkerID::random());
    }

    // A capture whose address is blank cannot go by reference.
    event.data = JSONValue(JSONValue::Object{{u"url"_s, JSONValue(u" \n"_s)}});
    const std::shared_ptr<DispatchOutcome> refused = dispatch(digest(), event);
    ASSERT_EQ(refused->answers, 1);
    EXPECT_TRUE(refused->error->endsWith(u" — use Automatic or the sandbox for file-carrying automations"_s));
}

TEST_F(AutomationCloudTest, AFailedStartFailsTheRunOnceWithItsClause)
{
    // The clause is what the fake start reports when it fails, and the left-over one already
    // stands before the dispatch begins.
    struct Case {
        const char* label;
        bool keyReadable;
        bool started;
        std::optional<QString> clause;
        std::optional<QString> leftOver;
        QString sentence;
        QStringList log;
    };
    const QString seeStatus = u"the machine couldn't start a worker (see status)"_s;
    // Without a clause the run and the host's record get different fallback sentences. Without a
    // readable key the host's record stays empty, because no start was tried.
    const QList<Case> cases{
        {"unreachable", true, false, u"lab-1.lan refused the connection on port 2222"_s, std::nullopt,
         u"lab-1.lan refused the connection on port 2222"_s,
         {u"record lab-1 failed lab-1.lan refused the connection on port 2222"_s}},
        {"no clause", true, false, std::nullopt, std::nullopt, seeStatus,
         {u"record lab-1 failed it couldn't start a worker"_s}},
        {"no key", false, true, std::nullopt, std::nullopt, seeStatus, {}},
        {"no key, an earlier clause left", false, true, std::nullopt, u"an earlier clause"_s, u"an earlier clause"_s, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The fakes live through all the cases, so what the last one left has to be cleared or set
        // anew.
        m_log->clear();
        m_spawn->serverStarts.clear();
        // The cases without a key let the fake start succeed, so their failure can come from the
        // key alone.
        m_spawn->starts = c.started;
        m_spawn->failureClause = c.clause;
        m_spawn->clause = c.leftOver;
        m_status->setStatusMessage(std::nullopt);
        // This is the host left by the case before; its key path is set anew each time.
        VerifiedRuntimeHost host = m_hosts->ready.first();
        // A missing key is named as it was registered, "~" and all.
        host.identityFile = c.keyReadable ? m_folder.filePath(u"lab-1.key"_s) : u"~/.ssh/quillmar-no-such-key"_s;
        m_hosts->ready = {host};

        const std::shared_ptr<DispatchOutcome> outcome = dispatch(digest(), AutomationEvent{});

        ASSERT_EQ(outcome->answers, 1);
        EXPECT_EQ(outcome->error, std::optional<QString>(c.sentence));
        EXPECT_EQ(*m_log, c.log);
        // The key is read before the start is asked for, so an unreadable one means no start at
        // all.
        EXPECT_EQ(m_spawn->serverStarts.size(), c.keyReadable ? 1 : 0);
        // The clause is used up by the failed run and can't turn up in a later one's sentence.
        EXPECT_EQ(m_spawn->clause, std::nullopt);
        if (!c.keyReadable) {
            EXPECT_EQ(m_status->statusMessage(),
                      std::optional<QString>(u"Couldn't read the SSH key at "_s + host.identityFile + u'.'));
        }
        EXPECT_TRUE(nothingWaits());
        // Neither the end of the wait nor a registration answers it again.
        advance(std::chrono::seconds(600));
        // Both ways a waiting dispatch could be answered are tried after the failure, and the
        // count has to stay at one.
        registerWorker(m_name, WorkerID::random());
        EXPECT_EQ(outcome->answers, 1);
    }
}

} // namespace QUILLMAR_UNITY_ID
} // namespace
