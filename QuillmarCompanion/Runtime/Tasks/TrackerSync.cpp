/*
 * Brings a session's tracker-linked tasks in line with their GitHub issues. A sync takes a
 * snapshot of the linked tasks, finds a token, fetches issues repository by repository, records
 * the outcome as a note on the session's root task, and finally applies the reconciled changes
 * through the session manager. The time of the last full success is kept per session and bounds
 * the next listing. The work is spread over coroutine suspensions, during which this object or the
 * session manager may go away, so both are looked at again before further use.
 */
#include "QuillmarCompanion/Runtime/Tasks/TrackerSync.h"

#include "QuillmarCompanion/Runtime/Ports/ICredentialVault.h"
#include "QuillmarCompanion/Runtime/Ports/IFleet.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"

#include "QuillmarCore/Sessions/SessionManager.h"
#include "QuillmarCore/Tasks/TrackerReconcile.h"

#include "models/Foundation/Clock.h"

#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QPointer>
#include <QtEndian>

#include <cmath>

namespace quillmar::runtime {

namespace reconcile = tasks::TrackerReconcile;

TrackerSync::TrackerSync(Deps deps, QObject* parent)
    : QObject(parent), m_deps(std::move(deps))
{
}

QStringList TrackerSync::unboundPorts() const
{
    // Only what a sync cannot do without is reported: the clock, vault, attempt hook and
    // environment token each have a null check or fallback where they are used.
    QStringList unbound = unboundNames(m_deps.stores, m_deps.fleet);
    if (!m_deps.issues)
        unbound.append(QStringLiteral("TrackerSync.issues"));
    return unbound;
}

Date TrackerSync::now() const { return (m_deps.clock ? *m_deps.clock : SystemClock::shared()).now(); }

QString TrackerSync::tokenFingerprint(const QString& token)
{
    // The key is drawn once per process, as 8 random 32-bit words filling 32 bytes. Fingerprints
    // are therefore comparable only within one run of the program and must not be stored for a
    // later one.
    static const QByteArray key = [] {
        QByteArray drawn(32, Qt::Uninitialized);
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(drawn.data()), drawn.size() / 4);
        return drawn;
    }();
    const QByteArray digest = QMessageAuthenticationCode::hash(token.toUtf8(), key, QCryptographicHash::Sha256);
    // Only the first 8 bytes of the digest are kept, written as a decimal number.
    return QString::number(qFromBigEndian<quint64>(digest.constData()));
}

QString TrackerSync::blockedSentence(double secondsLeft)
{
    // Rounded up so the wait is never understated: 12.2 seconds left reads as 13s, and 0.3 as 1s
    // rather than 0s.
    const auto seconds = static_cast<qint64>(std::ceil(secondsLeft));
    return u"GitHub rate limit reached \u2014 retrying in " + QString::number(seconds) + u"s.";
}

QCoro::Task<QString> TrackerSync::token()
{
    const std::shared_ptr<ICredentialVault> vault = m_deps.vault;
    if (vault) {
        // An empty stored secret counts as none and falls through to the environment.
        const std::optional<QString> stored = co_await vault->byokSecret(kTokenName);
        if (stored && !stored->isEmpty())
            co_return *stored;
    }
    // When this hook is set its answer is final, even if empty; GITHUB_TOKEN is then not
    // consulted.
    if (m_deps.environmentToken)
        co_return m_deps.environmentToken();
    co_return qEnvironmentVariable("GITHUB_TOKEN");
}

