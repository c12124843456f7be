// The move sheet: its texts as tables over the model's rules; the model over a recording port
// whose preflight and move answers the test releases step by step; the dialog drawn offscreen
// (the body it chooses, the footer, Escape and close while a move runs, outside text, the
// stop views); a second sheet refused by the hub's one guard of moves in flight; the panel that
// opens it over a real hub; and the goldens.

#include "QuillmarCompanion/Views/Sessions/MoveSessionSheet.h"
#include "QuillmarCompanion/Views/Sessions/SessionActionsMenu.h"
#include "QuillmarCompanion/Views/Sessions/SessionsPanelView.h"

#include "QuillmarCompanion/Runtime/Hub/FleetSurface.h"
#include "QuillmarCompanion/Runtime/Hub/SessionsSurface.h"
#include "QuillmarCompanion/Runtime/Moves/MoveService.h"

#include "QuillmarCore/Async/LaunchedTasks.h"

#include "QuillmarUI/Components/SymbolMark.h"
#include "QuillmarUI/Components/TextRuns.h"
#include "QuillmarUI/Platform/QMAppearance.h"
#include "QuillmarUI/Platform/QMEnvironment.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMPalette.h"

#include "models/Foundation/UserDefaults.h"

#include "EventWait.h"
#include "HubFixture.h"
#include "PaletteGuard.h"
#include "TaskWait.h"
#include "ViewHarness.h"

#include <QApplication>
#include <QDBusConnection>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <coroutine>

namespace quillmar::sessionviews::movetests {
namespace {

using namespace Qt::StringLiterals;
using Model = MoveSessionSheetModel;
using moves::MovePhase;
using moves::MoveStep;
using runtime::MoveDestination;

// A wait the test ends: the waiting coroutine resumes inside `release`; a release with nobody
// waiting lets the next wait through. Each release lets one wait through.
class Gate {
public:
    // The awaiter a coroutine suspends on. It holds a reference to the gate and no state of its
    // own, so the gate must outlive the coroutine that waits on it.
    struct Wait {
        Gate& gate;
        // An open gate means a release came before this wait, so the coroutine goes on without
        // suspending.
        [[nodiscard]] bool await_ready() const { return gate.m_open; }
        // There is one slot for a waiter: a second coroutine that suspends here takes the place of
        // the first, and the next release resumes the later one.
        void await_suspend(std::coroutine_handle<> waiter) { gate.m_waiter = waiter; }
        // Runs on both paths, after a suspension and when the gate was already open, and shuts the
        // gate behind the waiter. Without it one release would let later waits through as well,
        // and a second preflight on the same port would return at once with the previous answer.
        void await_resume() const { gate.m_open = false; }
    };
    [[nodiscard]] Wait wait() { return Wait{*this}; }
    void release()
    {
        // Opened before the waiter is looked at: with nobody waiting the flag stays set for the
        // next wait, and with a waiter its await_resume clears the flag again.
        m_open = true;
        // The slot is emptied before the resume, because the resumed coroutine runs inside this
        // call and may wait on the same gate again. Clearing the slot afterwards would drop that
        // new waiter.
        if (std::coroutine_handle<> waiter = std::exchange(m_waiter, {}))
            waiter.resume();
    }
    [[nodiscard]] bool waiting() const { return bool(m_waiter); }

private:
    bool m_open = false;
    std::coroutine_handle<> m_waiter;
};

// A fleet with nothing in it, which lets the recording port answer fleet(). Its queries return
// references, so the empty containers are members rather than temporaries, and its commands do
// nothing.
class EmptyFleet final : public runtime::FleetSurface {
public:
    const QList<Worker>& workers() const override { return m_workers; }
    const QList<ApprovalRequest>& pendingApprovals() const override { return m_approvals; }
    int connectedDeviceCount() const override { return 0; }
    const ChatByWorker& chatByWorker() const override { return m_chat; }
    const QList<WorkerEvent>& recentEvents() const override { return m_events; }
    const QList<WorkerTask>& activeTasks() const override { return m_tasks; }
    const StatsByWorker& workerStats() const override { return m_stats; }
    void startWorkerInFolder(QString, QString, AgentProvider, QString) override {}
    void removeWorker(WorkerID) override {}
    void renameWorker(WorkerID, QString) override {}
    void decideApproval(QUuid, bool) override {}
    void sendChat(QString, WorkerID) override {}

private:
    QList<Worker> m_workers;
    QList<ApprovalRequest> m_approvals;
    ChatByWorker m_chat;
    QList<WorkerEvent> m_events;
    QList<WorkerTask> m_tasks;
    StatsByWorker m_stats;
};

// Records the move calls; each answer waits until the test releases it. With a hub, a move
// goes to the hub's own execution instead.
class RecordingMoves final : public runtime::SessionsSurface {
public:
    // One preflight as the port received it. The destination is kept as its id, so a test can
    // compare it with plain text such as studio.
    struct PreflightCall {
        WorkSessionID session;
        QString destination;
        QString invokedBy;
    };
    // One move as the port received it, with the whole plan, so a test can check that the plan the
    // preflight admitted is the one handed on.
    struct MoveCall {
        moves::MovePlan plan;
        QString destination;
        RemoteImageReadiness readiness;
    };

    QList<SessionGroup> sessionGroups() const override { return groups; }
    const QList<WorkTask>& workTasks() const override { return m_tasks; }
    const QList<WorkSession>& workSessions() const override { return m_sessions; }
    bool isSyncingTracker() const override { return false; }
    QList<runtime::VerifiedRuntimeHost> workerReadyHosts() const override { return {}; }
    QCoro::Task<QList<sessionstore::SessionHistory::Entry>> sessionHistory(WorkSessionID) override { co_return {}; }
    bool canRestoreWorkspace(const WorkSessionID&) const override { return false; }
    std::optional<sessionstore::SessionHistoryReader> historyReader(const WorkSessionID&) const override
    {
        return std::nullopt;
    }
    QCoro::Task<std::optional<QString>> restoreWorkspace(WorkSessionID, QString) override { co_return std::nullopt; }
    QCoro::Task<void> setMemoryPreference(MemoryPreference, WorkSessionID) override { co_return; }
    QCoro::Task<std::optional<QString>> syncTracker(WorkSessionID) override { co_return std::nullopt; }
    QCoro::Task<QList<NoteSection>> notebookEntries(QList<MemoryScope>) override { co_return {}; }
    QCoro::Task<void> forgetNote(QString, MemoryScope) override { co_return; }
    void performSessionCommand(SessionCommand) override {}
    void syncTrackerIfDue(WorkSessionID, Date) override {}
    // Work launched through the port belongs to this owner and not to the model, so a move can
    // outlive its sheet; a test reads owner.running() after the model is destroyed to see that.
    async::LaunchedTasks& tasks() override { return owner; }
    runtime::FleetSurface& fleet() override { return m_fleet; }

    QCoro::Task<runtime::MovePreflight> movePreflight(WorkSessionID session, MoveDestination destination,
                                                      QString invokedBy) override
    {
        // Recorded before the wait, so that a test can count and inspect the request while its
        // answer is still outstanding.
        preflights.append({session, destination.id(), invokedBy});
        co_await preflightGate.wait();
        // Read after the gate opens, not before the wait, so the coroutine returns what
        // answerPreflight stored just before releasing it.
        co_return preflightAnswer;
    }
    QCoro::Task<moves::MoveOutcome> executeMove(moves::MovePlan plan, MoveDestination destination,
                                                RemoteImageReadiness readiness,
                                                moves::MoveRunner::Progress progress) override
    {
        // The plan is copied into the record first, since the hub's branch below moves it away.
        moveCalls.append({plan, destination.id(), readiness});
        // With a hub set, the move gate and the stored outcome play no part: the result comes from
        // the hub, while the preflight is still answered by the test.
        if (hub)
            co_return co_await hub->executeMove(std::move(plan), std::move(destination), readiness, std::move(progress));
        // Kept for the test to call as the running move would. It is not cleared when the move
        // ends, so a test can also send a report after the outcome, or after the model is gone.
        reportTo = std::move(progress);
        co_await moveGate.wait();
        co_return outcome;
    }

