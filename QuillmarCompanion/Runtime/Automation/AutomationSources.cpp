/*
 * Turns the list of automations into running event sources: one folder watcher per path, each on a
 * thread of its own, and one poller per scheme and target. `sync` works out what the enabled
 * automations want, stops what is no longer wanted and starts what is new, so it can be called
 * again with each changed list. Events and status lines come back through calls queued to the
 * application object, and there the `emit` and `onStatus` hooks run if they are set. Changing the
 * mail connection rebuilds the mail pollers, and destruction blocks until the watcher threads have
 * ended.
 */
#include "QuillmarCompanion/Runtime/Automation/AutomationSources.h"

#include "QuillmarCompanion/AutomationSources/EmailWatcher.h"
#include "QuillmarCompanion/AutomationSources/FolderWatcher.h"
#include "QuillmarCompanion/AutomationSources/GitHubWatcher.h"
#include "QuillmarCompanion/AutomationSources/SlackWatcher.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include "models/Automation/AutomationEvent.h"
#include "models/Foundation/Clock.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <utility>

namespace quillmar::runtime {

using automationsources::AttachmentSpool;
using automationsources::EmailWatcher;
using automationsources::EmitEvent;
using automationsources::FolderWatcher;
using automationsources::GitHubWatcher;
using automationsources::OnStatus;
using automationsources::PollingWatcher;
using automationsources::SlackWatcher;

namespace {

constexpr QStringView kFolderEventType = u"fs.file.added";

// The captured credential hook asked on the main thread, where pollers run.
QCoro::Task<std::optional<QString>> lookUpCredential(AutomationSourceCoordinator::CredentialHook hook, QString name)
{
    // A poller started while no hook was set gets no credential from any lookup, because the hook
    // is captured at its start.
    if (!hook)
        co_return std::nullopt;
    // Hook and name are by-value parameters, so the coroutine frame keeps them alive while the
    // hook's task is suspended.
    co_return co_await hook(std::move(name));
}

// Gives null when the target does not hold two non-empty pieces or no known event type is asked
// for; `startPoller` passes the null on and no poller is recorded.
std::shared_ptr<PollingWatcher> makeGitHub(const AutomationSourceCoordinator::PollingBuild& build)
{
    // One split at the first "/", empty pieces dropped.
    QStringList pieces;
    // For example "a/b" gives "a" and "b", and "a/b/c" gives "a" and "b/c", while "/b" leaves one
    // piece and is refused.
    const qsizetype slash = build.target.indexOf(u'/');
    if (slash < 0)
        pieces = {build.target};
    else
        pieces = {build.target.left(slash), build.target.mid(slash + 1)};
    pieces.removeAll(QString());
    if (pieces.size() != 2)
        return nullptr;
    // One watcher serves both kinds, so a repository wanted for pull requests and issues gets a
    // single poller.
    QList<GitHubWatcher::Kind> kinds;
    if (build.eventTypes.contains(QStringLiteral("github.pr.opened")))
        kinds.append(GitHubWatcher::Kind::pr);
    if (build.eventTypes.contains(QStringLiteral("github.issue.opened")))
        kinds.append(GitHubWatcher::Kind::issue);
    if (kinds.isEmpty())
        return nullptr;
    return std::make_shared<GitHubWatcher>(pieces[0], pieces[1], kinds, build.credential, build.emit, build.onStatus,
                                           *build.clock);
}

std::shared_ptr<PollingWatcher> makeSlack(const AutomationSourceCoordinator::PollingBuild& build)
{
    return std::make_shared<SlackWatcher>(build.target, build.credential, build.emit, build.onStatus, *build.clock);
}

std::shared_ptr<PollingWatcher> makeEmail(const AutomationSourceCoordinator::PollingBuild& build)
{
    // An empty target means the inbox. Only the watcher sees the substituted name; the poller
    // stays keyed by the target as it came.
    const QString mailbox = build.target.isEmpty() ? QStringLiteral("INBOX") : build.target;
    return std::make_shared<EmailWatcher>(mailbox, build.credential, build.spool, build.emit, build.onStatus,
                                          *build.clock, build.emailConnection);
}

} // namespace

// Only a pointer to the clock is kept, and the watchers are built with the same clock, so it must
// outlive the coordinator.
AutomationSourceCoordinator::AutomationSourceCoordinator(const Clock& clock, QString spoolFolder, QObject* parent)
    : QObject(parent), m_clock(&clock)
{
    if (spoolFolder.isEmpty()) {
        qCWarning(lcRuntime).noquote() << "automation: no data home, so no attachment spool";
        return;
    }
    // A spool that fails to open does not fail the construction: `m_spool` stays null, `sync` then
    // starts no folder watch, and the polled sources still run.
    try {
        m_spool = std::make_unique<AttachmentSpool>(std::move(spoolFolder), clock);
    } catch (const std::exception& error) {
        qCWarning(lcRuntime).noquote() << "automation: the attachment spool did not open:" << messageOf(error);
    }
}

AutomationSourceCoordinator::~AutomationSourceCoordinator()
{
    // Retiring comes before the wait below, because it queues the steps that make each thread
    // quit; without them the wait would never return. The spool is a member and so outlives this
    // body, which means no folder watcher is left without it.
    for (const auto& [path, entry] : m_watchers)
        retire(entry);
    m_watchers.clear();
    for (const QMap<QString, LivePoller>& targets : std::as_const(m_pollers)) {
        for (const LivePoller& live : targets)
            live.watcher->stop();
    }
    // Every watcher thread, the retired ones included, ends before its object goes with us.
    for (QThread* thread : findChildren<QThread*>(Qt::FindDirectChildrenOnly))
        thread->wait();
}

const std::optional<AutomationSourceDescriptor>& AutomationSourceCoordinator::folderDescriptor()
{
    // Looked up once and kept. If no descriptor exists for the type, `sync` arms no folders and
    // reports nothing.
    static const std::optional<AutomationSourceDescriptor> descriptor =
        AutomationSourceDescriptor::forEventType(kFolderEventType.toString());
    return descriptor;
}

const QHash<QString, AutomationSourceDescriptor>& AutomationSourceCoordinator::pollingDescriptors()
{
    static const QHash<QString, AutomationSourceDescriptor> descriptors = [] {
        QHash<QString, AutomationSourceDescriptor> byType;
        // Should two descriptors share an event type, the later one replaces the earlier.
        for (const AutomationSourceDescriptor& descriptor : AutomationSourceDescriptor::pollingSources())
            byType.insert(descriptor.eventType, descriptor);
        return byType;
    }();
    return descriptors;
}

const QMap<QString, AutomationSourceCoordinator::PollingKind>& AutomationSourceCoordinator::pollingKinds()
{
    // The key must equal the scheme of the polling descriptor. `syncPollers` silently passes over
    // an event type whose scheme has no row here, so a new polled source needs both.
    static const QMap<QString, PollingKind> kinds{
        {QStringLiteral("github://"), {QStringLiteral("github://owner/repo"), QStringLiteral("GitHub"), makeGitHub}},
        {QStringLiteral("slack://"), {QStringLiteral("slack://channel"), QStringLiteral("Slack"), makeSlack}},
        {QStringLiteral("email://"), {QStringLiteral("email://mailbox"), QStringLiteral("email"), makeEmail}},
    };
    return kinds;
}

QStringList AutomationSourceCoordinator::watchedFolders() const
{
    QStringList paths;
    for (const auto& [path, entry] : m_watchers)
        paths.append(path);
    return paths;
}

QList<AutomationSourceCoordinator::MailboxWatch> AutomationSourceCoordinator::mailWatches() const
{
    QList<MailboxWatch> watches;
    // `value` gives an empty map when the scheme has no entry, and does not add one.
    for (const LivePoller& live : m_pollers.value(QStringLiteral("email://"))) {
        if (const auto* email = dynamic_cast<const EmailWatcher*>(live.watcher.get()))
            watches.append(MailboxWatch{email->mailbox(), email->signIn()});
    }
    return watches;
}

void AutomationSourceCoordinator::restartMailWatchers()
{
    const auto found = m_pollers.find(QStringLiteral("email://"));
    // Stopped pollers are erased one by one and can leave an empty map under the scheme, hence
    // both checks.
    if (found == m_pollers.end() || found->isEmpty())
        return;
    const EmitEvent events = forwardEvent();
    const OnStatus statuses = forwardStatus();
    for (auto live = found->begin(); live != found->end();) {
        // The old watcher is stopped before its successor starts, so the two never run side by
        // side, but it stays alive in `live` until the assignment below because the successor
        // continues from it.
        live->watcher->stop();
        std::shared_ptr<PollingWatcher> fresh =
            startPoller(found.key(), live.key(), live->eventTypes, events, statuses, live->watcher.get());
        // `erase` returns the next entry, so this path must not advance the iterator itself.
        if (!fresh) {
            live = found->erase(live);
            continue;
        }
        live->watcher = std::move(fresh);
        ++live;
    }
    Q_EMIT mailWatchesChanged();
}

void AutomationSourceCoordinator::setEmailConnection(automationsources::EmailConnection connection)
{
    // Stored before the restart, since `startPoller` reads the member for each watcher it builds.
    m_emailConnection = std::move(connection);
    restartMailWatchers();
}

std::shared_ptr<PollingWatcher> AutomationSourceCoordinator::startPoller(const QString& scheme, const QString& target,
                                                                         const QSet<QString>& eventTypes,
                                                                         const EmitEvent& forwardEvent,
                                                                         const OnStatus& forwardStatus,
                                                                         const PollingWatcher* earlier)
{
    // A copy taken now: setting `sourceCredential` later affects only pollers started after that.
    const CredentialHook captured = sourceCredential;
    const automationsources::CredentialLookup credential = [captured](QString name) {
        return lookUpCredential(captured, std::move(name));
    };
    const PollingBuild build{
        .target = target,
        .eventTypes = eventTypes,
        .credential = credential,
        .spool = m_spool.get(),
        .emit = forwardEvent,
        .onStatus = forwardStatus,
        .clock = m_clock,
        .emailConnection = m_emailConnection,
    };
    // The scheme must be a key of `pollingKinds`: the lookup on the const map gives a default
    // entry, with no maker, for an unknown one. `syncPollers` filters such schemes out beforehand.
    const std::shared_ptr<PollingWatcher> watcher = pollingKinds()[scheme].make(build);
    if (!watcher)
        return nullptr;
    if (auto* email = dynamic_cast<EmailWatcher*>(watcher.get())) {
        // The earlier watcher's state and the sign-in callback are both put in place before
        // `start`, so the first poll already has them. `earlier` is null for a poller started by
        // `syncPollers`.
        if (const auto* before = dynamic_cast<const EmailWatcher*>(earlier))
            email->continueFrom(*before);
        // Told on a later turn of the event loop, never from inside a poll.
        const QPointer<AutomationSourceCoordinator> weak(this);
        email->setOnSignInChanged([weak] {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [weak] {
                    if (weak)
                        Q_EMIT weak->mailWatchesChanged();
                },
                Qt::QueuedConnection);
        });
    }
    watcher->start();
    return watcher;
}

