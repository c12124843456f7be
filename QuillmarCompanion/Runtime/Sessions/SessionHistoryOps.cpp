// What the session panes ask of a case: its history of runs and workspace commits, restoring
// its files onto a branch, its memory preference and its tracker sync; and the memory policy
// the conversations read.

#include "QuillmarCompanion/Runtime/Sessions/SessionService.h"

#include "models/Foundation/Error.h"

#include "QuillmarCompanion/Runtime/Ports/IFleet.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Ports/IStatusLine.h"

#include "QuillmarCore/Sessions/SessionManager.h"
#include "QuillmarCore/Sessions/SessionManagerLogging.h"

#include "models/Foundation/Clock.h"

#include <QPointer>

#include <exception>

namespace quillmar::runtime {

namespace {

namespace history = sessionstore::SessionHistory;

// One tracker sync; a failure of its owner is logged and answers nothing.
QCoro::Task<std::optional<QString>> guardedTrackerSync(std::shared_ptr<ITrackerSync> tracker, WorkSessionID session)
{
    // Failures end here so that syncTracker always gets to clear its syncing flag; an exception
    // passing through would leave it set and block each later sync.
    try {
        co_return co_await tracker->runTrackerSync(std::move(session));
    } catch (...) {
        qCWarning(lcRuntime).noquote() << u"tracker: the sync failed: " + describeFailure(std::current_exception());
    }
    co_return std::nullopt;
}

} // namespace

// Makes a new reader on each call, and none without a session manager or an application support
// folder, since the workspace path is built from that folder.
std::optional<sessionstore::SessionHistoryReader> SessionService::historyReader(const WorkSessionID& session) const
{
    if (!m_deps.stores->sessions() || m_deps.applicationSupport.isEmpty())
        return std::nullopt;
    return sessionstore::SessionHistoryReader(workspaces::SessionWorkspace::make(session, m_deps.applicationSupport),
                                              m_deps.git, m_deps.gitPath, m_deps.gitTimeout);
}

QCoro::Task<QList<history::Entry>> SessionService::sessionHistory(WorkSessionID session)
{
    // The service may be destroyed while the runs are loading, so it is checked again before
    // historyReader touches its members. The manager is kept alive by the local shared pointer.
    const QPointer<SessionService> self(this);
    const std::shared_ptr<sessions::SessionManager> manager = m_deps.stores->sessions();
    if (!manager)
        co_return {};
    const QList<SessionRun> runs = co_await manager->recentRuns(session, kHistoryLimit);
    if (!self)
        co_return {};
    const std::optional<sessionstore::SessionHistoryReader> reader = historyReader(session);
    // Without a reader the timeline still shows the runs, just with no commits among them.
    if (!reader)
        co_return history::timeline(runs, {});
    // The reader is local and nothing of the service is used after this await, so no second check
    // is needed.
    const QList<history::Commit> commits = co_await reader->commits(kHistoryLimit);
    co_return history::timeline(runs, commits);
}

// True only for a known session none of whose workers has a live adapter. A worker missing from
// the fleet, or listed with a null adapter, does not block: with workers A (not listed) and B
// (null adapter) the answer is true, and it turns false once B has an adapter. A session without
// workers can be restored.
bool SessionService::canRestoreWorkspace(const WorkSessionID& session) const
{
    const std::shared_ptr<sessions::SessionManager> manager = m_deps.stores->sessions();
    if (!manager)
        return false;
    const std::optional<WorkSession> known = manager->session(session);
    if (!known)
        return false;
    const IFleet::Adapters& adapters = m_deps.fleet->adapters();
    for (const WorkerID& worker : known->workerIDs) {
        const auto attached = adapters.constFind(worker);
        if (attached != adapters.cend() && attached->adapter)
            return false;
    }
    return true;
}

QCoro::Task<std::optional<QString>> SessionService::restoreWorkspace(WorkSessionID session, QString commit)
{
    const QPointer<SessionService> self(this);
    // Files are never restored under a running worker.
    if (!canRestoreWorkspace(session))
        co_return std::nullopt;
    const std::optional<sessionstore::SessionHistoryReader> reader = historyReader(session);
    if (!reader)
        co_return std::nullopt;
    const std::optional<QString> branch = co_await reader->restore(std::move(commit));
    // The branch is returned even when the service has gone, because the restore itself has
    // finished; only the log line and the status message, which needs m_deps, are skipped.
    if (!branch || !self)
        co_return branch;
    qCInfo(lcRuntime).noquote() << u"workspace restored onto " + *branch;
    m_deps.status->setStatusMessage(u"Restored this case's files onto " + *branch);
    co_return branch;
}

QCoro::Task<void> SessionService::setMemoryPreference(MemoryPreference preference, WorkSessionID session)
{
    const std::shared_ptr<sessions::SessionManager> manager = m_deps.stores->sessions();
    if (!manager)
        co_return;
    // The registry is synced only after the preference was stored; when the manager answers false,
    // the fleet is left alone.
    if (!manager->setSessionMetadata(kMemoryPreferenceMetadataKey, rawValue(preference), session,
                                     m_deps.basics.clock.now()))
        co_return;
    co_await m_deps.fleet->syncRegistry(true);
}

QCoro::Task<std::optional<QString>> SessionService::syncTracker(WorkSessionID session)
{
    const QPointer<SessionService> self(this);
    // One flag serves all sessions, so a sync asked for while another session's is running returns
    // nothing at once and is not queued.
    if (isSyncingTracker())
        co_return std::nullopt;
    // Set before the await, so that a second call arriving while this one is suspended sees it.
    m_isSyncingTracker.set(true);
    std::optional<QString> text = co_await guardedTrackerSync(m_deps.tracker.shared(), std::move(session));
    if (self)
        m_isSyncingTracker.set(false);
    co_return text;
}

QCoro::Task<void> SessionService::syncTrackerIfDue(WorkSessionID session, Date now)
{
    // A session with no recorded attempt is due at once. An attempt exactly kTrackerQuietSeconds
    // old is due again, as the comparison is strict, while one later than `now` gives a negative
    // age and counts as recent. This method does not record the attempt itself; the times come
    // from recordTrackerAttempt.
    const auto last = lastTrackerAttempt().constFind(session);
    if (last != lastTrackerAttempt().cend() && now.unixSeconds() - last->unixSeconds() < kTrackerQuietSeconds)
        co_return;
    // The quiet sync's sentence is for nobody.
    (void)co_await guardedTrackerSync(m_deps.tracker.shared(), std::move(session));
}

void SessionService::recordTrackerAttempt(const WorkSessionID& session, Date at)
{
    // Inserting replaces the session's earlier time, so just the last recorded attempt counts,
    // even if its date is older.
    m_lastTrackerAttempt.edit([&](QHash<WorkSessionID, Date>& attempts) { attempts.insert(session, at); });
}

QCoro::Task<MemoryPreference> SessionService::memoryPreference(Worker worker)
{
    const std::shared_ptr<sessions::SessionManager> manager = m_deps.stores->sessions();
    const std::optional<WorkSessionID> session = worker.sessionID();
    // A worker outside any session gets the default preference, as does every worker while there
    // is no session manager.
    if (!manager || !session)
        co_return kDefaultMemoryPreference;
    const std::optional<WorkSession> known = manager->session(*session);
    // A session the manager doesn't know is treated like one without metadata.
    co_return memoryPreferenceFrom(known ? known->metadata : std::nullopt);
}

std::optional<MemoryScope> SessionService::writeScope(const std::optional<QString>& solutionID,
                                                      const std::optional<QString>& sessionID,
                                                      MemoryPreference preference) const
{
    return MemoryScope::writeScope(solutionID, sessionID, preference);
}

} // namespace quillmar::runtime
