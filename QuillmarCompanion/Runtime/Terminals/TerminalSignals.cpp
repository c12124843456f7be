/*
 * Carries what a pane says, through its output or through the local endpoint, to the broadcaster,
 * and prepares the environment that lets a pane reach that endpoint. Output chunks go to a
 * per-pane tap, whose findings return to the main thread as queued tasks; endpoint requests are
 * first matched to a worker. Both routes meet in handleTerminalSignal, which gates a signal,
 * records progress and broadcasts it. Callbacks and queued work hold only a weak pointer to the
 * owner, so they do nothing once it is gone. The install steps write into the Application Support
 * folder, and the environment steps then point panes at the results.
 */
#include "QuillmarCompanion/Runtime/Terminals/TerminalSignals.h"

#include "QuillmarCompanion/Runtime/Ports/IBroadcaster.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Terminals/PrivateInstall.h"

#include "adapters/Terminal/ShellIntegration.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/Logging.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <QProcessEnvironment>

#include <utility>

#include <sys/stat.h>

QUILLMAR_LOGGING_CATEGORY(lcTerminalSignals, QUILLMAR_LOG_COMPANION, "terminal-signal-ingress")

namespace quillmar::runtime {

namespace {

using terminal::ShellIntegration;
using terminal::TerminalSignalIngress;

const QString kNotifyClient = QStringLiteral("quillmar-notify");
const QString kBinFolder = QStringLiteral("Quillmar/bin");
const QString kShellFolder = QStringLiteral("Quillmar/shell-integration");
const QString kPath = QStringLiteral("PATH");
const QString kZdotdir = QStringLiteral("ZDOTDIR");
const QString kFallbackPath = QStringLiteral("/usr/bin:/bin");
// The client needs its execute bits because a pane runs it by name through PATH.
constexpr mode_t kClientMode = 0755;
constexpr mode_t kScriptMode = 0644;

// Entry point for signals from the endpoint. A QCoro task starts running when it is called, so
// handleTerminalSignal gets through its gate and progress steps while the owner is still locked
// here.
QCoro::Task<void> deliverThrough(std::weak_ptr<TerminalSignals> self, TerminalSignal signal)
{
    // Declared outside the block so that the task outlives the strong reference. Waiting on a slow
    // broadcast therefore does not keep the owner alive.
    QCoro::Task<void> handling;
    {
        const std::shared_ptr<TerminalSignals> owner = self.lock();
        if (!owner)
            co_return;
        handling = owner->handleTerminalSignal(std::move(signal));
    }
    co_await std::move(handling);
}

// Answers none when the owner is gone, the same answer as for a worker that can't be resolved.
// Nothing suspends here, so the strong reference lasts for the whole lookup.
QCoro::Task<std::optional<WorkerID>> resolveThrough(std::weak_ptr<TerminalSignals> self, std::optional<WorkerID> worker,
                                                    QString session)
{
    const std::shared_ptr<TerminalSignals> owner = self.lock();
    if (!owner)
        co_return std::nullopt;
    co_return owner->resolveSignalWorker(worker, session);
}

} // namespace

// The object must be held by a shared_ptr before signals or chunks arrive. Without one,
// weak_from_this() gives an empty pointer, and each queued flush, tap finding and endpoint request
// would find no owner.
TerminalSignals::TerminalSignals(Deps deps) : m_deps(std::move(deps)) {}

TerminalSignals::~TerminalSignals() = default;

TerminalSignals::EnvironmentMap TerminalSignals::processEnvironment() const
{
    // A supplied environment replaces the real one completely; the two are not merged.
    if (m_deps.processEnvironment)
        return m_deps.processEnvironment();
    EnvironmentMap map;
    const QProcessEnvironment own = QProcessEnvironment::systemEnvironment();
    for (const QString& name : own.keys())
        map.insert(name, own.value(name));
    return map;
}

// ---------------------------------------------------------------------------------------
// Signals

QCoro::Task<void> TerminalSignals::handleTerminalSignal(TerminalSignal signal)
{
    // The gate is read, decided and stored back with no suspension between, so two signals of
    // one pane never interleave inside it.
    QHash<QString, terminal::TerminalSignalGate>& gates = m_gates[signal.workerID];
    // A pane seen for the first time gets a default gate. This is a copy, so what admit() changes
    // is lost unless it is stored back.
    terminal::TerminalSignalGate gate = gates.value(signal.sessionID);
    // Kept to tell a refusal that raised the drop count from one that did not; only the former is
    // logged below.
    const qint64 droppedBefore = gate.droppedNotifications;
    const bool passed = gate.admit(signal.kind, m_deps.clock);
    // Stored before the result is looked at, because a refusal can change the gate too, such as
    // its drop count.
    gates.insert(signal.sessionID, gate);

    if (!passed) {
        if (std::holds_alternative<TerminalSignal::Notification>(signal.kind) && gate.droppedNotifications > droppedBefore)
            qCInfo(lcTerminalSignals).noquote()
                << QStringLiteral("notification dropped by the 5s limit on %1; %2 dropped so far")
                       .arg(loggable(signal.sessionID))
                       .arg(gate.droppedNotifications);
        co_return;
    }
    // Runs before the broadcast, which moves the signal away. Progress is therefore kept for a
    // later replay even when there is no broadcaster or sending fails.
    if (const auto* progress = std::get_if<TerminalSignal::Progress>(&signal.kind);
        progress && m_deps.lastProgress && m_deps.setLastProgress) {
        // The table is held outside this class, so it is read, changed and handed back whole. With
        // no suspension in between, no other main-thread change can be lost.
        Progress kept = m_deps.lastProgress();
        // A clear removes the entry instead of being stored, so the table holds only panes whose
        // last progress is still showing.
        if (progress->state == TerminalSignal::ProgressState::clear)
            kept[signal.workerID].remove(signal.sessionID);
        else
            kept[signal.workerID].insert(signal.sessionID, signal);
        m_deps.setLastProgress(std::move(kept));
    }
    // The local pointer keeps the broadcaster alive across the wait. After the wait no member is
    // touched, which is what lets callers release the owner before awaiting this task.
    if (const std::shared_ptr<IBroadcaster> broadcaster = m_deps.broadcaster) {
        try {
            co_await broadcaster->broadcastTerminalSignal(std::move(signal));
        } catch (const std::exception& error) {
            // A failed send ends here: it is not retried, and callers awaiting the task see a
            // normal finish.
            qCDebug(lcRuntime).noquote() << u"terminal signals: not sent: " + QString::fromUtf8(error.what());
        }
    }
}

// A named worker is only checked, not replaced by a better match: if it lacks the terminal, the
// answer is none even when another worker has one of that name. With hasTerminal unset, every
// named worker is refused.
std::optional<WorkerID> TerminalSignals::resolveSignalWorker(const std::optional<WorkerID>& workerID,
                                                             const QString& terminal) const
{
    if (workerID) {
        if (m_deps.hasTerminal && m_deps.hasTerminal(*workerID, terminal))
            return workerID;
        return std::nullopt;
    }
    // "main" is no extra terminal, so a request for it needs the worker id.
    const QList<WorkerID> owners = m_deps.extraTerminalOwners ? m_deps.extraTerminalOwners(terminal) : QList<WorkerID>{};
    // The name alone must point to exactly one worker. If two workers each have a terminal
    // "build", the request stays unresolved rather than going to either.
    if (owners.size() == 1)
        return owners.first();
    return std::nullopt;
}

void TerminalSignals::feedSignalTap(const TerminalChunk& chunk)
{
    // Creates the worker's and the pane's entries when missing, so a pane is known from its first
    // chunk on.
    PaneTap& pane = m_taps[chunk.workerID][chunk.sessionID];
    if (!pane.tap) {
        // Called on the tap's thread: it only queues a task on the main thread, which finds
        // this owner again or nothing.
        pane.tap = std::make_shared<terminal::TerminalSignalTap>(
            [self = weak_from_this(), workerID = chunk.workerID, terminal = chunk.sessionID](TerminalSignal::Kind kind) {
                // The application object is the target because this runs on the tap's thread, and
                // a queued call to it runs on the main thread. The owner is locked only there, so
                // it is not used from the tap's thread.
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [self, workerID, terminal, kind = std::move(kind)] {
                        if (const std::shared_ptr<TerminalSignals> owner = self.lock())
                            owner->m_tasks.launch(QStringLiteral("terminal signal"),
                                                  emitSignal(self, workerID, terminal, kind));
                    },
                    Qt::QueuedConnection);
            });
    }
    // Each hand-over wakes the taps' thread: while one is queued, later chunks wait for it.
    if (!m_flushQueued) {
        // Feeding directly can't overtake older bytes: the flag is cleared only in flushTaps,
        // which empties every pane's pending bytes in the same call. For chunks A, B and C
        // arriving in one turn of the event loop, A goes now, and B and C go later as one piece.
        pane.tap->feed(chunk.data);
        m_flushQueued = true;
        // With m_tasks as the target, Qt discards the queued call if that member is destroyed
        // first.
        QMetaObject::invokeMethod(
            &m_tasks,
            [self = weak_from_this()] {
                if (const std::shared_ptr<TerminalSignals> owner = self.lock())
                    owner->flushTaps();
            },
            Qt::QueuedConnection);
        return;
    }
    // The flag is shared by all panes, so a pane's very first chunk may wait here because of
    // another pane's output. The flush already queued covers it.
    pane.pending += chunk.data;
}