void AutomationSourceCoordinator::reportOnce(const QString& key, const QString& line)
{
    // `sync` is run again and again, and this keeps a lasting problem from repeating its line.
    // Where a caller removes the key once the problem is gone, a relapse is reported anew.
    if (m_reportedIssues.contains(key))
        return;
    m_reportedIssues.insert(key);
    if (onStatus)
        onStatus(line);
}

EmitEvent AutomationSourceCoordinator::forwardEvent()
{
    const QPointer<AutomationSourceCoordinator> weak(this);
    return [weak](AutomationEvent event) {
        // The context is the application object rather than the coordinator, because a folder
        // watcher calls this from its own thread, where the coordinator could be destroyed between
        // a check and its use. The weak pointer is read only when the queued call runs.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak, event = std::move(event)]() mutable {
                // The hook is read at delivery, so replacing it also affects watchers already
                // running; an event that finds none is dropped.
                if (!weak || !weak->emit)
                    return;
                // This lambda is no coroutine and cannot await the hook's task, so `m_tasks` takes
                // it.
                weak->m_tasks.launch(QStringLiteral("automation source event"), weak->emit(std::move(event)));
            },
            Qt::QueuedConnection);
    };
}

OnStatus AutomationSourceCoordinator::forwardStatus()
{
    const QPointer<AutomationSourceCoordinator> weak(this);
    return [weak](QString line) {
        // Uses the same receiver as the events, so what one thread sends arrives in the order it
        // was sent.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak, line = std::move(line)] {
                if (weak && weak->onStatus)
                    weak->onStatus(line);
            },
            Qt::QueuedConnection);
    };
}

