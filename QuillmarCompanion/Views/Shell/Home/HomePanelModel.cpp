/*
 * Decides what the home surface shows and does: which approvals wait, which cases run, where each
 * verb leads and how a typed task becomes a new worker. When the surface signals a change, the
 * model reads that whole list again, and syncRows turns the difference into small row changes for
 * the views. Actions go out through optional callbacks or as tasks launched on the surface, and
 * results are read back from the surface. Submitting launches two tasks, one that starts the
 * worker and one that watches for it, with m_spawning blocking a second submit until the watch
 * ends.
 */
#include "QuillmarCompanion/Views/Shell/Home/HomePanelModel.h"

#include "QuillmarCompanion/Runtime/Support/WorkerNames.h"

#include "QuillmarCore/Async/LaunchedTasks.h"

#include "QuillmarCore/Async/ClockTimer.h"

#include "QuillmarUI/Components/ElidedLabel.h"

#include "models/Catalog/AgentCatalog.h"
#include "models/Coding/Text.h"
#include "models/Foundation/Clock.h"
#include "models/Sessions/SessionPresentation.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <limits>
#include <filesystem>
#include <system_error>

namespace quillmar::shell {

namespace {

const QString kDot = QStringLiteral(" \u00B7 ");

// Brings `rows` to `target` one row at a time: gone rows removed, new ones inserted, moved
// ones moved and changed ones announced, so views keep what did not change.
template <typename Row, typename Key, typename Ops>
void syncRows(QList<Row>& rows, const QList<Row>& target, Key key, Ops& ops)
{
    // Keys must be unique within each list: from rows [A, A] to target [A] the removal pass keeps
    // both and nothing later drops the second. An empty target is fine, since decltype does not
    // evaluate first().
    QSet<decltype(key(target.first()))> wanted;
    for (const Row& row : target)
        wanted.insert(key(row));
    // Goes from the end so that a removal does not shift the rows still to be checked.
    for (qsizetype i = rows.size() - 1; i >= 0; --i) {
        if (wanted.contains(key(rows[i])))
            continue;
        // Each change sits between its begin and end call, because a Qt model must still have the
        // old rows at the first and the new ones at the second.
        ops.beginRemove(int(i));
        rows.removeAt(i);
        ops.endRemove();
    }
    // After step i, rows 0 to i match the target, so a row still needed can only be further down
    // and a move always goes up. Rows [A, B, C] to [C, A, D]: B was removed above, C moves from 1
    // to 0, A already stands at 1, D is inserted at 2.
    for (qsizetype i = 0; i < target.size(); ++i) {
        const auto id = key(target[i]);
        if (i < rows.size() && key(rows[i]) == id) {
            if (!(rows[i] == target[i])) {
                rows[i] = target[i];
                ops.changed(int(i));
            }
            continue;
        }
        qsizetype from = -1;
        for (qsizetype j = i + 1; j < rows.size(); ++j) {
            if (key(rows[j]) == id) {
                from = j;
                break;
            }
        }
        if (from >= 0) {
            ops.beginMove(int(from), int(i));
            rows.move(from, i);
            ops.endMove();
            // A moved row may have changed as well; the move alone would not announce its new
            // contents.
            if (!(rows[i] == target[i])) {
                rows[i] = target[i];
                ops.changed(int(i));
            }
        } else {
            ops.beginInsert(int(i));
            rows.insert(i, target[i]);
            ops.endInsert();
        }
    }
}

} // namespace

// --- The lists

int HomeApprovalList::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant HomeApprovalList::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    if (role == Qt::DisplayRole)
        return HomePanelModel::peerLine(m_rows[index.row()].title);
    return {};
}

void HomeApprovalList::update(const QList<ApprovalRequest>& rows)
{
    struct Ops {
        HomeApprovalList& m;
        void beginRemove(int row) { m.beginRemoveRows({}, row, row); }
        void endRemove() { m.endRemoveRows(); }
        void beginInsert(int row) { m.beginInsertRows({}, row, row); }
        void endInsert() { m.endInsertRows(); }
        // Qt wants the row before which the moved one lands. syncRows only moves rows up, and
        // there that is the final row itself: 3 to 1 passes 1.
        void beginMove(int from, int to) { m.beginMoveRows({}, from, from, {}, to); }
        void endMove() { m.endMoveRows(); }
        void changed(int row) { Q_EMIT m.dataChanged(m.index(row), m.index(row)); }
    } ops{*this};
    syncRows(m_rows, rows, [](const ApprovalRequest& request) { return request.id; }, ops);
}