void TerminalSignals::flushTaps()
{
    // Cleared so that the next chunk, of any pane, is fed directly and queues a new flush. Left
    // set, later output would pile up in pending for good.
    m_flushQueued = false;
    for (QHash<QString, PaneTap>& panes : m_taps) {
        for (PaneTap& pane : panes) {
            // Bytes become pending only after feedSignalTap has made the pane's tap, so the tap is
            // set here. The exchange leaves an empty buffer, so no byte is fed twice.
            if (!pane.pending.isEmpty())
                pane.tap->feed(std::exchange(pane.pending, QByteArray()));
        }
    }
}

// Entry point for signals found by a tap. It builds the full signal from the tap's bare kind, then
// follows the same lock, release and await order as deliverThrough.
QCoro::Task<void> TerminalSignals::emitSignal(std::weak_ptr<TerminalSignals> self, WorkerID workerID, QString terminal,
                                              TerminalSignal::Kind kind)
{
    QCoro::Task<void> handling;
    {
        const std::shared_ptr<TerminalSignals> owner = self.lock();
        if (!owner)
            co_return;
        TerminalSignal signal;
        signal.workerID = workerID;
        signal.sessionID = std::move(terminal);
        signal.kind = std::move(kind);
        // The time is taken on the main thread, so it says when the signal was picked up, not when
        // its bytes arrived. It is 0 when the clock's time has no millisecond value.
        signal.at = owner->m_deps.clock.now().unixMilliseconds().value_or(0);
        handling = owner->handleTerminalSignal(std::move(signal));
    }
    co_await std::move(handling);
}