void AutomationSourceCoordinator::retire(const FolderEntry& entry)
{
    // The stop runs on the watcher's own thread, so its cancel handler sends no line; the
    // thread ends once the watcher is gone.
    FolderWatcher* watcher = entry.watcher;
    // Both pointers are copied out because `sync` erases the entry right after this returns,
    // possibly before the queued call runs.
    QThread* thread = entry.thread;
    QMetaObject::invokeMethod(
        watcher,
        [watcher, thread] {
            watcher->stop();
            // The direct connection is essential: the thread object belongs to the coordinator's
            // thread, so a queued `quit` would wait for an event loop that the destructor is
            // blocking in `wait`.
            QObject::connect(watcher, &QObject::destroyed, thread, &QThread::quit, Qt::DirectConnection);
            watcher->deleteLater();
        },
        Qt::QueuedConnection);
}

void AutomationSourceCoordinator::armFolder(const QString& path, const QString& eventSource,
                                            const EmitEvent& forwardEvent, const OnStatus& forwardStatus)
{
    // Being a child lets the destructor find the thread even after its entry has left
    // `m_watchers`.
    auto* thread = new QThread(this);
    thread->setObjectName(kWatcherThreadName.toString());
    // Created without a parent, since Qt does not move an object that has one to another thread.
    // The spool is dereferenced here, so callers must have checked it.
    auto* watcher = new FolderWatcher(path, eventSource, *m_spool, forwardEvent, forwardStatus, *m_clock);
    watcher->moveToThread(thread);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
    // Arming is queued to the watcher, as is the stop in `retire`, so a stop requested soon
    // afterwards cannot overtake it.
    QMetaObject::invokeMethod(
        watcher,
        [watcher, name = QFileInfo(path).fileName()] {
            watcher->arm();
            // From here on a file that lands in the folder fires its automations.
            qCInfo(lcRuntime).noquote() << u"automation: watching the folder " + loggable(name);
        },
        Qt::QueuedConnection);
    m_watchers.emplace(path, FolderEntry{thread, watcher});
}