QCoro::Task<std::optional<QString>> TrackerSync::runTrackerSync(WorkSessionID session)
{
    // Checked after the awaits below, because members must not be touched once the object has been
    // destroyed during a suspension.
    const QPointer<TrackerSync> self(this);
    std::shared_ptr<sessions::SessionManager> manager = m_deps.stores->sessions();
    if (!manager)
        co_return std::nullopt;
    QList<WorkTask> tracked = manager->sessionTasks(session);
    tracked.removeIf([](const WorkTask& task) { return !task.hasTrackerRef(); });
    if (tracked.isEmpty())
        co_return std::nullopt;

    const QString githubToken = co_await token();
    if (!self)
        co_return std::nullopt;
    if (githubToken.isEmpty()) {
        co_await noteTrackerSync(kNoToken, session);
        co_return kNoToken;
    }

    // Recorded before any fetch, so a failed sync counts as an attempt too, while one without
    // linked tasks or a token does not.
    if (m_deps.recordAttempt)
        m_deps.recordAttempt(session, now());
    // Read before the stamp is moved below; a session's first sync has none, and the listing then
    // gets no lower bound.
    const std::optional<Date> since =
        m_lastTrackerSync.contains(session) ? std::optional<Date>(m_lastTrackerSync.value(session)) : std::nullopt;

    const QStringList repositories = reconcile::trackedRepositories(tracked);
    QList<tasks::TrackerIssue> issues;
    std::optional<QString> failure;
    bool allUnchanged = true;
    bool noteChanged = false;
    if (repositories.isEmpty()) {
        m_lastTrackerSync.insert(session, now());
        noteChanged = co_await noteTrackerSync(std::nullopt, session);
        if (!self)
            co_return std::nullopt;
    } else {
        // The client lives as long as this sync holds it, whatever happens to the runtime.
        const std::shared_ptr<IIssueSync> client = m_deps.issues;
        const QString fingerprint = tokenFingerprint(githubToken);
        for (const QString& repository : repositories) {
            const QList<qint64> numbers = reconcile::trackedIssueNumbers(tracked, repository);
            if (numbers.isEmpty())
                continue;
            client->useTokenFingerprint(fingerprint);
            const Date at = now();
            // Checked afresh for each repository. A blocked one is skipped, not waited for, and
            // the loop goes on; if several fail, the last failure is the one reported.
            if (const std::optional<Date> blocked = client->blockedUntil(); blocked && *blocked > at) {
                failure = blockedSentence(blocked->secondsSince(at));
                continue;
            }
            client->clearBlock();
            // Never two awaits in one conditional expression: the compiler mishandles them.
            IssueFetch fetched;
            // Exactly kFetchLimit issues are still fetched by number; one more switches to a
            // listing, the only path that uses the since date.
            if (numbers.size() > kFetchLimit) {
                QSet<qint64> wanted(numbers.cbegin(), numbers.cend());
                fetched = co_await client->listIssues(repository, std::move(wanted), since, githubToken);
            } else {
                fetched = co_await client->fetchIssues(repository, numbers, githubToken);
            }
            if (!self)
                co_return std::nullopt;
            if (fetched.failure) {
                failure = fetched.failure;
                continue;
            }
            issues.append(fetched.issues);
            allUnchanged = allUnchanged && fetched.notModified;
        }
        // One failed repository holds the stamp back for the whole session, so the next listing
        // starts from the older date again.
        if (!failure)
            m_lastTrackerSync.insert(session, now());
        noteChanged = co_await noteTrackerSync(failure, session);
        if (!self)
            co_return std::nullopt;
    }

    // Taken again because the stores may have dropped the manager during the fetches. Issues that
    // did arrive are reconciled even if another repository failed.
    manager = m_deps.stores->sessions();
    if (!manager)
        co_return failure;
    const QList<tasks::TrackerChange> changes = reconcile::reconcile(tracked, issues);
    if (!changes.isEmpty()) {
        const QList<WorkTask> changed = manager->applyTrackerChanges(changes, now());
        qCInfo(lcRuntime).noquote() << u"tracker sync: applied " + QString::number(changed.size()) + u" change(s)";
        const std::shared_ptr<IFleet> fleet = m_deps.fleet.shared();
        (void)co_await fleet->syncRegistry(true);
        // The registry sync above also carries a changed note, so returning here avoids a second
        // one.
        co_return failure;
    }
    if (!failure && allUnchanged)
        qCInfo(lcRuntime).noquote() << u"tracker sync: nothing changed for session " + session.description();
    if (noteChanged) {
        const std::shared_ptr<IFleet> fleet = m_deps.fleet.shared();
        (void)co_await fleet->syncRegistry(true);
    }
    co_return failure;
}

QCoro::Task<bool> TrackerSync::noteTrackerSync(std::optional<QString> sentence, WorkSessionID session)
{
    const std::shared_ptr<sessions::SessionManager> manager = m_deps.stores->sessions();
    if (!manager)
        co_return false;
    const QList<WorkTask> tasks = manager->sessionTasks(session);
    // The note goes on the first task without a parent; a session lacking one gets no note.
    const auto root = std::find_if(tasks.cbegin(), tasks.cend(), [](const WorkTask& task) { return !task.parentID; });
    if (root == tasks.cend())
        co_return false;
    const std::optional<QString>& error = root->error;
    // The prefix marks notes written here, which tells them apart from errors set by other code.
    const bool ours = error && error->startsWith(kNotePrefix);
    std::optional<QString> next;
    // A sentence may fill an empty error or replace an earlier tracker note, but another error on
    // the root task is left standing.
    if (sentence && (!error || ours)) {
        next = kNotePrefix + *sentence;
        // An identical note is not rewritten, which spares the caller a registry sync. A countdown
        // going from 13s to 12s does count as a change.
        if (error == next)
            co_return false;
    } else if (!sentence && ours) {
        next = std::nullopt;
    } else {
        // Reached when a foreign error holds the place, or when there is neither a sentence to
        // write nor a tracker note to clear.
        co_return false;
    }
    (void)manager->setTaskStatus(root->id, root->status, next, now());
    co_return true;
}

} // namespace quillmar::runtime