    void answerPreflight(runtime::MovePreflight answer)
    {
        // Stored before the release, because the release resumes the waiting coroutine inside this
        // call and that coroutine reads the answer straight away. In the other order it would
        // return the previous one.
        preflightAnswer = std::move(answer);
        preflightGate.release();
    }
    void endMove(moves::MoveOutcome ended)
    {
        // The same order as in answerPreflight: the outcome has to be in place when the released
        // move reads it. The model therefore sees the end of the move before endMove returns, and
        // tests can check it on the next line.
        outcome = std::move(ended);
        moveGate.release();
    }

    QList<SessionGroup> groups;
    QList<PreflightCall> preflights;
    QList<MoveCall> moveCalls;
    moves::MoveRunner::Progress reportTo;
    // Null for the tests that end moves by hand. When set, the hub is borrowed and has to outlive
    // the moves sent to it.
    runtime::CompanionRuntime* hub = nullptr;
    async::LaunchedTasks owner;

private:
    Gate preflightGate;
    Gate moveGate;
    runtime::MovePreflight preflightAnswer;
    // A filler so that the member has a value; endMove writes over it before it opens the gate.
    moves::MoveOutcome outcome = moves::MoveOutcome::moved(QString());
    QList<WorkTask> m_tasks;
    QList<WorkSession> m_sessions;
    EmptyFleet m_fleet;
};

// A fixed id, so that texts made from it can be written out in full. The target's id shows it in
// upper case, although it is written in lower case here.
const WorkSessionID kCase(QUuid(u"0a1b2c3d-0000-4000-9000-00000000abcd"_s));

// The group and the record in its manifest carry the same id and name. Two calls with the same
// name give equal groups, which the equality and hash checks rely on.
SessionGroup aCase(const QString& name = u"Spring release"_s)
{
    SessionGroup group;
    group.id = kCase;
    group.name = name;
    WorkSession record;
    record.id = group.id;
    record.name = name;
    group.manifest = record;
    return group;
}

// A verified host that differs from others by its name and capabilities alone. The default
// capabilities leave out burrowkit, so a test that wants the Burrowkit note has to ask for it.
runtime::VerifiedRuntimeHost hostNamed(const QString& name, QStringList capabilities = {u"terminal"_s, u"node"_s})
{
    runtime::VerifiedRuntimeHost host;
    host.address = u"10.0.0.7"_s;
    host.manifest.host = name;
    host.manifest.capabilities = std::move(capabilities);
    host.ok = true;
    return host;
}

MoveDestination studio(QStringList capabilities = {u"terminal"_s, u"node"_s})
{
    return MoveDestination::host(hostNamed(u"studio"_s, std::move(capabilities)));
}

// The last field follows from the phase: true for a step before the confirmation, such as freeze
// in these tests, and false for one after it, such as rebind.
moves::MoveStepSpec spec(MoveStep step, MovePhase phase)
{
    return {step, phase, u"What is left."_s, phase == MovePhase::preConfirmation};
}

// Builds a plan whose parts agree with one another. Equal arguments give equal plans, so a test
// can compare the plan a move received with a freshly built one. A test that needs a short list of
// steps replaces plan.steps afterwards.
moves::MovePlan planTo(const QString& target, QList<moves::ShipItem> ships = {}, QStringList rebuilds = {},
                       moves::RepoTransport repo = moves::RepoTransport::gitTransport(
                           u"quillmar/move-1"_s, moves::RepoTransport::CloneMethod::gitWorktree),
                       WorkspaceRealization::Kind realization = WorkspaceRealization::Kind::gitWorktree)
{
    moves::MovePlan plan;
    plan.sessionID = kCase;
    plan.workerID = WorkerID(QUuid(u"0a1b2c3d-0000-4000-a000-00000000beef"_s));
    // The source is the other end of the move: a target of mac-local gives studio as the source,
    // and any other target gives mac-local. The note for a move back names studio, and with a
    // destination of this computer that name can come from the plan's source.
    plan.source = target == u"mac-local" ? u"studio"_s : u"mac-local"_s;
    plan.target = target;
    plan.invokedBy = Model::kInvoker;
    plan.materialization.sessionID = kCase;
    plan.materialization.sourceHost = plan.source;
    plan.materialization.targetHost = target;
    plan.materialization.repo = std::move(repo);
    plan.materialization.ships = std::move(ships);
    plan.materialization.rebuilds = std::move(rebuilds);
    plan.materialization.targetRealization = realization;
    // The full list of steps from the contract, not a shortened one, unless the test sets its own.
    plan.steps = moves::MoveContract::steps();
    return plan;
}

// The blockers stay empty. That matters because an admitted verdict with a blocker is shown as a
// refusal, so a test that wants the plan body must not add one.
runtime::MovePreflight admitted(moves::MovePlan plan,
                                RemoteImageReadiness readiness = RemoteImageReadiness::current)
{
    runtime::MovePreflight preflight;
    preflight.verdict = moves::MoveVerdict::admitted(std::move(plan));
    preflight.imageReadiness = readiness;
    return preflight;
}

// A progress report with the step's own title. The index counts from one: of six steps 1 to 6 are
// valid, and the model drops 0 and 7.
moves::MoveProgress report(int index, int total, MoveStep step, MovePhase phase,
                           std::optional<QString> detail = std::nullopt)
{
    return {step, phase, moves::title(step), index, total, std::move(detail)};
}

// The phase and both sentences are fixed whatever the step, so the tests of a stop vary the step,
// which gives the title, and the restartable flag, which goes with the symbol and colour.
moves::MoveAbort abortAt(MoveStep step, bool restartable)
{
    return {step, MovePhase::preConfirmation, u"The host refused the work tree."_s,
            u"Nothing has changed on this computer."_s, restartable};
}

QStringList sectionTitles(const QList<Model::PlanSection>& sections)
{
    QStringList out;
    for (const Model::PlanSection& section : sections)
        out.append(section.title);
    return out;
}

// Joins a line's mark and text with a space, so a step reads as its circle followed by its title.
// This is the model's view of a line; in the dialog a step's circle and title are two separate
// texts.
QStringList lineTexts(const Model::PlanSection& section)
{
    QStringList out;
    for (const Model::PlanLine& line : section.lines)
        out.append(line.mark.isEmpty() ? line.text : line.mark + u' ' + line.text);
    return out;
}

// --- The texts.

TEST(MoveSheetTexts, TargetsAreKeyedByTheCaseAndTheDestination)
{
    const MoveTarget toStudio{aCase(), studio()};
    const MoveTarget toOther{aCase(), MoveDestination::host(hostNamed(u"attic"_s))};
    const MoveTarget home{aCase(), MoveDestination::mac()};
    // The id is the case's id, a hyphen and the destination's id. It does not contain the case's
    // name or the host's address.
    EXPECT_EQ(toStudio.id(), u"0A1B2C3D-0000-4000-9000-00000000ABCD-studio"_s);
    EXPECT_NE(toStudio.id(), toOther.id());
    EXPECT_EQ(home.id(), (MoveTarget{aCase(), MoveDestination::mac()}).id());
    EXPECT_TRUE(home.id().endsWith(u"-mac-local"_s));

    // Equality and hashing read every field of the case and of the host.
    MoveTarget readdressed = toStudio;
    // The same host name at another address. The id stays the same while the targets compare
    // unequal, so code that has to notice a changed host must compare the targets and not their
    // ids.
    readdressed.destination = MoveDestination::host([] {
        runtime::VerifiedRuntimeHost host = hostNamed(u"studio"_s);
        host.address = u"10.0.0.8"_s;
        return host;
    }());
    MoveTarget renamed = toStudio;
    // Renames the group and leaves the manifest's record with the old name, so this one field
    // alone has to make the targets unequal.
    renamed.group.name = u"Autumn release"_s;
    EXPECT_EQ(toStudio, (MoveTarget{aCase(), studio()}));
    EXPECT_EQ(qHash(toStudio), qHash(MoveTarget{aCase(), studio()}));
    EXPECT_NE(toStudio, readdressed);
    EXPECT_EQ(toStudio.id(), readdressed.id());
    EXPECT_NE(toStudio, renamed);
    EXPECT_NE(home, toStudio);
}

TEST(MoveSheetTexts, HeaderCheckingAndTheWorkerImage)
{
    EXPECT_EQ(Model::headerTitle(u"Spring release"_s), u"Move \u201CSpring release\u201D"_s);
    EXPECT_EQ(Model::headerCaption(studio()),
              u"to studio \u00B7 the same case, the same worker, the same history \u2014 only where it runs changes."_s);
    // The destination's id is mac-local, but the texts call it This computer.
    EXPECT_EQ(Model::headerCaption(MoveDestination::mac()),
              u"to This computer \u00B7 the same case, the same worker, the same history \u2014 only where it runs "
              u"changes."_s);
    EXPECT_EQ(Model::checkingCaption(studio()), u"Checking studio and this case's workspace\u2026"_s);
    EXPECT_EQ(Model::checkingCaption(MoveDestination::mac()),
              u"Checking This computer and this case's workspace\u2026"_s);

    struct Case {
        MoveDestination destination;
        RemoteImageReadiness readiness;
        QString note;
    };
    // One sentence for this computer in all three of its rows below: the readiness a preflight
    // gives changes the note for a host, not for this computer.
    const QString here = u"This computer builds and updates its own worker images when it starts a box, so there's "
                         u"nothing to prepare first."_s;
    const QList<Case> cases = {
        {studio(), RemoteImageReadiness::current,
         u"studio already has the image this case's worker runs, so the move starts straight away."_s},
        {studio(), RemoteImageReadiness::missing,
         u"studio runs Docker but doesn't have the worker image yet. Quillmar builds it there first \u2014 several "
         u"minutes on the first move to this host, then never again. Nothing here is stopped until that finishes."_s},
        {studio(), RemoteImageReadiness::stale,
         u"studio has an older build of the worker image. Quillmar rebuilds it there first (a few minutes) so the "
         u"worker runs the same code this app ships."_s},
        {studio(), RemoteImageReadiness::unknown,
         u"Quillmar checks the worker image on studio first and builds it there if it's missing \u2014 several "
         u"minutes if this is the first move to this host."_s},
        {MoveDestination::mac(), RemoteImageReadiness::current, here},
        {MoveDestination::mac(), RemoteImageReadiness::missing, here},
        {MoveDestination::mac(), RemoteImageReadiness::unknown, here},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Model::imageNote(c.destination, c.readiness), c.note) << rawValue(c.readiness).toStdString();
}

TEST(MoveSheetTexts, TheWorkspaceNotesByTransportRealizationAndBurrowkit)
{
    using Clone = moves::RepoTransport::CloneMethod;
    using Kind = WorkspaceRealization::Kind;
    // The branch name is the same in all rows, so the notes differ by the clone method and the
    // destination alone.
    const auto git = [](Clone method) { return moves::RepoTransport::gitTransport(u"quillmar/move-1"_s, method); };
    struct Case {
        const char* what;
        moves::RepoTransport repo;
        MoveDestination destination;
        QString note;
    };
    const QList<Case> cases = {
        {"burrowkit", git(Clone::burrowkit), studio(),
         u"Its git work tree is committed and pushed to `quillmar/move-1`, then leased from that host's burrowkit pool "
         u"on studio."_s},
        {"worktree", git(Clone::gitWorktree), studio(),
         u"Its git work tree is committed and pushed to `quillmar/move-1`, then added as a worktree on studio."_s},
        {"clone", git(Clone::clone), studio(),
         u"Its git work tree is committed and pushed to `quillmar/move-1`, then cloned on studio."_s},
        {"back here", git(Clone::clone), MoveDestination::mac(),
         u"Its git work tree is committed and pushed to `quillmar/move-1` on studio, then fetched back into this "
         u"case's own folder on this computer."_s},
        {"no repository", moves::RepoTransport::none(), studio(),
         u"This case has no repository \u2014 its durable bytes are its manifests, and they travel as files."_s},
    };
    for (const Case& c : cases) {
        // The plan's target has to match the destination, because planTo derives the source from
        // it. With studio as the target of the way back, the source would be mac-local and the
        // note would name the wrong end.
        const QString target = c.destination.isMac() ? u"mac-local"_s : u"studio"_s;
        EXPECT_EQ(Model::repositoryNote(planTo(target, {}, {}, c.repo), c.destination), c.note) << c.what;
    }

    const QList<std::pair<Kind, QString>> phrases = {{Kind::directory, u"Realized there as: a plain directory."_s},
                                                     {Kind::gitWorktree, u"Realized there as: a git worktree."_s},
                                                     {Kind::burrowkit, u"Realized there as: a burrowkit lease."_s}};
    for (const auto& [kind, note] : phrases)
        EXPECT_EQ(Model::realizationNote(planTo(u"studio"_s, {}, {}, git(Clone::clone), kind)), note);

    // The Burrowkit note appears under two conditions together: the host offers burrowkit and the
    // plan realizes the workspace as something else. The two texts below check it for a worktree
    // and a directory.
    const MoveDestination burrowkitHost = studio({u"terminal"_s, u"node"_s, u"burrowkit"_s});
    const auto burrowkit = [&](Kind kind, const MoveDestination& destination) {
        return Model::burrowkitNote(planTo(destination.isMac() ? u"mac-local"_s : u"studio"_s, {}, {},
                                           git(Clone::gitWorktree), kind),
                                    destination);
    };
    EXPECT_EQ(burrowkit(Kind::gitWorktree, burrowkitHost),
              u"studio offers Burrowkit, but this case is being realized as a git worktree instead \u2014 its checkout "
              u"is already on that host."_s);
    EXPECT_EQ(burrowkit(Kind::directory, burrowkitHost),
              u"studio offers Burrowkit, but this case is being realized as a plain directory instead \u2014 its "
              u"checkout is already on that host."_s);
    // Each of these lacks one of the conditions: here the plan does use the lease, next the host
    // does not offer it, and the last two go to this computer, which has no such note.
    EXPECT_FALSE(burrowkit(Kind::burrowkit, burrowkitHost).has_value());
    EXPECT_FALSE(burrowkit(Kind::gitWorktree, studio()).has_value());
    EXPECT_FALSE(burrowkit(Kind::gitWorktree, MoveDestination::mac()).has_value());
    EXPECT_FALSE(burrowkit(Kind::directory, MoveDestination::mac()).has_value());
}

TEST(MoveSheetTexts, ThePlanSectionsByDestinationShipsRebuildsAndSteps)
{
    using Ship = moves::ShipItem;
    const Ship brief{u"brief.md"_s, Ship::Kind::brief};
    const Ship memory{u"memory/notes.md"_s, Ship::Kind::memory};
    struct Travels {
        QList<Ship> ships;
        QString title;
        QStringList lines;
    };
    // The count in the title has three forms worth checking: none, one with the singular file, and
    // two with the plural. With nothing to ship the section stays and holds a single sentence.
    const QList<Travels> travels = {
        {{}, u"What travels (0 files)"_s, {u"Nothing beyond the repository itself."_s}},
        {{brief}, u"What travels (1 file)"_s, {u"\u2022 brief.md"_s}},
        {{brief, memory}, u"What travels (2 files)"_s, {u"\u2022 brief.md"_s, u"\u2022 memory/notes.md"_s}},
    };
    for (const Travels& t : travels) {
        const QList<Model::PlanSection> sections =
            Model::planSections(planTo(u"studio"_s, t.ships), studio(), RemoteImageReadiness::current);
        // The order is fixed for a move to a host, and the checks by index depend on it: 3 is what
        // travels and 4 is what rebuilds there.
        EXPECT_EQ(sectionTitles(sections), (QStringList{u"The worker image"_s, u"The workspace"_s,
                                                        u"What continues"_s, t.title, u"What rebuilds there"_s,
                                                        u"Steps"_s}));
        EXPECT_EQ(lineTexts(sections[3]), t.lines);
        // The sentence for an empty list is a note and not a ship line, so it carries no bullet.
        for (const Model::PlanLine& line : sections[3].lines)
            EXPECT_EQ(line.kind, t.ships.isEmpty() ? Model::PlanLine::Kind::note : Model::PlanLine::Kind::ship);
    }

    // One more than the eight names the note shows. Nine give the first eight and an ellipsis in
    // place of vendor, while exactly eight give all the names and no ellipsis.
    const QStringList nine = {u"node_modules"_s, u".venv"_s, u"target"_s, u"build"_s, u"dist"_s,
                              u".gradle"_s,      u"Pods"_s,  u".next"_s,  u"vendor"_s};
    EXPECT_EQ(Model::rebuildsNote(nine),
              u"node_modules, .venv, target, build, dist, .gradle, Pods, .next, \u2026"_s);
    EXPECT_EQ(Model::rebuildsNote(nine.first(8)), u"node_modules, .venv, target, build, dist, .gradle, Pods, .next"_s);
    EXPECT_EQ(Model::rebuildsNote({}), QString());
    EXPECT_EQ(lineTexts(Model::planSections(planTo(u"studio"_s, {}, nine), studio(), RemoteImageReadiness::current)[4]),
              (QStringList{u"node_modules, .venv, target, build, dist, .gradle, Pods, .next, \u2026"_s,
                           u"Caches never travel, so the first move onto a host is slow."_s}));

    // Back to this computer: the two fixed notes, nothing rebuilt, no Burrowkit.
    moves::MovePlan home = planTo(u"mac-local"_s, {brief}, nine);
    // Two steps before the confirmation and one after it, so that both circles appear: hollow,
    // hollow, filled.
    home.steps = {spec(MoveStep::freeze, MovePhase::preConfirmation),
                  spec(MoveStep::materialize, MovePhase::preConfirmation),
                  spec(MoveStep::rebind, MovePhase::postConfirmation)};
    const QList<Model::PlanSection> sections =
        Model::planSections(home, MoveDestination::mac(), RemoteImageReadiness::missing);
    // The section on rebuilding is gone and What travels has no count, so Steps moves up from
    // index 5 to index 4.
    EXPECT_EQ(sectionTitles(sections), (QStringList{u"The worker image"_s, u"The workspace"_s, u"What continues"_s,
                                                    u"What travels"_s, u"Steps"_s}));
    // The repository and the realization; a third line would be the Burrowkit note.
    EXPECT_EQ(sections[1].lines.size(), 2);
    EXPECT_EQ(lineTexts(sections[2]),
              (QStringList{u"The conversation. This computer starts a FRESH agent process \u2014 nothing of the old one "
                           u"moves \u2014 and Quillmar reconstructs the session's context for it from the durable "
                           u"record: the goal, what was said, what is unfinished, and where the files are. You can "
                           u"pick up mid-thought."_s}));
    EXPECT_EQ(lineTexts(sections[3]),
              (QStringList{u"Nothing is copied. This case's folder \u2014 its manifests, your documents, its memory and "
                           u"its brief \u2014 never left this computer; only the work tree is fetched back."_s,
                           u"Deliverables the worker wrote into its outbox on studio stay there. Work committed to "
                           u"the repository comes back with the branch."_s}));
    const QString stepsNote = u"Nothing on this computer is given up until this computer confirms it holds the workspace "
                              u"(steps marked \u25CF). Stopping before then leaves this case runnable here."_s;
    EXPECT_EQ(lineTexts(sections[4]),
              (QStringList{u"\u25CB Freezing the worker and pushing its branch"_s,
                           u"\u25CB Materializing the workspace on the host"_s,
                           u"\u25CF Rebinding the worker to its new host"_s, stepsNote}));

    // A plan with no steps keeps the note alone.
    home.steps.clear();
    EXPECT_EQ(lineTexts(Model::planSections(home, MoveDestination::mac(), RemoteImageReadiness::unknown)[4]),
              QStringList{stepsNote});
}

TEST(MoveSheetTexts, ProgressOutcomeAndStop)
{
    EXPECT_EQ(Model::progressLine(report(3, 6, MoveStep::materialize, MovePhase::preConfirmation)),
              u"3/6 \u00B7 Materializing the workspace on the host"_s);
    EXPECT_EQ(Model::phaseCaption(MovePhase::preConfirmation, studio()),
              u"Still reversible \u2014 nothing has been given up here."_s);
    // After the confirmation the caption names whoever confirmed, so it depends on the
    // destination. Before it, the caption says that nothing has been given up here.
    EXPECT_EQ(Model::phaseCaption(MovePhase::postConfirmation, MoveDestination::mac()),
              u"This computer has confirmed it holds the workspace."_s);
    EXPECT_EQ(Model::phaseCaption(MovePhase::postConfirmation, studio()),
              u"studio has confirmed it holds the workspace."_s);

    // Back here the outcome says so whatever host text the runtime gives.
    EXPECT_EQ(Model::outcomeTitle(MoveDestination::mac(), u"mac-local"_s), u"Running here again."_s);
    EXPECT_EQ(Model::outcomeTitle(MoveDestination::mac(), u"studio"_s), u"Running here again."_s);
    // For a host the title takes the name the move reported, studio-2, and not the name in the
    // destination, studio.
    EXPECT_EQ(Model::outcomeTitle(studio(), u"studio-2"_s), u"Running on studio-2."_s);
    EXPECT_EQ(Model::outcomeCaption(MoveDestination::mac()),
              u"This case is unchanged \u2014 same worker, same tasks, same history. Its workspace is realized on "
              u"this computer again, and the host it was on has let go of the work tree it was holding."_s);
    EXPECT_EQ(Model::outcomeCaption(studio()),
              u"This case is unchanged \u2014 same worker, same tasks, same history. Its workspace is now realized "
              u"on that host."_s);

    EXPECT_EQ(Model::stopTitle(abortAt(MoveStep::freeze, true)),
              u"Stopped at freezing the worker and pushing its branch"_s);
    const Model::StopMark restartable = Model::stopMark(abortAt(MoveStep::materialize, true));
    // The step's title goes into the sentence with a small first letter: Materializing becomes
    // materializing.
    EXPECT_EQ(Model::stopTitle(abortAt(MoveStep::materialize, true)),
              u"Stopped at materializing the workspace on the host"_s);
    EXPECT_EQ(restartable.symbol, u"arrow.uturn.backward"_s);
    EXPECT_EQ(restartable.colour, ui::QMColor::attention);
    // A stop that is not restartable gets the positive colour and a check mark, while a
    // restartable one gets the attention colour and an arrow back.
    const Model::StopMark released = Model::stopMark(abortAt(MoveStep::release, false));
    EXPECT_EQ(Model::stopTitle(abortAt(MoveStep::release, false)), u"Stopped at releasing the old workspace"_s);
    EXPECT_EQ(released.symbol, u"checkmark.circle"_s);
    EXPECT_EQ(released.colour, ui::QMColor::positive);
}

// --- The model over a recording port.

struct MoveFixture {
    // Animations are scaled to nothing, so what a test reads or draws does not depend on how far
    // one has run.
    MoveFixture() { environment.setAnimationScale(0); }