void AutomationSourceCoordinator::sync(const QList<Automation>& automations)
{
    // Folder path to event source. Automations naming the same folder share one entry and so one
    // watcher, with the source of the last one in the list.
    QMap<QString, QString> wanted;
    if (!m_spool) {
        reportOnce(QStringLiteral("fs.nospool"), kNoSpool.toString());
    } else if (const std::optional<AutomationSourceDescriptor>& folder = folderDescriptor()) {
        for (const Automation& automation : automations) {
            if (!automation.enabled || automation.trigger.eventType != folder->eventType)
                continue;
            const std::optional<QString>& glob = automation.trigger.sourceGlob;
            const std::optional<QString> target = folder->normalizedTarget(glob);
            // An empty target is refused as well, unlike for polled sources, where it passes on to
            // the maker.
            if (!target || target->isEmpty()) {
                reportOnce(u"fs.badglob." + automation.id,
                           QStringLiteral("Automation %1 has no valid folder path; skipping its folder watch.")
                               .arg(automation.name));
                continue;
            }
            QString path;
            QString eventSource;
            if (*target == Automation::tossbinTarget) {
                const QString key = u"fs.notossbin." + automation.id;
                // Asked afresh at each `sync`; an unset hook counts as a drop zone that is not
                // ready. Nothing here retries, so arming takes another `sync`.
                const QString dropZone = tossbinFolderPath ? tossbinFolderPath() : QString();
                if (dropZone.isEmpty()) {
                    reportOnce(key,
                               QStringLiteral("Tossbin isn't ready yet; the drop-zone automation %1 will arm once it is.")
                                   .arg(automation.name));
                    continue;
                }
                // Clearing the key lets the line appear again should the drop zone become
                // unavailable later.
                m_reportedIssues.remove(key);
                path = dropZone;
                eventSource = glob ? *glob : folder->canonicalSource(Automation::tossbinTarget.toString(), QString());
            } else {
                path = *target;
                eventSource = folder->canonicalSource(*target, QString());
            }
            const QString missingKey = u"fs.nodir." + path;
            // A folder that has vanished is left out of `wanted`, so a watcher it already had is
            // retired below. A `sync` after its return arms a new one.
            if (QFileInfo(path).isDir()) {
                m_reportedIssues.remove(missingKey);
                wanted.insert(path, eventSource);
            } else {
                reportOnce(missingKey, QStringLiteral("Watched folder %1 doesn't exist; skipping until it appears.").arg(path));
            }
        }
    }

    const EmitEvent events = forwardEvent();
    const OnStatus statuses = forwardStatus();

    // With watchers on A and B and automations wanting B and C, this loop retires A and keeps B,
    // and the next one arms C.
    for (auto entry = m_watchers.begin(); entry != m_watchers.end();) {
        if (wanted.contains(entry->first)) {
            ++entry;
            continue;
        }
        retire(entry->second);
        entry = m_watchers.erase(entry);
    }
    if (m_spool) {
        for (auto want = wanted.constBegin(); want != wanted.constEnd(); ++want) {
            if (m_watchers.find(want.key()) == m_watchers.end())
                armFolder(want.key(), want.value(), events, statuses);
        }
    }
    syncPollers(automations, events, statuses);
}

