#include "QuillmarCompanion/Runtime/Knowledge/WorkerJournals.h"

#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include "QuillmarCore/Workspaces/SessionWorkspace.h"

#include "models/Coding/Uuid.h"
#include "models/Foundation/Error.h"

#include <QDir>
#include <QFileInfo>

#include <exception>

namespace quillmar::runtime {

using namespace Qt::StringLiterals;

namespace {

QString reasonOf(const std::exception& error)
{
    if (const auto* known = dynamic_cast<const Error*>(&error))
        return known->message();
    return QString::fromUtf8(error.what());
}

} // namespace

WorkerJournals::WorkerJournals(Deps deps) : m_deps(std::move(deps)) {}

bool WorkerJournals::openWorkerContext(const Worker& worker, const QString& folder)
{
    std::optional<knowledge::QKFStore> store;
    try {
        store = knowledge::QKFStore::open(folder);
    } catch (const std::exception& error) {
        qCInfo(lcRuntime).noquote() << u"journal: no knowledge journal for worker " + worker.id.description() + u": "
                                           + reasonOf(error);
        return false;
    }
    const knowledge::QKFJournal journal(*store);
    try {
        journal.seedWorkerPages(worker, m_deps.clock->now());
    } catch (const std::exception& error) {
        qCInfo(lcRuntime).noquote() << u"journal: the pages of worker " + worker.id.description()
                                           + u" were not all seeded: " + reasonOf(error);
    }
    m_contexts.insert(worker.id, knowledge::QKFWorkerContext{.directory = folder, .worker = worker, .journal = journal});
    return true;
}

std::optional<QString> WorkerJournals::contextDirectory(const WorkerID& worker) const
{
    const auto found = m_contexts.constFind(worker);
    if (found == m_contexts.cend())
        return std::nullopt;
    return found->directory;
}

std::optional<QString> WorkerJournals::sessionWorkspaceRoot(const WorkSessionID& session) const
{
    const QString root = workspaces::SessionWorkspace::make(session, m_deps.applicationSupport).root;
    if (!QFileInfo(root).isDir())
        return std::nullopt;
    return root;
}

void WorkerJournals::writeHistory(const WorkerID& worker, const QList<WorkerEvent>& events, Date now)
{
    const auto found = m_contexts.constFind(worker);
    if (found == m_contexts.cend() || !found->journal)
        return;
    found->journal->writeHistory(found->worker, events, now);
}

void WorkerJournals::writeCurrentTask(const WorkerID& worker, const std::optional<WorkerTask>& task,
                                      const QList<WorkerEvent>& events)
{
    const auto found = m_contexts.constFind(worker);
    if (found == m_contexts.cend() || !found->journal)
        return;
    found->journal->writeCurrentTask(found->worker, task, events, m_deps.clock->now());
}

void WorkerJournals::forget(const WorkerID& worker)
{
    m_contexts.remove(worker);
}

std::optional<knowledge::QKFWorkerContext> WorkerJournals::context(const WorkerID& worker) const
{
    const auto found = m_contexts.constFind(worker);
    if (found == m_contexts.cend())
        return std::nullopt;
    return *found;
}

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
            found->journal->writeDecision(QFileInfo(QDir::cleanPath(found->directory)).fileName(), found->worker,
                                          decision, now);
        } catch (const std::exception& error) {
            qCInfo(lcRuntime).noquote() << u"journal: the decision note of request " + request
                                               + u" was not written into the worker's journal: " + reasonOf(error);
        }
    }

    // The solution's journal, for a worker of a solution.
    const std::optional<Worker> worker = m_deps.worker ? m_deps.worker(*workerID) : std::nullopt;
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
    const QString stem = u"projects/"_s + (slug.isEmpty() ? u"unnamed"_s : slug) + u"/notes/automation-"
                         + QString::number(static_cast<qint64>(now.unixSeconds()));
    // A second note of the solution in the same second gets its own page.
    QString path = stem + u".md";
    for (int suffix = 2; store->pageExists(path); ++suffix)
        path = stem + u'-' + QString::number(suffix) + u".md";
    try {
        const QString written = store->writePage(u"note"_s, path, title, std::nullopt, {}, now, {{u"Result"_s, body}});
        store->appendLog(knowledge::QKFLogAction::update, title, written, now);
    } catch (const std::exception& error) {
        qCCritical(lcRuntime).noquote() << u"writeAutomationNote: "_s + reasonOf(error);
    }
}

} // namespace quillmar::runtime