int HomeCaseList::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant HomeCaseList::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    if (role == Qt::DisplayRole)
        return HomePanelModel::peerLine(m_rows[index.row()].name);
    return {};
}

void HomeCaseList::update(const QList<SessionGroup>& rows)
{
    struct Ops {
        HomeCaseList& m;
        void beginRemove(int row) { m.beginRemoveRows({}, row, row); }
        void endRemove() { m.endRemoveRows(); }
        void beginInsert(int row) { m.beginInsertRows({}, row, row); }
        void endInsert() { m.endInsertRows(); }
        // A move down names the row before which it lands.
        void beginMove(int from, int to) { m.beginMoveRows({}, from, from, {}, to > from ? to + 1 : to); }
        void endMove() { m.endMoveRows(); }
        void changed(int row) { Q_EMIT m.dataChanged(m.index(row), m.index(row)); }
    } ops{*this};
    syncRows(m_rows, rows, [](const SessionGroup& group) { return group.id; }, ops);
}

// --- Pure parts

const QList<HomePanelModel::Verb>& HomePanelModel::verbs()
{
    static const QList<Verb> list = {
        {VerbID::newSession, QStringLiteral("plus.bubble"), QStringLiteral("New session"),
         QStringLiteral("Name an agent, point it at a folder, hand it the first task.")},
        {VerbID::runJob, QStringLiteral("play.circle"), QStringLiteral("Run a Solution job"),
         QStringLiteral("Launch a job this computer already has installed.")},
        {VerbID::recipeWorker, QStringLiteral("cube.transparent"), QStringLiteral("Spin up a recipe worker"),
         QStringLiteral("Put an agent in a sandbox with the tools already in it.")},
        {VerbID::browseSolutions, QStringLiteral("sparkles.rectangle.stack"), QStringLiteral("Browse Solutions"),
         QStringLiteral("See what this computer knows how to do, and install more.")},
        {VerbID::schedule, QStringLiteral("calendar"), QStringLiteral("Schedule work"),
         QStringLiteral("Put a job on a day and let it run without you.")},
        {VerbID::resume, QStringLiteral("clock.arrow.circlepath"), QStringLiteral("Resume a case"),
         QStringLiteral("Pick up a case you paused, or read one that finished.")},
    };
    return list;
}

QString HomePanelModel::rawValue(VerbID id)
{
    switch (id) {
    case VerbID::newSession:
        return QStringLiteral("newSession");
    case VerbID::runJob:
        return QStringLiteral("runJob");
    case VerbID::recipeWorker:
        return QStringLiteral("recipeWorker");
    case VerbID::browseSolutions:
        return QStringLiteral("browseSolutions");
    case VerbID::schedule:
        return QStringLiteral("schedule");
    case VerbID::resume:
        return QStringLiteral("resume");
    }
    return {};
}

std::optional<HomePanelModel::VerbID> HomePanelModel::verbID(QStringView raw)
{
    for (const Verb& verb : verbs())
        if (rawValue(verb.id) == raw)
            return verb.id;
    return std::nullopt;
}

QList<SessionGroup> HomePanelModel::runningGroups(QList<SessionGroup> groups)
{
    // Running now means a worker is there or a step is under way: a case whose workers all ended
    // (after a restart, or a start that failed) is not running, whatever its tasks say; a case
    // with no worker yet runs while it is being planned or its first step is starting.
    groups.removeIf([](const SessionGroup& group) {
        const SessionActivity activity = group.activity();
        const bool live = std::any_of(group.workers.cbegin(), group.workers.cend(),
                                      [](const Worker& worker) { return worker.status != WorkerStatus::offline; });
        using State = WorkTaskTree::SessionWorkState;
        // A group with two offline workers and a running work state has live false and underWay
        // false, since its worker list is not empty, and is dropped. With no workers and the same
        // state it stays, unless its activity is completed or paused.
        const bool underWay = group.workers.isEmpty()
            && (group.workState == State::planning || group.workState == State::running);
        return !(live || underWay) || activity == SessionActivity::completed || activity == SessionActivity::paused;
    });
    // A time that is not finite counts as the oldest: it would break the order otherwise.
    const auto when = [](const SessionGroup& group) {
        const double seconds = group.lastActivityAt.unixSeconds();
        return std::isfinite(seconds) ? seconds : -std::numeric_limits<double>::infinity();
    };
    // Latest first. The stable sort keeps cases of equal time in the order they came, so a tie
    // alone does not make them swap places.
    std::stable_sort(groups.begin(), groups.end(),
                     [&when](const SessionGroup& a, const SessionGroup& b) { return when(a) > when(b); });
    return groups;
}