void AutomationSourceCoordinator::syncPollers(const QList<Automation>& automations, const EmitEvent& forwardEvent,
                                              const OnStatus& forwardStatus)
{
    // Scheme, then target, then event types: two automations on the same repository, one for pull
    // requests and one for issues, merge into one entry holding both types.
    QMap<QString, QMap<QString, QSet<QString>>> wanted;
    for (const Automation& automation : automations) {
        if (!automation.enabled)
            continue;
        const auto descriptor = pollingDescriptors().constFind(automation.trigger.eventType);
        if (descriptor == pollingDescriptors().constEnd())
            continue;
        const auto kind = pollingKinds().constFind(descriptor->scheme);
        if (kind == pollingKinds().constEnd())
            continue;
        const QString key = u"poll.badglob." + descriptor->scheme + automation.id;
        const std::optional<QString> target = descriptor->normalizedTarget(automation.trigger.sourceGlob);
        if (!target) {
            reportOnce(key, QStringLiteral("Automation %1 has no valid %2 source; skipping its %3 watch.")
                                .arg(automation.name, kind->globHint, kind->watchLabel));
            continue;
        }
        m_reportedIssues.remove(key);
        wanted[descriptor->scheme][*target].insert(descriptor->eventType);
    }

    // Taken before anything is stopped, to be compared with the state at the end.
    const QList<MailboxWatch> mailBefore = mailWatches();
    for (auto scheme = m_pollers.begin(); scheme != m_pollers.end(); ++scheme) {
        for (auto live = scheme->begin(); live != scheme->end();) {
            const auto wantedScheme = wanted.constFind(scheme.key());
            // A watcher's event types are fixed when it is built, so a changed set needs a new
            // one: going from pull requests alone to pull requests and issues stops the poller
            // here and starts another below.
            const bool unchanged = wantedScheme != wanted.constEnd() && wantedScheme->contains(live.key())
                && wantedScheme->value(live.key()) == live->eventTypes;
            if (unchanged) {
                ++live;
                continue;
            }
            live->watcher->stop();
            live = scheme->erase(live);
        }
    }

    for (auto scheme = wanted.constBegin(); scheme != wanted.constEnd(); ++scheme) {
        for (auto target = scheme->constBegin(); target != scheme->constEnd(); ++target) {
            // Whatever survived the loop above matches what is wanted exactly, so finding the
            // target is enough.
            if (m_pollers.value(scheme.key()).contains(target.key()))
                continue;
            std::shared_ptr<PollingWatcher> watcher =
                startPoller(scheme.key(), target.key(), target.value(), forwardEvent, forwardStatus);
            // A refused build leaves no entry, so the next `sync` tries it again.
            if (watcher)
                m_pollers[scheme.key()].insert(target.key(), LivePoller{target.value(), std::move(watcher)});
        }
    }
    // Emitted last, so a listener that reads `mailWatches` sees the new set, and only when a
    // mailbox or its sign-in state differs.
    if (mailWatches() != mailBefore)
        Q_EMIT mailWatchesChanged();
}

} // namespace quillmar::runtime

#include "moc_AutomationSources.cpp"