    // The sheet keeps references to the port and the environment of this fixture. Tests declare
    // the sheet after the fixture, so it is destroyed first.
    std::unique_ptr<MoveSessionSheet> sheet(MoveDestination destination = studio(), QString name = u"Spring release"_s)
    {
        auto made = std::make_unique<MoveSessionSheet>(port, environment, aCase(name), std::move(destination));
        // Lets the sheet count as visible and be laid out without a window coming up on the
        // screen.
        made->setAttribute(Qt::WA_DontShowOnScreen);
        return made;
    }

    RecordingMoves port;
    // Both names refer to bus connections that were not opened, so the environment reads nothing
    // from the desktop the tests run on.
    ui::QMEnvironment environment{QDBusConnection(u"none"_s), QDBusConnection(u"none"_s)};
};

TEST(MoveSheetModel, OnePreflightThenThePlanTheRunAndTheOutcome)
{
    MoveFixture f;
    Model model(f.port, aCase(), studio());
    // Creating the model asks for nothing. The preflight starts with appear, and a second appear
    // while the first is unanswered does not ask again.
    EXPECT_EQ(model.body(), Model::Body::checking);
    EXPECT_TRUE(f.port.preflights.isEmpty());
    model.appear();
    model.appear();
    ASSERT_EQ(f.port.preflights.size(), 1);
    EXPECT_EQ(f.port.preflights[0].session, kCase);
    EXPECT_EQ(f.port.preflights[0].destination, u"studio"_s);
    EXPECT_EQ(f.port.preflights[0].invokedBy, u"mac-window"_s);
    EXPECT_FALSE(model.moveEnabled());
    EXPECT_EQ(model.moveHelp(), u"Checking whether this case can move\u2026"_s);
    // Without an answer there is no plan to run, so the call is dropped and is not queued: no move
    // starts when the answer comes.
    model.startMove();
    EXPECT_TRUE(f.port.moveCalls.isEmpty());

    QSignalSpy answered(&model, &Model::preflightChanged);
    // The answer reaches the model inside this call, so the checks that follow need no event loop.
    // One answer gives one signal.
    f.port.answerPreflight(admitted(planTo(u"studio"_s), RemoteImageReadiness::current));
    EXPECT_EQ(answered.count(), 1);
    EXPECT_EQ(model.body(), Model::Body::plan);
    EXPECT_TRUE(model.moveEnabled());
    EXPECT_EQ(model.moveHelp(), u"Move this case to studio"_s);
    EXPECT_EQ(model.closeTitle(), u"Cancel"_s);
    EXPECT_TRUE(model.closeEnabled());

    // Running is set before startMove returns, so the close button is already off while no report
    // has come. The body is then progress with no value, which the dialog draws as a spinner.
    model.startMove();
    EXPECT_TRUE(model.running());
    EXPECT_EQ(model.body(), Model::Body::progress);
    EXPECT_FALSE(model.progress().has_value());
    EXPECT_FALSE(model.closeEnabled());
    EXPECT_EQ(model.closeTitle(), u"Cancel"_s);
    EXPECT_FALSE(model.moveEnabled());
    ASSERT_EQ(f.port.moveCalls.size(), 1);
    EXPECT_EQ(f.port.moveCalls[0].plan, planTo(u"studio"_s));
    EXPECT_EQ(f.port.moveCalls[0].destination, u"studio"_s);
    // The preflight's readiness is not handed on.
    EXPECT_EQ(f.port.moveCalls[0].readiness, RemoteImageReadiness::unknown);
    // A second start while the move runs must not reach the port, or the same case would be moved
    // twice at once.
    model.startMove();
    EXPECT_EQ(f.port.moveCalls.size(), 1);

    // Reports out of the plan's range are ignored; the last good one stays.
    const moves::MoveProgress second = report(2, 6, MoveStep::freeze, MovePhase::preConfirmation);
    // Index 0 lies below the range and 7 of 6 lies above it. The first leaves the progress unset,
    // and the second leaves the report for step 2 in place.
    f.port.reportTo(report(0, 6, MoveStep::prepare, MovePhase::preConfirmation));
    EXPECT_FALSE(model.progress().has_value());
    f.port.reportTo(second);
    f.port.reportTo(report(7, 6, MoveStep::release, MovePhase::postConfirmation));
    EXPECT_EQ(model.progress(), second);

    f.port.endMove(moves::MoveOutcome::moved(u"studio"_s));
    EXPECT_FALSE(model.running());
    EXPECT_EQ(model.movedTo(), u"studio"_s);
    EXPECT_EQ(model.body(), Model::Body::outcome);
    EXPECT_EQ(model.closeTitle(), u"Done"_s);
    EXPECT_TRUE(model.closeEnabled());
    EXPECT_FALSE(model.showsMoveButton());
    // A report after the outcome changes nothing, and there is no second move.
    f.port.reportTo(report(3, 6, MoveStep::materialize, MovePhase::preConfirmation));
    EXPECT_EQ(model.progress(), second);
    // An outcome is final for this model: another start makes no call, and no new preflight is
    // asked either. Another move needs a new sheet.
    model.startMove();
    EXPECT_EQ(f.port.moveCalls.size(), 1);
    EXPECT_EQ(f.port.preflights.size(), 1);
}

TEST(MoveSheetModel, TheRefusalShowsEachReasonOnceAndTheFirstIsTheButtonsHelp)
{
    MoveFixture f;
    Model model(f.port, aCase(), studio());
    model.appear();
    runtime::MovePreflight refused;
    // Four reasons go in and three lines come out. The verdict's two come first, then the
    // blockers; the first blocker has the same sentence as the unreachable host and is dropped, so
    // the sentence about the missing worker lands at index 2.
    refused.verdict = moves::MoveVerdict::refused(
        {moves::MovePrecondition::targetUnreachable(), moves::MovePrecondition::queuedPromptsPending(2)});
    refused.blockers = {u"That host isn't answering right now."_s, u"This case has no worker to move. Start one here first."_s};
    f.port.answerPreflight(refused);
    EXPECT_EQ(model.body(), Model::Body::refusal);
    ASSERT_EQ(model.refusalLines().size(), 3);
    EXPECT_EQ(model.refusalLines()[0], u"That host isn't answering right now."_s);
    EXPECT_EQ(model.refusalLines()[2], u"This case has no worker to move. Start one here first."_s);
    EXPECT_EQ(model.moveHelp(), u"That host isn't answering right now."_s);
    EXPECT_FALSE(model.moveEnabled());
    // A refusal disables the Move button but keeps it in place, so that its tool tip can give the
    // reason. The button goes away with an outcome.
    EXPECT_TRUE(model.showsMoveButton());
    model.startMove();
    EXPECT_FALSE(model.running());
    EXPECT_TRUE(f.port.moveCalls.isEmpty());

    // An admitted verdict with a blocker is no plan either.
    Model blocked(f.port, aCase(), MoveDestination::mac());
    blocked.appear();
    runtime::MovePreflight sandboxless = admitted(planTo(u"mac-local"_s));
    sandboxless.blockers = {u"No sandbox."_s};
    f.port.answerPreflight(sandboxless);
    EXPECT_EQ(blocked.body(), Model::Body::refusal);
    EXPECT_EQ(blocked.moveHelp(), u"No sandbox."_s);

    // No plan and no reason: the title alone, and the checking help.
    Model bare(f.port, aCase(), studio());
    bare.appear();
    f.port.answerPreflight(runtime::MovePreflight{});
    EXPECT_EQ(bare.body(), Model::Body::refusal);
    EXPECT_TRUE(bare.refusalLines().isEmpty());
    EXPECT_EQ(bare.moveHelp(), u"Checking whether this case can move\u2026"_s);
}

TEST(MoveSheetModel, AnswersAfterTheSheetIsGoneTouchNothing)
{
    MoveFixture f;
    auto early = std::make_unique<Model>(f.port, aCase(), studio());
    // The preflight is waiting on the gate when the model goes. The answer below resumes it, and
    // what runs then must not reach the destroyed model.
    early->appear();
    early.reset();
    f.port.answerPreflight(admitted(planTo(u"studio"_s)));

    auto model = std::make_unique<Model>(f.port, aCase(), studio());
    model->appear();
    f.port.answerPreflight(admitted(planTo(u"studio"_s)));
    model->startMove();
    ASSERT_TRUE(model->running());
    model.reset();
    // The move goes on in the hub's owner; what it reports has nowhere to go.
    EXPECT_EQ(f.port.owner.running(), 1);
    f.port.reportTo(report(1, 6, MoveStep::prepare, MovePhase::preConfirmation));
    f.port.endMove(moves::MoveOutcome::aborted(abortAt(MoveStep::materialize, true)));
    // Waited for and not read at once: the test asks that the owner lets go of the finished task,
    // not that this happens inside endMove.
    EXPECT_TRUE(quillmar::tests::waitUntil([&] { return f.port.owner.running() == 0; }));
}

// --- The dialog.

TEST(MoveSheetView, TheBodyAndFooterFollowTheMove)
{
    MoveFixture f;
    auto sheet = f.sheet();
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->titleText()->text(), u"Move \u201CSpring release\u201D"_s);
    EXPECT_TRUE(sheet->captionText()->text().startsWith(u"to studio \u00B7 "_s));
    // Showing the sheet is what starts the preflight, as the count of one below checks. Hiding it
    // and showing it again must not ask a second time.
    sheet->show();
    EXPECT_EQ(sheet->width(), MoveSessionSheet::kWidth);
    ASSERT_EQ(f.port.preflights.size(), 1);
    EXPECT_TRUE(sheet->bodySpins());
    EXPECT_EQ(sheet->bodyTexts(), QStringList{u"Checking studio and this case's workspace\u2026"_s});
    EXPECT_FALSE(sheet->moveButton()->isEnabled());
    EXPECT_EQ(sheet->moveButton()->toolTip(), u"Checking whether this case can move\u2026"_s);
    sheet->hide();
    sheet->show();
    EXPECT_EQ(f.port.preflights.size(), 1);