// Zero tasks and a lone agent are left unsaid: one task and three agents give the label, "1 task"
// and "3 agents" joined by dots, while no task and one agent give the label alone.
QString HomePanelModel::caseStatusLine(const SessionGroup& group)
{
    QStringList parts{SessionPresentation::label(group.activity())};
    if (group.taskCount >= 1)
        parts.append(QString::number(group.taskCount) + (group.taskCount == 1 ? u" task" : u" tasks"));
    if (group.workers.size() > 1)
        parts.append(QString::number(group.workers.size()) + u" agents");
    return parts.join(kDot);
}

bool HomePanelModel::dotPulses(SessionActivity activity)
{
    return activity == SessionActivity::error || activity == SessionActivity::needsInput ||
           activity == SessionActivity::waitingApproval;
}

// A listed worker's name comes first, then the detail; a missing part is left out with its dot.
// Worker "builder" with a detail of two lines, "make" and "ls", gives "builder · make ls".
// kNoDecisionDetail stands in only when there is neither a listed worker nor a detail.
QString HomePanelModel::approvalSubtitle(const ApprovalRequest& request, const QList<Worker>& workers)
{
    QString detail = request.detail.trimmed();
    detail.replace(u'\n', u' ');
    const auto worker = std::find_if(workers.cbegin(), workers.cend(),
                                     [&request](const Worker& listed) { return listed.id == request.workerID; });
    if (worker != workers.cend())
        return detail.isEmpty() ? worker->name : worker->name + kDot + detail;
    return detail.isEmpty() ? kNoDecisionDetail : detail;
}

// The order of the approvals decides, not that of the workers. Approvals for X, B and A with only
// A and B listed give B: X is passed over because it is not a listed worker.
std::optional<WorkerID> HomePanelModel::firstWaitingWorker(const QList<Worker>& workers,
                                                           const QList<ApprovalRequest>& approvals)
{
    QSet<WorkerID> listed;
    for (const Worker& worker : workers)
        listed.insert(worker.id);
    for (const ApprovalRequest& request : approvals)
        if (listed.contains(request.workerID))
            return request.workerID;
    return std::nullopt;
}

QString HomePanelModel::summaryLine(qsizetype count)
{
    return QString::number(count) + u" agents are waiting on a decision";
}

QString HomePanelModel::summaryAccessibleName(qsizetype count)
{
    return QString::number(count) + u" approvals waiting. Opens Fleet.";
}

// Each directional control becomes one space: left in, it could make text from outside display in
// another order than it is stored, so a title would read as something else.
QString HomePanelModel::peerLine(const QString& text)
{
    QString line = ui::oneLineForLayout(text);
    for (QChar& c : line)
        if (text::isBidirectionalControl(c))
            c = u' ';
    return line;
}

// Gives the runtime's naming a test of which names are taken. A name is taken if a worker has it
// in any letter case, or if base already holds a file or folder of that name, so a start does not
// share a folder with earlier work. Nothing is created here.
QString HomePanelModel::freshWorkerName(const QString& base, const QList<Worker>& workers)
{
    const QDir folder(base);
    return runtime::freshWorkerName(kWorkerName, [&](const QString& name) {
        const bool listed = std::any_of(workers.cbegin(), workers.cend(), [&name](const Worker& worker) {
            return worker.name.compare(name, Qt::CaseInsensitive) == 0;
        });
        return listed || QFileInfo::exists(folder.filePath(name));
    });
}

runtime::LocalWorkerStart HomePanelModel::startRequest(QString folder, QString task)
{
    const std::optional<AgentOption> option = AgentCatalog::option(AgentCatalog::kDefaultID);
    runtime::LocalWorkerStart request;
    // Must be read before folder is moved from below. The worker is named after the last part of
    // the path: "/work/agent-2" gives "agent-2".
    request.name = QFileInfo(folder).fileName();
    request.role = kWorkerRole;
    request.provider = option ? option->provider : AgentProvider::claudeCode;
    request.folder = std::move(folder);
    request.backend = option ? option->backend : std::nullopt;
    request.task = std::move(task);
    return request;
}

// --- The model