void TerminalSignals::forgetTerminalSignalState(const WorkerID& workerID, const std::optional<QString>& terminal)
{
    Progress kept = m_deps.lastProgress ? m_deps.lastProgress() : Progress{};
    if (!terminal) {
        // Removing the entries also discards bytes still pending for them; a flush already queued
        // simply no longer finds those panes.
        m_taps.remove(workerID);
        m_gates.remove(workerID);
        kept.remove(workerID);
    } else {
        // Looked up with find because operator[] would add an empty entry for a worker that was
        // not known.
        if (auto taps = m_taps.find(workerID); taps != m_taps.end())
            taps->remove(*terminal);
        if (auto gates = m_gates.find(workerID); gates != m_gates.end())
            gates->remove(*terminal);
        if (auto progress = kept.find(workerID); progress != kept.end())
            progress->remove(*terminal);
    }
    if (m_deps.setLastProgress)
        m_deps.setLastProgress(std::move(kept));
}

bool TerminalSignals::hasTap(const WorkerID& workerID, const QString& terminal) const
{
    // Reads through value(), which adds no entry for an unknown worker or pane.
    return m_taps.value(workerID).contains(terminal);
}

// Returns a copy, so changing it does not affect the pane. None means no signal of that pane has
// reached a gate, which a default gate could not express.
std::optional<terminal::TerminalSignalGate> TerminalSignals::gate(const WorkerID& workerID, const QString& terminal) const
{
    const auto worker = m_gates.constFind(workerID);
    if (worker == m_gates.cend() || !worker->contains(terminal))
        return std::nullopt;
    return worker->value(terminal);
}

// ---------------------------------------------------------------------------------------
// The endpoint and the notify client

QCoro::Task<std::optional<quint16>> TerminalSignals::startSignalIngress()
{
    // The server is made once; a later call reuses it with its first options and only calls
    // start() again.
    if (!m_ingress) {
        terminal::TerminalSignalIngressServer::Options options =
            m_deps.ingressOptions.value_or(terminal::TerminalSignalIngressServer::Options{});
        // A budget given in the options wins over the shared one.
        if (!options.budget)
            options.budget = m_deps.budget;
        // This object owns the server, so a strong pointer in the server's callbacks would be a
        // cycle that keeps both alive.
        const std::weak_ptr<TerminalSignals> self = weak_from_this();
        m_ingress = std::make_unique<terminal::TerminalSignalIngressServer>(
            [self](TerminalSignal signal) { return deliverThrough(self, std::move(signal)); },
            [self](std::optional<WorkerID> worker, QString session) {
                return resolveThrough(self, worker, std::move(session));
            },
            m_deps.defaults, m_deps.clock, std::move(options));
    }
    co_return co_await m_ingress->start();
}