    moves::MovePlan plan = planTo(u"studio"_s, {{u"brief.md"_s, moves::ShipItem::Kind::brief}});
    plan.steps = {spec(MoveStep::freeze, MovePhase::preConfirmation),
                  spec(MoveStep::materialize, MovePhase::preConfirmation),
                  spec(MoveStep::rebind, MovePhase::postConfirmation)};
    f.port.answerPreflight(admitted(plan));
    const QStringList planned = sheet->bodyTexts();
    // The dialog draws section titles in capitals, while the model gives them as What travels (1
    // file).
    EXPECT_TRUE(planned.contains(u"WHAT TRAVELS (1 FILE)"_s));
    EXPECT_TRUE(planned.contains(u"\u2022 brief.md"_s));
    // Finds where the steps start by the first hollow circle. Each step adds two texts, its circle
    // and its title, so three steps take the six entries compared here.
    const qsizetype first = planned.indexOf(u"\u25CB"_s);
    ASSERT_GE(first, 0);
    EXPECT_EQ(planned.mid(first, 6),
              (QStringList{u"\u25CB"_s, u"Freezing the worker and pushing its branch"_s, u"\u25CB"_s,
                           u"Materializing the workspace on the host"_s, u"\u25CF"_s,
                           u"Rebinding the worker to its new host"_s}));
    EXPECT_TRUE(sheet->moveButton()->isEnabled());
    EXPECT_EQ(sheet->moveButton()->toolTip(), u"Move this case to studio"_s);
    EXPECT_LE(sheet->bodyScroll()->height(), MoveSessionSheet::kBodyMaxHeight);
    quillmar::tests::expectAccessibleControls(sheet.get());
    const QList<QWidget*> order = quillmar::tests::tabOrder(sheet.get());
    ASSERT_GE(order.size(), 2);
    // Other controls may come earlier in the tab order, but the footer's two come last, with the
    // one that closes before the one that moves.
    EXPECT_EQ(order.mid(order.size() - 2), (QList<QWidget*>{sheet->closeButton(), sheet->moveButton()}));