HomePanelModel::HomePanelModel(runtime::HomeSurface& surface, const Clock& clock, Callbacks callbacks, QObject* parent)
    : QObject(parent), m_surface(surface), m_clock(clock), m_callbacks(std::move(callbacks))
{
    connect(&surface, &runtime::HomeSurface::pendingApprovalsChanged, this, &HomePanelModel::readApprovals);
    connect(&surface, &runtime::HomeSurface::sessionGroupsChanged, this, &HomePanelModel::readCases);
    readApprovals();
    readCases();
}

void HomePanelModel::readApprovals()
{
    const QList<ApprovalRequest> pending = m_surface.pendingApprovals();
    m_approvals.update(pending);
    // A request that left is decided for good; its id is free again.
    QSet<QUuid> still;
    for (const ApprovalRequest& request : pending)
        if (m_deciding.contains(request.id))
            still.insert(request.id);
    // The set still holds only ids from m_deciding, so equal sizes mean equal sets and no signal
    // is due.
    if (still.size() != m_deciding.size()) {
        m_deciding = still;
        Q_EMIT decidingChanged();
    }
}

void HomePanelModel::readCases()
{
    m_running.update(runningGroups(m_surface.sessionGroups()));
}

// newSession and recipeWorker lead to no panel and give nullopt. perform names the panels itself,
// so a new target must be set in both places.
std::optional<CompanionPanel> HomePanelModel::verbPanel(VerbID verb)
{
    switch (verb) {
    case VerbID::runJob:
    case VerbID::browseSolutions:
        return CompanionPanel::solutions;
    case VerbID::schedule:
        return CompanionPanel::calendar;
    case VerbID::resume:
        return CompanionPanel::sessions;
    case VerbID::newSession:
    case VerbID::recipeWorker:
        break;
    }
    return std::nullopt;
}

void HomePanelModel::perform(VerbID verb)
{
    switch (verb) {
    case VerbID::newSession:
        if (m_callbacks.openStartSheet)
            m_callbacks.openStartSheet();
        return;
    case VerbID::recipeWorker:
        setShowingRecipes(true);
        return;
    case VerbID::runJob:
    case VerbID::browseSolutions:
        if (m_callbacks.navigate)
            m_callbacks.navigate(CompanionPanel::solutions, std::nullopt);
        return;
    case VerbID::schedule:
        if (m_callbacks.navigate)
            m_callbacks.navigate(CompanionPanel::calendar, std::nullopt);
        return;
    case VerbID::resume:
        if (m_callbacks.navigate)
            m_callbacks.navigate(CompanionPanel::sessions, std::nullopt);
        return;
    }
}

void HomePanelModel::openApprovalWorker(const ApprovalRequest& request)
{
    if (m_callbacks.navigate)
        m_callbacks.navigate(CompanionPanel::fleet, request.workerID);
}

void HomePanelModel::openWaitingInFleet()
{
    if (m_callbacks.navigate)
        m_callbacks.navigate(CompanionPanel::fleet, firstWaitingWorker(m_surface.workers(), m_approvals.rows()));
}

void HomePanelModel::openCase(const WorkSessionID& session)
{
    if (m_callbacks.openCase)
        m_callbacks.openCase(session);
}

// Ignores a press while the same request is being decided, or once it has left the list. Denying
// is allowed even when approving needs the phone.
void HomePanelModel::decide(const QUuid& requestID, bool allow)
{
    if (m_deciding.contains(requestID))
        return;
    const QList<ApprovalRequest>& pending = m_approvals.rows();
    const auto request = std::find_if(pending.cbegin(), pending.cend(),
                                      [&requestID](const ApprovalRequest& row) { return row.id == requestID; });
    if (request == pending.cend())
        return;
    // Only the phone gives the biometric check; an approval from here would stay pending.
    if (allow && request->requiresBiometrics)
        return;
    // Marked before the task is launched, so a second press returns at the first test. The mark
    // goes when readApprovals no longer finds the request pending.
    m_deciding.insert(requestID);
    Q_EMIT decidingChanged();
    m_surface.tasks().launch(QStringLiteral("home: decide approval"), m_surface.decideApproval(requestID, allow));
}

void HomePanelModel::setShowingRecipes(bool showing)
{
    if (showing == m_showingRecipes)
        return;
    m_showingRecipes = showing;
    Q_EMIT showingRecipesChanged();
}