QCoro::Task<std::optional<QString>> TerminalSignals::signalIngressToken()
{
    // There is no token to read until startSignalIngress has made the server.
    if (!m_ingress)
        co_return std::nullopt;
    co_return co_await m_ingress->storedToken();
}

std::optional<QString> TerminalSignals::installNotifyClient()
{
    const QString programs = m_deps.programFolder ? m_deps.programFolder() : QString();
    // An empty program folder must not reach QDir, which would take it as the current directory.
    const QString source = programs.isEmpty() ? QString() : QDir(programs).filePath(kNotifyClient);
    QFile client(source);
    if (source.isEmpty() || !client.exists()) {
        qCCritical(lcTerminalSignals).noquote() << QStringLiteral("quillmar-notify is not in the bundle; panes get no client");
        return std::nullopt;
    }
    // Logs the reason and yields the empty result, so each failing step can report and leave in
    // one statement.
    const auto refused = [](const QString& why) {
        qCCritical(lcTerminalSignals).noquote() << QStringLiteral("could not install quillmar-notify: %1").arg(why);
        return std::nullopt;
    };
    if (m_deps.applicationSupport.isEmpty())
        return refused(QStringLiteral("there is no Application Support folder"));
    const QString folder = QDir(m_deps.applicationSupport).filePath(kBinFolder);
    // The folder has to be in place before the client is written into it.
    if (const std::optional<install::Failure> failure = install::privateFolder(folder))
        return refused(failure->description);
    if (!client.open(QIODevice::ReadOnly))
        return refused(source + u": " + client.errorString());
    const QByteArray bytes = client.readAll();
    if (const std::optional<install::Failure> failure = install::replaceFile(folder, kNotifyClient, bytes, kClientMode))
        return refused(failure->description);
    // The folder, not the file, is returned, since this is what goes on a pane's search path.
    return folder;
}

void TerminalSignals::addTerminalSignalEnvironment(EnvironmentMap& environment, const WorkerID& workerID,
                                                   const QString& terminal) const
{
    const std::optional<Endpoint> endpoint = m_deps.endpoint ? m_deps.endpoint() : std::nullopt;
    // Without an endpoint nothing is added, not even the client's folder, as the client would have
    // nowhere to report.
    if (!endpoint)
        return;
    using Key = TerminalSignalIngress::EnvironmentKey;
    // These four inserts replace values already in the map, so a pane started from inside another
    // pane gets its own identity.
    environment.insert(Key::notifyURL.toString(),
                       u"http://127.0.0.1:" + QString::number(endpoint->port) + TerminalSignalIngress::path);
    environment.insert(Key::notifyToken.toString(), endpoint->token);
    environment.insert(Key::workerID.toString(), workerID.description());
    environment.insert(Key::sessionID.toString(), terminal);

    const std::optional<QString> folder = m_deps.notifyFolder ? m_deps.notifyFolder() : std::nullopt;
    if (!folder)
        return;
    // A PATH in the pane's own environment is taken as it is, even when empty. Only a missing one
    // is filled in, from this process's PATH or, when that is missing or empty, from the fallback.
    QString base = environment.value(kPath);
    if (!environment.contains(kPath))
        base = processEnvironment().value(kPath, kFallbackPath);
    if (base.isEmpty() && !environment.contains(kPath))
        base = kFallbackPath;
    // Compares whole entries, so a longer name doesn't count as a match: for folder /a/bin,
    // "/a/bin:/usr/bin" stays as it is, while "/a/bin2:/usr/bin" becomes
    // "/a/bin:/a/bin2:/usr/bin".
    if (base.split(u':', Qt::SkipEmptyParts).contains(*folder))
        return;
    environment.insert(kPath, *folder + u':' + base);
}

void TerminalSignals::applyNotifyEnvironment(std::optional<QStringList>& environment, const WorkerID& workerID,
                                             const QString& terminal) const
{
    // Checked here as well as in the call below, so that without an endpoint an unset environment
    // stays unset instead of turning into a full list.
    if (!m_deps.endpoint || !m_deps.endpoint())
        return;
    // An unset list starts from this process's whole environment. Starting from an empty map would
    // leave the pane with only the added variables.
    EnvironmentMap map = environment ? environmentMap(*environment) : processEnvironment();
    addTerminalSignalEnvironment(map, workerID, terminal);
    environment = environmentList(map);
}