    // Move disables both at once, Cancel kept; a spinner alone until the first report.
    QTest::mouseClick(sheet->moveButton(), Qt::LeftButton);
    EXPECT_FALSE(sheet->moveButton()->isEnabled());
    EXPECT_FALSE(sheet->closeButton()->isEnabled());
    EXPECT_EQ(sheet->closeButton()->text(), u"Cancel"_s);
    EXPECT_TRUE(sheet->bodySpins());
    EXPECT_TRUE(sheet->bodyTexts().isEmpty());

    f.port.reportTo(report(2, 6, MoveStep::freeze, MovePhase::preConfirmation));
    EXPECT_EQ(sheet->bodyTexts(), (QStringList{u"2/6 \u00B7 Freezing the worker and pushing its branch"_s,
                                               u"Still reversible \u2014 nothing has been given up here."_s}));
    // The detail holds an escape character. It is drawn as the visible sign U+241B and the rest of
    // the sequence stays as plain text, in a line between the title and the phase caption.
    f.port.reportTo(report(4, 6, MoveStep::rebind, MovePhase::postConfirmation, u"bound \u001b[1mhere"_s));
    EXPECT_EQ(sheet->bodyTexts(), (QStringList{u"4/6 \u00B7 Rebinding the worker to its new host"_s,
                                               u"bound \u241B[1mhere"_s,
                                               u"studio has confirmed it holds the workspace."_s}));