void HomePanelModel::setDraft(const QString& draft)
{
    if (draft == m_draft)
        return;
    m_draft = draft;
    Q_EMIT draftChanged();
    // canSubmit depends on the draft and on m_spawning, so both setters compare it with the last
    // value announced. Going from empty to "a" signals, "a" to "ab" does not, and a draft of
    // blanks still counts as empty.
    const bool could = canSubmit();
    if (could != m_couldSubmit) {
        m_couldSubmit = could;
        Q_EMIT canSubmitChanged();
    }
}

void HomePanelModel::setComposerFocused(bool focused)
{
    if (focused == m_composerFocused)
        return;
    m_composerFocused = focused;
    Q_EMIT composerFocusedChanged();
}

void HomePanelModel::setSpawning(bool spawning)
{
    if (spawning == m_spawning)
        return;
    m_spawning = spawning;
    Q_EMIT spawningChanged();
    const bool could = canSubmit();
    if (could != m_couldSubmit) {
        m_couldSubmit = could;
        Q_EMIT canSubmitChanged();
    }
}

void HomePanelModel::setComposerError(std::optional<QString> error)
{
    if (error == m_composerError)
        return;
    m_composerError = std::move(error);
    Q_EMIT composerErrorChanged();
}

bool HomePanelModel::canSubmit() const
{
    return !m_spawning && !m_draft.trimmed().isEmpty();
}

void HomePanelModel::submit()
{
    const QString submitted = m_draft.trimmed();
    if (submitted.isEmpty() || m_spawning)
        return;
    const QString base = m_surface.nativeWorkspaceBase();
    const QString folder = QDir(base).filePath(freshWorkerName(base, m_surface.workers()));
    std::error_code failure;
    // The error_code form reports a failed creation instead of throwing. On failure the method
    // returns before m_spawning is set and leaves the draft, so the user can try again.
    std::filesystem::create_directories(std::filesystem::path(folder.toStdU16String()), failure);
    if (failure) {
        setComposerError(u"Couldn't make " + folder + u": " + QString::fromStdString(failure.message()));
        return;
    }
    setComposerError(std::nullopt);
    setSpawning(true);
    // Taken before the launch: a worker that joined before this snapshot would count as known, and
    // the watch would never see it as new.
    WatchRecord record;
    for (const Worker& worker : m_surface.workers())
        record.knownWorkers.insert(worker.id);
    record.statusBefore = m_surface.statusMessage();
    record.submittedText = submitted;
    async::LaunchedTasks& tasks = m_surface.tasks();
    tasks.launch(QStringLiteral("home: start an agent"), m_surface.launchLocalWorker(startRequest(folder, submitted)));
    // Runs beside the launch and does not wait for its result; it learns the outcome from the
    // worker list and the status message.
    tasks.launch(QStringLiteral("home: watch for the new worker"),
                 watchForNewWorker(QPointer<HomePanelModel>(this), std::move(record)));
}

// Takes the QPointer and the record by value, so both live in the coroutine's frame and outlast
// the submit that started it. The model may be destroyed during the sleep, so self is tested right
// after it, before the loop touches the clock or the model again.
QCoro::Task<void> HomePanelModel::watchForNewWorker(QPointer<HomePanelModel> self, WatchRecord record)
{
    if (!self)
        co_return;
    const Clock& clock = self->m_clock;
    const async::CancellationToken token = self->m_surface.tasks().token();
    const std::chrono::nanoseconds deadline = clock.continuousNow() + kWatchLength;
    while (clock.continuousNow() < deadline) {
        const QList<Worker> workers = self->m_surface.workers();
        const bool joined = std::any_of(workers.cbegin(), workers.cend(), [&record](const Worker& worker) {
            return !record.knownWorkers.contains(worker.id);
        });
        if (joined) {
            self->setSpawning(false);
            // Clears the prompt only if it still holds the submitted text, so words typed while
            // waiting are kept.
            if (self->m_draft.trimmed() == record.submittedText)
                self->setDraft(QString());
            self->setComposerFocused(true);
            co_return;
        }
        co_await async::sleepFor(clock, kWatchPause, token);
        // The window went while the watch slept.
        if (!self)
            co_return;
    }
    // Time ran out, though the launch may still succeed. Submitting is allowed again and the draft
    // stays.
    self->setSpawning(false);
    const std::optional<QString> status = self->m_surface.statusMessage();
    // A status equal to the one before the launch says nothing about this start, so only a changed
    // one is shown; otherwise kStillStarting is.
    if (status && status != record.statusBefore)
        self->setComposerError(status);
    else
        self->setComposerError(kStillStarting);
}

} // namespace quillmar::shell

#include "moc_HomePanelModel.cpp"
