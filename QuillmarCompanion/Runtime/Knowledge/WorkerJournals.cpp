/*
 * Keeps a journal per worker and runs its opening, seeding, history and task pages through a
 * thread pool of one thread, whose queue order is what makes them follow each other correctly. An
 * opening is registered in m_openings before the first suspension and moves to m_contexts once its
 * store has opened, so pages asked for in between find a target and queue up behind it. The two
 * maps are touched on the main thread alone; the writer works on copies and on the shared journal
 * slot. Decision and solution notes take another way: they are written directly in the call, and
 * their failures end in the log.
 */
#include "QuillmarCompanion/Runtime/Knowledge/WorkerJournals.h"

#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include "QuillmarCore/Workspaces/SessionWorkspace.h"

#include "models/Coding/Uuid.h"
#include "models/Foundation/Error.h"

#include <qcoro/qcorofuture.h>

#include <QDir>
#include <QFileInfo>
#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <exception>

namespace quillmar::runtime {

using namespace Qt::StringLiterals;

namespace {

// The program's own Error carries a message meant for reading; for other exceptions what() is
// taken as UTF-8.
QString reasonOf(const std::exception& error)
{
    if (const auto* known = dynamic_cast<const Error*>(&error))
        return known->message();
    return QString::fromUtf8(error.what());
}

// The worker's journal in the folder; none, logged, when the folder's store cannot be opened.
std::optional<knowledge::QKFJournal> openJournal(const Worker& worker, const QString& folder)
{
    try {
        const knowledge::QKFJournal journal(knowledge::QKFStore::open(folder));
        return journal;
    } catch (const std::exception& error) {
        qCInfo(lcRuntime).noquote() << u"journal: no knowledge journal for worker " + worker.id.description() + u": "
                                           + reasonOf(error);
        return std::nullopt;
    }
}

// The worker's pages seeded in the opened journal; a failure is logged and let go.
void seedPages(const knowledge::QKFJournal& journal, const Worker& worker, Date now)
{
    // Caught here because this runs as a bare job on the writer thread, where no caller waits to
    // receive the exception.
    try {
        journal.seedWorkerPages(worker, now);
    } catch (const std::exception& error) {
        qCInfo(lcRuntime).noquote() << u"journal: the pages of worker " + worker.id.description()
                                           + u" were not all seeded: " + reasonOf(error);
    }
}

} // namespace

WorkerJournals::WorkerJournals(Deps deps) : m_deps(std::move(deps)), m_writer(std::make_shared<QThreadPool>())
{
    m_writer->setObjectName(QStringLiteral("knowledge-journal"));
    // One thread makes the queue strictly sequential. With two, a page could be written before its
    // journal was opened, or an older page could overwrite a newer one.
    m_writer->setMaxThreadCount(1);
}

WorkerJournals::~WorkerJournals()
{
    m_writer->waitForDone();
}

QCoro::Task<bool> WorkerJournals::openWorkerContext(Worker worker, QString folder)
{
    // Tells overlapping openings of one worker apart. If opening 4 is still running when opening 5
    // starts, 5 replaces it in m_openings; when 4 resumes it finds number 5 there and records
    // nothing.
    const quint64 number = ++m_lastOpening;
    const Date now = m_deps.clock->now();
    // Kept apart from the frame: the write may outlive a caller that drops the open. Filled on
    // the writer, where the pages asked for meanwhile read it after the open has run.
    const auto opened = std::make_shared<std::optional<knowledge::QKFJournal>>();
    // Registered before the first suspension, so contextDirectory and the page writes can already
    // find the worker while its store opens.
    m_openings.insert(worker.id, Opening{.number = number, .directory = folder, .worker = worker, .journal = opened});
    std::function<void()> open = [opened, worker, folder] { *opened = openJournal(worker, folder); };
    // A QCoro task starts running when it is called, so the open is queued here, ahead of the
    // seeding below, although it is awaited later.
    QCoro::Task<void> opening = onWriter(std::move(open));
    // The seeded pages are the writer's next work, ahead of every page asked for once the open
    // answers; the open does not wait for them.
    m_writer->start([opened, worker, now] {
        if (*opened)
            seedPages(**opened, worker, now);
    });
    co_await std::move(opening);
    // Looked up afresh, since forget or another opening may have changed the map during the wait.
    const auto current = m_openings.constFind(worker.id);
    const bool latest = current != m_openings.cend() && current->number == number;
    // Removed whether or not the store opened, so a failed opening leaves no entry behind that
    // later pages would be aimed at.
    if (latest)
        m_openings.erase(current);
    // The slot is only read from here on: the seeding may be reading it on the writer at the same
    // moment.
    if (!*opened)
        co_return false;
    if (latest)
        m_contexts.insert(worker.id,
                          knowledge::QKFWorkerContext{.directory = folder, .worker = worker, .journal = **opened});
    // True says that the store opened. An opening that was superseded or forgotten meanwhile also
    // answers true, but has recorded no context.
    co_return true;
}

std::optional<QString> WorkerJournals::contextDirectory(const WorkerID& worker) const
{
    // The recorded context comes first: while a worker is being opened again in another folder,
    // the earlier folder is the answer until the new one has opened.
    if (const auto found = m_contexts.constFind(worker); found != m_contexts.cend())
        return found->directory;
    if (const auto opening = m_openings.constFind(worker); opening != m_openings.cend())
        return opening->directory;
    return std::nullopt;
}

std::optional<QString> WorkerJournals::sessionWorkspaceRoot(const WorkSessionID& session) const
{
    const QString root = workspaces::SessionWorkspace::make(session, m_deps.applicationSupport).root;
    // The root is computed from the session id, so it exists as a path even for a case without a
    // workspace here; only a real folder is reported.
    if (!QFileInfo(root).isDir())
        return std::nullopt;
    return root;
}

void WorkerJournals::forget(const WorkerID& worker)
{
    // Dropping the opening too keeps one still under way from recording a context afterwards.
    // Pages already queued hold their own journal and are still written.
    m_contexts.remove(worker);
    m_openings.remove(worker);
}

std::optional<WorkerJournals::PageTarget> WorkerJournals::pageTarget(const WorkerID& worker) const
{
    if (const auto found = m_contexts.constFind(worker); found != m_contexts.cend()) {
        if (!found->journal)
            return std::nullopt;
        // The context's journal is copied into a slot of its own, so a write handles an open
        // journal and one still being opened in the same way.
        return PageTarget{std::make_shared<std::optional<knowledge::QKFJournal>>(*found->journal), found->worker};
    }
    // This slot may still be empty. That is why the writes test it on the writer thread, once the
    // opening ahead of them has run, and not here.
    if (const auto opening = m_openings.constFind(worker); opening != m_openings.cend())
        return PageTarget{opening->journal, opening->worker};
    return std::nullopt;
}

QCoro::Task<void> WorkerJournals::writeHistory(WorkerID worker, QList<WorkerEvent> events, Date now)
{
    std::optional<PageTarget> target = pageTarget(worker);
    if (!target)
        co_return;
    std::function<void()> write = [journal = std::move(target->journal), listed = std::move(target->worker),
                                   events = std::move(events), now] {
        if (*journal)
            (*journal)->writeHistory(listed, events, now);
    };
    co_await onWriter(std::move(write));
}

QCoro::Task<void> WorkerJournals::writeCurrentTask(WorkerID worker, std::optional<WorkerTask> task,
                                                   QList<WorkerEvent> events)
{
    std::optional<PageTarget> target = pageTarget(worker);
    if (!target)
        co_return;
    // The time is taken when the page is asked for, not when the writer gets to it, so waiting in
    // the queue does not shift it.
    std::function<void()> write = [journal = std::move(target->journal), listed = std::move(target->worker),
                                   task = std::move(task), events = std::move(events), now = m_deps.clock->now()] {
        if (*journal)
            (*journal)->writeCurrentTask(listed, task, events, now);
    };
    co_await onWriter(std::move(write));
}

QCoro::Task<void> WorkerJournals::onWriter(std::function<void()> write) const
{
    // The outcome travels as a value: a null pointer for success, otherwise the exception caught
    // on the writer. The queued job shares ownership of the promise, so the write still completes
    // when the waiting coroutine is dropped.
    auto promise = std::make_shared<QPromise<std::exception_ptr>>();
    QFuture<std::exception_ptr> done = promise->future();
    promise->start();
    m_writer->start([promise, write = std::move(write)] {
        std::exception_ptr failure;
        try {
            write();
        } catch (...) {
            failure = std::current_exception();
        }
        promise->addResult(failure);
        promise->finish();
    });
    const std::exception_ptr failure = co_await done;
    // Rethrown on the awaiting side, so a failed write looks to the caller like a failure of its
    // own call.
    if (failure)
        std::rethrow_exception(failure);
}

std::optional<knowledge::QKFWorkerContext> WorkerJournals::context(const WorkerID& worker) const
{
    const auto found = m_contexts.constFind(worker);
    if (found == m_contexts.cend())
        return std::nullopt;
    return *found;
}

// The worker's journal and the solution's are independent targets: each has its own try, so a
// failure in the first does not keep the note from the second.
void WorkerJournals::writeDecisionNote(const ApprovalDecisionRecord& decision)
{
    const std::optional<WorkerID> workerID = WorkerID::fromString(decision.workerID);
    if (!workerID)
        return;
    const Date now = m_deps.clock->now();
    const QString request = uuidText(decision.requestID);

    // The worker's own journal, with its folder's name as the project.
    if (const auto found = m_contexts.constFind(*workerID); found != m_contexts.cend() && found->journal) {
        try {
            // cleanPath drops a trailing slash, without which the name would be empty:
            // "/cases/acme/" becomes "/cases/acme" and gives the project "acme".
            found->journal->writeDecision(QFileInfo(QDir::cleanPath(found->directory)).fileName(), found->worker,
                                          decision, now);
        } catch (const std::exception& error) {
            qCInfo(lcRuntime).noquote() << u"journal: the decision note of request " + request
                                               + u" was not written into the worker's journal: " + reasonOf(error);
        }
    }

    // The solution's journal, for a worker of a solution.
    const std::optional<Worker> worker = m_deps.worker ? m_deps.worker(*workerID) : std::nullopt;
    // The record is asked for anew instead of taken from the context, so a worker without an open
    // journal here can still leave its note with the solution.
    if (!worker || !worker->metadata)
        return;
    const auto solution = worker->metadata->constFind(u"solutionID"_s);
    if (solution == worker->metadata->cend() || solution->isEmpty())
        return;
    const std::optional<knowledge::QKFStore> store = m_deps.solutionStore ? m_deps.solutionStore() : std::nullopt;
    if (!store)
        return;
    try {
        knowledge::QKFJournal(*store).writeDecision(*solution, *worker, decision, now);
    } catch (const std::exception& error) {
        qCInfo(lcRuntime).noquote() << u"journal: the decision note of request " + request
                                           + u" was not written into the solution's journal: " + reasonOf(error);
    }
}

void WorkerJournals::writeSolutionNote(QString solutionID, QString title, QString body)
{
    if (solutionID.isEmpty())
        return;
    const std::optional<knowledge::QKFStore> store = m_deps.solutionStore ? m_deps.solutionStore() : std::nullopt;
    if (!store)
        return;
    const Date now = m_deps.clock->now();
    const QString slug = knowledge::QKFStore::slug(solutionID);
    // Whole seconds, the fraction cut off: slug "acme" at 1700000000.8 gives
    // "projects/acme/notes/automation-1700000000". An id with an empty slug is filed under
    // "unnamed", so the note is not lost.
    const QString stem = u"projects/"_s + (slug.isEmpty() ? u"unnamed"_s : slug) + u"/notes/automation-"
                         + QString::number(static_cast<qint64>(now.unixSeconds()));
    // A second note of the solution in the same second gets its own page.
    QString path = stem + u".md";
    for (int suffix = 2; store->pageExists(path); ++suffix)
        path = stem + u'-' + QString::number(suffix) + u".md";
    try {
        // The log line uses the path writePage returned and comes second, so a page that failed to
        // be written is not listed.
        const QString written = store->writePage(u"note"_s, path, title, std::nullopt, {}, now, {{u"Result"_s, body}});
        store->appendLog(knowledge::QKFLogAction::update, title, written, now);
    } catch (const std::exception& error) {
        qCCritical(lcRuntime).noquote() << u"writeAutomationNote: "_s + reasonOf(error);
    }
}

} // namespace quillmar::runtime