    f.port.endMove(moves::MoveOutcome::moved(u"studio"_s));
    EXPECT_EQ(sheet->bodyTexts().value(0), u"Running on studio."_s);
    ASSERT_EQ(sheet->bodySymbols().size(), 1);
    EXPECT_EQ(sheet->bodySymbols()[0]->symbol(), u"checkmark.circle.fill"_s);
    EXPECT_EQ(sheet->bodySymbols()[0]->resolvedColour(), ui::QMColor::positive.resolve());
    EXPECT_EQ(sheet->closeButton()->text(), u"Done"_s);
    EXPECT_TRUE(sheet->closeButton()->isEnabled());
    // With an outcome the Move button is hidden and not merely disabled, which leaves Done as the
    // way out.
    EXPECT_TRUE(sheet->moveButton()->isHidden());
    QSignalSpy finished(sheet.get(), &QDialog::finished);
    QTest::mouseClick(sheet->closeButton(), Qt::LeftButton);
    EXPECT_EQ(finished.count(), 1);
}

// A case that lacks several things for a move shows them all in its first answer, with its
// work folder and the button that opens it, and Move stays off.
TEST(MoveSheetView, TheFirstAnswerListsAllACaseLacksWithItsFolder)
{
    MoveFixture f;
    auto sheet = f.sheet();
    sheet->show();
    EXPECT_EQ(sheet->openFolderButton(), nullptr) << "no folder before the preflight said where it is";
    runtime::MovePreflight refused;
    // One reason from the verdict and two blockers, all different, so none is dropped and all
    // three sentences have to appear with the title and the folder.
    refused.verdict = moves::MoveVerdict::refused({moves::MovePrecondition::targetUnreachable()});
    refused.blockers = {u"No commit yet."_s, u"No `origin`."_s};
    refused.workspaceFolder = u"/cases/ABC/work"_s;
    f.port.answerPreflight(refused);
    const QStringList shown = sheet->bodyTexts();
    for (const QString& line : {u"This case can't move there yet"_s, u"That host isn't answering right now."_s,
                                u"No commit yet."_s, u"No `origin`."_s, u"Workspace folder: /cases/ABC/work"_s})
        EXPECT_TRUE(shown.contains(line)) << line.toStdString();
    // The button exists once an answer has brought a folder; before that the accessor returns
    // null, so callers have to check it.
    ASSERT_NE(sheet->openFolderButton(), nullptr);
    EXPECT_TRUE(sheet->openFolderButton()->isVisible());
    EXPECT_EQ(sheet->openFolderButton()->text(), u"Open Folder"_s);
    EXPECT_FALSE(sheet->moveButton()->isEnabled());
    EXPECT_EQ(sheet->moveButton()->toolTip(), u"That host isn't answering right now."_s);
    quillmar::tests::expectAccessibleControls(sheet.get());
}

TEST(MoveSheetView, EscapeAndTheWindowsCloseWaitWhileTheMoveRuns)
{
    MoveFixture f;
    auto sheet = f.sheet(MoveDestination::mac());
    QSignalSpy finished(sheet.get(), &QDialog::finished);
    sheet->show();
    f.port.answerPreflight(admitted(planTo(u"mac-local"_s)));
    sheet->model().startMove();
    // Three ways to close a dialog: the key, the window's close and a direct reject. Each has to
    // be refused while the move runs, and none may emit finished.
    QTest::keyClick(sheet.get(), Qt::Key_Escape);
    sheet->close();
    sheet->reject();
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(finished.count(), 0);

    f.port.reportTo(report(5, 6, MoveStep::resume, MovePhase::postConfirmation));
    // This report has no detail, so the caption comes right after the progress line, at index 1.
    // With a detail it would be at index 2.
    EXPECT_EQ(sheet->bodyTexts().value(1), u"This computer has confirmed it holds the workspace."_s);
    f.port.endMove(moves::MoveOutcome::moved(u"mac-local"_s));
    EXPECT_EQ(sheet->bodyTexts().value(0), u"Running here again."_s);
    QTest::keyClick(sheet.get(), Qt::Key_Escape);
    EXPECT_FALSE(sheet->isVisible());
    // One in total: the three refused attempts added nothing, and the Escape after the outcome
    // closed the sheet.
    EXPECT_EQ(finished.count(), 1);
}

TEST(MoveSheetView, OutsideTextIsPlainWithVisibleMarksAndLongPathsWrap)
{
    MoveFixture f;
    // Markup, a right-to-left override and a line break in one name. The tags must show as typed,
    // the override as its code in angle brackets and the line break as U+240A, so the name cannot
    // restyle, reorder or split the title.
    const QString name = u"<b>Ship</b> \u202Eit\nnow"_s;
    // The host's name gets the same treatment as the case's: the bell character U+0007 shows as
    // U+2407.
    auto sheet = f.sheet(MoveDestination::host(hostNamed(u"box\u0007<i>"_s)), name);
    EXPECT_EQ(sheet->titleText()->text(), u"Move \u201C<b>Ship</b> \u27E8U+202E\u27E9it\u240Anow\u201D"_s);
    EXPECT_EQ(sheet->titleText()->accessibleName(), sheet->titleText()->text());
    EXPECT_TRUE(sheet->captionText()->text().startsWith(u"to box\u2407<i> \u00B7 "_s));
    EXPECT_FALSE(sheet->windowTitle().contains(u'\n'));
    sheet->show();

    runtime::MovePreflight refused;
    // No verdict is set, so the lines come from the blockers alone. The repeated one is shown
    // once, and its carriage return becomes U+240D in the body and in the button's tool tip.
    refused.blockers = {u"First <a href=x>reason</a>\r"_s, u"First <a href=x>reason</a>\r"_s, u"Second"_s};
    f.port.answerPreflight(refused);
    EXPECT_EQ(sheet->bodyTexts(),
              (QStringList{u"This case can't move there yet"_s, u"First <a href=x>reason</a>\u240D"_s, u"Second"_s}));
    EXPECT_EQ(sheet->moveButton()->toolTip(), u"First <a href=x>reason</a>\u240D"_s);
    ASSERT_EQ(sheet->bodySymbols().size(), 1);
    EXPECT_EQ(sheet->bodySymbols()[0]->symbol(), u"exclamationmark.triangle"_s);
    EXPECT_EQ(sheet->bodySymbols()[0]->resolvedColour(), ui::QMColor::attention.resolve());

    // A path of 500 characters wraps inside the sheet's width.
    MoveFixture g;
    auto wide = g.sheet();
    wide->show();
    // One unbroken run of letters with no space or slash to break at, so the text has to wrap
    // inside the word or it would push the sheet wider.
    const QString path = QString(500, u'x');
    g.port.answerPreflight(admitted(planTo(u"studio"_s, {{path, moves::ShipItem::Kind::inbox}})));
    // Gives the layout a turn of the event loop before sizes are read.
    QTest::qWait(20);
    EXPECT_EQ(wide->width(), MoveSessionSheet::kWidth);
    int found = 0;
    for (ui::TextRuns* runs : wide->bodyView()->findChildren<ui::TextRuns*>()) {
        // A shipped file is drawn as one text with its bullet in it, unlike a step, whose circle
        // is a text of its own.
        if (runs->text() != u"\u2022 " + path)
            continue;
        ++found;
        EXPECT_LE(runs->width(), MoveSessionSheet::kWidth - 2 * MoveSessionSheet::kInset);
        EXPECT_GT(runs->lineCount(runs->width()), 2);
    }
    EXPECT_EQ(found, 1);
    // The plan is taller than the limit, so the body stops at the largest height and scrolls, and
    // the sheet does not grow further.
    EXPECT_EQ(wide->bodyScroll()->height(), MoveSessionSheet::kBodyMaxHeight);
}

TEST(MoveSheetView, WhereTheMoveStoppedBySymbolAndColour)
{
    struct Case {
        MoveStep step;
        bool restartable;
        QString title;
        QString symbol;
        ui::QMColorToken colour;
    };
    const QList<Case> cases = {
        {MoveStep::materialize, true, u"Stopped at materializing the workspace on the host"_s,
         u"arrow.uturn.backward"_s, ui::QMColor::attention},
        {MoveStep::release, false, u"Stopped at releasing the old workspace"_s, u"checkmark.circle"_s,
         ui::QMColor::positive},
    };
    // A fresh fixture and sheet for each row, because an outcome is final and a sheet runs one
    // move.
    for (const Case& c : cases) {
        MoveFixture f;
        auto sheet = f.sheet();
        sheet->show();
        f.port.answerPreflight(admitted(planTo(u"studio"_s)));
        sheet->model().startMove();
        // The move stops without having sent a report, so the stop view must not depend on any
        // progress.
        f.port.endMove(moves::MoveOutcome::aborted(abortAt(c.step, c.restartable)));
        EXPECT_EQ(sheet->bodyTexts(), (QStringList{c.title, u"The host refused the work tree."_s,
                                                   u"Nothing has changed on this computer."_s}));
        ASSERT_EQ(sheet->bodySymbols().size(), 1);
        EXPECT_EQ(sheet->bodySymbols()[0]->symbol(), c.symbol);
        EXPECT_EQ(sheet->bodySymbols()[0]->resolvedColour(), c.colour.resolve());
        EXPECT_EQ(sheet->closeButton()->text(), u"Done"_s);
        EXPECT_TRUE(sheet->moveButton()->isHidden());
    }
}

// A body taller than the one before it, which fits one line to a text at the body's width
// but not beside a scroll bar: the region grows to it and no scroll bar is left narrowing it,
// so nothing of it is cut off (seen in the window: the outcome's caption after the progress).
TEST(MoveSheetView, ABodyThatFitsIsDrawnWholeAtTheSheetsWidth)
{
    MoveFixture f;
    auto sheet = f.sheet();
    sheet->show();
    f.port.answerPreflight(admitted(planTo(u"studio"_s)));
    sheet->model().startMove();
    // A short body to start from, so that the region has to grow when the outcome replaces it.
    f.port.reportTo(report(6, 6, MoveStep::release, MovePhase::postConfirmation));

    QScrollArea* scroll = sheet->bodyScroll();
    const int full = MoveSessionSheet::kWidth - 2 * MoveSessionSheet::kInset - 4;
    // The width the text would have beside a scroll bar, measured with the style in use, because
    // the bar's thickness differs between styles.
    const int narrow = full - scroll->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr,
                                                           scroll->verticalScrollBar());
    // The probe borrows the caption's font and ink, so its line count is measured in a font the
    // sheet really uses.
    const ui::TextRun caption = sheet->captionText()->runs().value(0);
    QString reason = u"The host"_s;
    const auto lines = [&](const QString& text, int width) {
        return ui::TextRuns({ui::TextRun{text, caption.font, caption.ink}}, 100).lineCount(width);
    };
    // Adds a short word as long as the text with one more would still fit the narrow width on one
    // line. The word added after the loop is the one that no longer fits, which gives the shortest
    // such text that needs two lines beside a scroll bar.
    while (lines(reason + u" x"_s, narrow) == 1)
        reason += u" x"_s;
    reason += u" x"_s;
    // Checks the premise before the sheet is judged. With an unusual font or a very thin scroll
    // bar the text might not tell the two widths apart, and the checks below would then prove
    // nothing.
    ASSERT_EQ(lines(reason, full), 1) << reason.toStdString();
    ASSERT_EQ(lines(reason, narrow), 2) << reason.toStdString();