// ---------------------------------------------------------------------------------------
// Shell integration

std::optional<QString> TerminalSignals::installShellIntegration()
{
    // Having no script folder is an accepted case and is not logged. The empty check comes first
    // because QDir takes an empty path as the current directory, which exists.
    if (m_deps.scriptFolder.isEmpty() || !QDir(m_deps.scriptFolder).exists())
        return std::nullopt;
    const auto refused = [](const QString& why) {
        qCCritical(lcTerminalSignals).noquote() << QStringLiteral("could not install shell integration: %1").arg(why);
        return std::nullopt;
    };
    if (m_deps.applicationSupport.isEmpty())
        return refused(QStringLiteral("there is no Application Support folder"));
    const QString folder = QDir(m_deps.applicationSupport).filePath(kShellFolder);
    const QString stubs = folder + u'/' + ShellIntegration::zdotdirName;
    // The order matters: the stubs' folder lies inside the first one.
    for (const QString& made : {folder, stubs}) {
        if (const std::optional<install::Failure> failure = install::privateFolder(made))
            return refused(failure->description);
    }
    for (const QString& name : {QStringLiteral("quillmar.zsh"), QStringLiteral("quillmar.bash")}) {
        QFile script(QDir(m_deps.scriptFolder).filePath(name));
        // A missing script is skipped, and the other script and the stubs are still installed. A
        // script that exists but can't be read or written ends the whole installation.
        if (!script.exists()) {
            qCCritical(lcTerminalSignals).noquote() << QStringLiteral("%1 is not in the bundle").arg(name);
            continue;
        }
        if (!script.open(QIODevice::ReadOnly))
            return refused(script.fileName() + u": " + script.errorString());
        if (const std::optional<install::Failure> failure = install::replaceFile(folder, name, script.readAll(), kScriptMode))
            return refused(failure->description);
    }
    const QMap<QString, QString>& texts = ShellIntegration::stubFiles();
    for (auto stub = texts.cbegin(); stub != texts.cend(); ++stub) {
        if (const std::optional<install::Failure> failure =
                install::replaceFile(stubs, stub.key(), (stub.value() + u'\n').toUtf8(), kScriptMode))
            return refused(failure->description);
    }
    return folder;
}

void TerminalSignals::applyShellIntegration(std::optional<QStringList>& environment, const QString& shellPath)
{
    if (!ShellIntegration::appliesToShell(shellPath))
        return;
    // Installed when the first matching shell needs it, then remembered. A failure leaves the
    // member unset, so the next such pane tries again.
    if (!m_shellIntegrationDir)
        m_shellIntegrationDir = installShellIntegration();
    if (!m_shellIntegrationDir)
        return;
    EnvironmentMap map = environment ? environmentMap(*environment) : processEnvironment();
    // Read before the added variables go in, so this is the value the pane would have had. Unset
    // and set-but-empty are passed on as different cases.
    const std::optional<QString> userZdotdir = map.contains(kZdotdir) ? std::optional(map.value(kZdotdir)) : std::nullopt;
    const QMap<QString, QString> added = ShellIntegration::environment(*m_shellIntegrationDir, userZdotdir);
    for (auto entry = added.cbegin(); entry != added.cend(); ++entry)
        map.insert(entry.key(), entry.value());
    environment = environmentList(map);
}

TerminalSignals::EnvironmentMap TerminalSignals::environmentMap(const QStringList& list)
{
    EnvironmentMap map;
    for (const QString& text : list) {
        // Only the first "=" separates, so "OPTS=a=b" gives the name OPTS and the value "a=b".
        const qsizetype equals = text.indexOf(u'=');
        if (equals < 0)
            continue;
        map.insert(text.left(equals), text.mid(equals + 1));
    }
    return map;
}

// The list comes out sorted by name, because QMap iterates in key order. A list that went through
// environmentMap therefore loses its original order and its repeated names.
QStringList TerminalSignals::environmentList(const EnvironmentMap& map)
{
    QStringList list;
    list.reserve(map.size());
    for (auto entry = map.cbegin(); entry != map.cend(); ++entry)
        list.append(entry.key() + u'=' + entry.value());
    return list;
}

} // namespace quillmar::runtime