    moves::MoveAbort abort = abortAt(MoveStep::release, false);
    abort.reason = reason;
    f.port.endMove(moves::MoveOutcome::aborted(abort));
    // Lets the posted layout work run, since the region's height and the scroll bar settle there.
    QApplication::processEvents();
    ASSERT_TRUE(sheet->bodyTexts().contains(reason));
    QWidget* body = sheet->bodyView();
    EXPECT_FALSE(scroll->verticalScrollBar()->isVisible());
    EXPECT_EQ(body->width(), MoveSessionSheet::kWidth - 2 * MoveSessionSheet::kInset);
    // The region must be at least as high as the body needs at its own width. The loop below asks
    // the same of each text, so that a text squeezed by the layout is found even when the total
    // fits.
    EXPECT_GE(scroll->viewport()->height(), body->heightForWidth(body->width()));
    for (ui::TextRuns* runs : body->findChildren<ui::TextRuns*>())
        EXPECT_GE(runs->height(), runs->heightForWidth(runs->width())) << runs->text().toStdString();
}

TEST(MoveSheetView, ThePanelKeepsARunningSheetWhateverIsAskedNext)
{
    MoveFixture f;
    f.port.groups = {aCase()};
    QTemporaryDir folder;
    // The settings live in the temporary folder, so the user's own are not touched. The folder is
    // declared first and is removed after the settings object is gone.
    UserDefaults defaults(folder.filePath(u"defaults.ini"_s));
    std::optional<WorkSessionID> selection;
    SessionsPanelView panel(SessionsPanelView::Setup{
        .runtime = f.port,
        .environment = f.environment,
        .defaults = defaults,
        .selection = {[&] { return selection; }, [&](std::optional<WorkSessionID> id) { selection = id; }},
        .hosts = [] { return QList<runtime::VerifiedRuntimeHost>{hostNamed(u"studio"_s)}; },
    });
    panel.setAttribute(Qt::WA_DontShowOnScreen);
    panel.show();
    panel.beginMove(aCase(), studio());
    MoveSessionSheet* sheet = panel.moveSheet();
    ASSERT_NE(sheet, nullptr);
    // Another destination before the move starts replaces the sheet.
    panel.beginMove(aCase(), MoveDestination::mac());
    // The old pointer is compared and not followed, since its sheet has been replaced.
    ASSERT_NE(panel.moveSheet(), sheet);
    sheet = panel.moveSheet();
    EXPECT_TRUE(panel.moving()->destination.isMac());
    // Two sheets have asked by now. The gate kept the later waiter, so this answer goes to the
    // sheet for this computer.
    f.port.answerPreflight(admitted(planTo(u"mac-local"_s)));
    QTest::mouseClick(sheet->moveButton(), Qt::LeftButton);
    ASSERT_TRUE(sheet->model().running());

    // Once the move runs, another destination, a request to close and Escape all leave the sheet
    // and its target as they were. Replacing it would take the progress and the outcome of a
    // running move out of view.
    panel.beginMove(aCase(), studio());
    panel.closeMove();
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_EQ(panel.moveSheet(), sheet);
    EXPECT_TRUE(panel.moving()->destination.isMac());
    EXPECT_TRUE(sheet->isVisible());

    f.port.endMove(moves::MoveOutcome::moved(u"mac-local"_s));
    // With the outcome shown, Done closes the sheet, and the panel must then clear both the target
    // and its pointer.
    QTest::mouseClick(sheet->closeButton(), Qt::LeftButton);
    EXPECT_FALSE(panel.moving().has_value());
    EXPECT_EQ(panel.moveSheet(), nullptr);
}

// --- Against a real hub.

class MoveSheetHubTest : public ::testing::Test, protected runtime::tests::HubFixture {
protected:
    void SetUp() override
    {
        environment.setAnimationScale(0);
        // Opens the fixture's stores before a test body runs.
        openStores();
    }

    // Takes its time from the fixture's clock. That clock belongs to a base class, so it is
    // already built when this member is initialised.
    ui::QMEnvironment environment{QDBusConnection(u"none"_s), QDBusConnection(u"none"_s), clock};
};

TEST_F(MoveSheetHubTest, ASecondSheetForACaseAlreadyMovingShowsTheGuardsRefusal)
{
    RecordingMoves port;
    // A mixed port: the test still answers the preflight, so the sheet gets its plan, but the move
    // itself goes to the real hub and meets its guard.
    port.hub = runtime.get();
    // Takes the case directly at the service, standing for a first sheet whose move is running. It
    // must succeed, or the refusal below would have another cause.
    ASSERT_TRUE(runtime->moves().beginMove(kCase));
    MoveSessionSheet sheet(port, environment, aCase(), studio());
    sheet.setAttribute(Qt::WA_DontShowOnScreen);
    sheet.show();
    port.answerPreflight(admitted(planTo(u"studio"_s)));
    QTest::mouseClick(sheet.moveButton(), Qt::LeftButton);
    // The hub's answer may take turns of the event loop, unlike the port's own, which comes inside
    // endMove.
    ASSERT_TRUE(quillmar::tests::waitUntil([&] { return !sheet.model().running(); }));
    // The refusal comes as an ordinary stop at the preparing step, so the sheet needs no separate
    // view for it.
    EXPECT_EQ(sheet.bodyTexts().value(0), u"Stopped at preparing the worker image on the host"_s);
    EXPECT_EQ(sheet.bodyTexts().value(1),
              u"This case is already moving. Wait for that to finish, then move it again."_s);
    EXPECT_EQ(sheet.bodySymbols().value(0)->symbol(), u"arrow.uturn.backward"_s);
    // The first move still holds the case.
    EXPECT_TRUE(runtime->movesInFlight().contains(kCase));
    // The test took the case by hand and gives it back by hand.
    runtime->moves().endMove(kCase);
}

TEST_F(MoveSheetHubTest, ThePanelOpensTheSheetForTheTargetAndClosingItClearsTheTarget)
{
    const WorkSession made =
        sessions->sessionOrCreate(WorkSessionID::random(), u"Mover"_s, identity->id, std::nullopt, {}, clock.now());
    // Brings the new session into what the fleet knows, before the panel is built over the same
    // runtime.
    quillmar::tests::runTask(fleet().syncRegistry(false));
    std::optional<WorkSessionID> selection;
    auto panel = std::make_unique<SessionsPanelView>(SessionsPanelView::Setup{
        .runtime = *runtime,
        .environment = environment,
        .defaults = *defaults,
        .selection = {[&] { return selection; }, [&](std::optional<WorkSessionID> id) { selection = id; }},
        .hosts = [] { return QList<runtime::VerifiedRuntimeHost>{hostNamed(u"box-a"_s)}; },
    });
    panel->resize(1100, 720);
    panel->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    // The destinations are found in the menu by the host's name, so this goes the way a user does
    // and not through beginMove.
    panel->header()->buildMenu()->action(u"box-a"_s)->trigger();
    ASSERT_TRUE(panel->moving().has_value());
    EXPECT_EQ(panel->moving()->id(), made.id.description() + u"-box-a"_s);
    MoveSessionSheet* sheet = panel->moveSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->target(), *panel->moving());
    // The same target again keeps the sheet.
    panel->header()->buildMenu()->action(u"box-a"_s)->trigger();
    EXPECT_EQ(panel->moveSheet(), sheet);

    // The hub knows no worker of the case: the refusal, its sentence the button's help.
    ASSERT_TRUE(quillmar::tests::waitUntil([&] { return sheet->model().preflight().has_value(); }));
    EXPECT_EQ(sheet->model().body(), Model::Body::refusal);
    EXPECT_EQ(sheet->moveButton()->toolTip(), u"This case has no worker to move. Start one here first."_s);
    QTest::mouseClick(sheet->closeButton(), Qt::LeftButton);
    EXPECT_FALSE(panel->moving().has_value());
    EXPECT_EQ(panel->moveSheet(), nullptr);
}

// --- Goldens.

TEST(MoveSheetView, Goldens)
{
    for (const bool dark : {false, true}) {
        const ui::tests::PaletteGuard palette(ui::QMPalette::standard, dark);
        // The application's palette is shared by all tests in the process. It is kept here and put
        // back at the end of each look.
        const QPalette previous = QApplication::palette();
        QApplication::setPalette(ui::QMAppearance::tokenPalette(dark));
        const QString look = dark ? u"-dark"_s : u"-light"_s;
        // Draws the sheet in its present state and compares it with the stored image for this
        // look, such as move-sheet-plan-dark. The four states in two looks make eight images.
        const auto golden = [&](MoveSessionSheet& sheet, const QString& name) {
            QApplication::processEvents();
            // Focus is taken away so that the image does not depend on which control happened to
            // hold it.
            if (QWidget* focused = QApplication::focusWidget())
                focused->clearFocus();
            quillmar::tests::expectMatchesGolden(quillmar::tests::renderAt(&sheet), name + look);
        };
        moves::MovePlan plan = planTo(u"studio"_s, {{u"brief.md"_s, moves::ShipItem::Kind::brief},
                                                    {u"memory/notes.md"_s, moves::ShipItem::Kind::memory}},
                                      {u"node_modules"_s, u".venv"_s});
        {
            // Three images from one sheet, in the order a move goes through them: the plan, a
            // report, the stop. Each state is reached from the one before, so the calls cannot be
            // reordered.
            MoveFixture f;
            auto sheet = f.sheet();
            // Fills the background from the token palette set above, so that the image shows the
            // look's own ground behind the texts.
            sheet->setAutoFillBackground(true);
            sheet->show();
            // A missing image and not the default, so that the picture holds the longer note on
            // building it.
            f.port.answerPreflight(admitted(plan, RemoteImageReadiness::missing));
            golden(*sheet, u"move-sheet-plan"_s);
            sheet->model().startMove();
            f.port.reportTo(report(3, 6, MoveStep::materialize, MovePhase::preConfirmation, u"work tree added"_s));
            golden(*sheet, u"move-sheet-progress"_s);
            f.port.endMove(moves::MoveOutcome::aborted(abortAt(MoveStep::materialize, true)));
            golden(*sheet, u"move-sheet-stopped"_s);
        }
        {
            // The refusal needs a sheet of its own, because the first has already had its answer
            // and its outcome.
            MoveFixture f;
            auto sheet = f.sheet();
            sheet->setAutoFillBackground(true);
            sheet->show();
            runtime::MovePreflight refused;
            refused.verdict = moves::MoveVerdict::refused({moves::MovePrecondition::targetUnreachable()});
            refused.blockers = {u"This case has no worker to move. Start one here first."_s};
            f.port.answerPreflight(refused);
            golden(*sheet, u"move-sheet-refusal"_s);
        }
        QApplication::setPalette(previous);
    }
}

} // namespace
} // namespace quillmar::sessionviews::movetests
