// The start-up pass over the Workspaces folder: orphaned folders (no session, no tombstone)
// that hold work get their session back, the empty ones are removed, and the folders of
// deleted sessions are tallied for the log.

#include "QuillmarCompanion/Runtime/Sessions/SessionService.h"

#include "QuillmarCompanion/Runtime/Ports/IFleet.h"
#include "QuillmarCompanion/Runtime/Ports/IIdentity.h"
#include "QuillmarCompanion/Runtime/Ports/IStatusLine.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/Support/ContractReaders.h"

#include "QuillmarCore/Sessions/SessionManager.h"
#include "QuillmarCore/Sessions/WorkspaceReclaimer.h"

#include "models/Foundation/Clock.h"
#include "models/Foundation/Error.h"
#include "models/Sessions/WorkspaceFacts.h"

#include <QDir>
#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

#include <algorithm>

namespace quillmar::runtime {

namespace {

// A git work tree anywhere in the folder (links not followed): its commits may exist nowhere else.
bool holdsGitWorkTree(const QString& folder)
{
    // QDirIterator leaves dot names out unless Hidden is set, so without that flag ".git" would
    // never turn up. AllEntries lists files as well as folders: a linked work tree has a ".git"
    // file where a main one has a folder, and either is enough.
    QDirIterator walk(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        walk.next();
        if (walk.fileName() == u".git")
            return true;
    }
    return false;
}

// Work a folder's worker left that exists nowhere else: a git work tree anywhere in it, or in
// its work tree an entry that is neither ".git" nor a folder rebuilt wherever the case lands.
bool holdsWork(const QString& folder)
{
    if (holdsGitWorkTree(folder))
        return true;
    const QDir work(folder + u"/work");
    // A missing "work" folder lists as empty, so it counts as holding nothing. A folder with only
    // rebuildable names gives false, and one more entry such as "notes.txt" makes it true.
    const QStringList entries = work.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    const QStringList& rebuildable = WorkspaceFacts::rebuildableNames();
    return std::any_of(entries.cbegin(), entries.cend(),
                       [&](const QString& entry) { return entry != u".git" && !rebuildable.contains(entry); });
}

} // namespace

// Builds the name and solution for a restored session from the contract file in its inbox. Every
// failure falls back to a default, since a damaged contract must not keep the files from getting a
// session. The two values are read independently: {"definition":{"name":"Ledger"},"solution":"s1"}
// gives "Ledger (recovered)" and "s1", while without the definition it gives "Recovered work" and
// still "s1".
SessionService::RecoveredContract SessionService::recoveredContract(const QString& inboxFolder)
{
    RecoveredContract recovered{.name = QStringLiteral("Recovered work"), .solutionID = std::nullopt};
    const std::optional<QByteArray> bytes = readBoundedFile(inboxFolder, kContractFileName);
    if (!bytes)
        return recovered;
    const QJsonDocument document = QJsonDocument::fromJson(*bytes);
    if (!document.isObject())
        return recovered;
    const QJsonObject contract = document.object();
    // A missing key yields an undefined value and toObject() turns that into an empty object, so a
    // contract without "definition" ends at the isString test below instead of needing its own
    // check.
    const QJsonValue name = contract.value(u"definition").toObject().value(u"name");
    if (name.isString())
        recovered.name = name.toString() + u" (recovered)";
    if (const QJsonValue solution = contract.value(u"solution"); solution.isString())
        recovered.solutionID = solution.toString();
    return recovered;
}

QCoro::Task<void> SessionService::sweepWorkspaces()
{
    // The service can be destroyed while this coroutine is suspended, so `self` is tested after an
    // await before any member is used again. The manager is held by a shared pointer of its own
    // for the same reason.
    const QPointer<SessionService> self(this);
    std::shared_ptr<sessions::SessionManager> manager = m_deps.stores->sessions();
    if (!manager || m_deps.applicationSupport.isEmpty())
        co_return;
    const QString root = m_deps.applicationSupport + u"/Quillmar/Workspaces";
    const QDir folder(root);
    if (!folder.exists())
        co_return;
    // The names are listed before the first await, so a folder made while the sweep is suspended
    // is not looked at. Sessions are looked up later, in a loop that never suspends, so one
    // registered in the meantime still protects its folder.
    const QStringList entries = folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    // Deletions queued by this run are written first: a folder read as an orphan is removed.
    const qsizetype unsaved = co_await manager->flushPending();
    Q_UNUSED(unsaved);
    if (!self)
        co_return;
    const QSet<WorkSessionID> tombstones = co_await manager->tombstonedSessionIDs();
    if (!self)
        co_return;

    // The remover returns nothing on success and the reason as text on failure; one supplied
    // through the dependencies takes the place of the default.
    std::function<std::optional<QString>(const QString&, const QString&)> remove = m_deps.removeWorkspace;
    if (!remove)
        remove = &sessions::WorkspaceReclaimer::removeWorkspace;
    qint64 restored = 0;
    qint64 cleanedUp = 0;
    qint64 tombstoned = 0;
    qint64 holding = 0;
    qint64 deliverables = 0;
    for (const QString& name : entries) {
        // A name that does not parse as a session ID is left untouched, as is the folder of a
        // session the manager still knows.
        const std::optional<WorkSessionID> id = WorkSessionID::fromString(name);
        if (!id || manager->session(*id))
            continue;
        const QString path = root + u'/' + name;
        const QFileInfo entry(path);
        // A link is passed over before anything is counted or removed, because the work behind it
        // would lie outside this folder.
        if (entry.isSymLink() || !entry.isDir())
            continue;
        const int count = sessions::WorkspaceReclaimer::deliverableCount(path);
        // Tombstones are tested before the search for work. In the other order, a deleted session
        // whose folder still holds deliverables would come back.
        if (tombstones.contains(*id)) {
            ++tombstoned;
            if (count > 0) {
                ++holding;
                deliverables += count;
            }
            continue;
        }
        // The cheaper answer comes first: the walk through the whole folder is made only when
        // there are no deliverables.
        if (count > 0 || holdsWork(path)) {
            const RecoveredContract contract = recoveredContract(path + u"/inbox");
            // The session is created under the ID taken from the folder's name, which is what ties
            // it to these files; a new ID would leave the folder an orphan.
            manager->sessionOrCreate(*id, contract.name, m_deps.identity->deviceID(), contract.solutionID, {},
                                     m_deps.basics.clock.now());
            // Nothing runs in a recovered case: it is kept for its files and reads as ended, never
            // as running.
            (void)manager->setSessionStatus(*id, WorkSessionStatus::archived, m_deps.basics.clock.now());
            ++restored;
            qCInfo(lcRuntime).noquote() << u"workspace: adopted orphaned " + id->description()
                                                + u" \u2014 it holds deliverables, so its session was restored rather "
                                                  u"than its files stranded";
            continue;
        }
        // Reached only with no session, no tombstone, no deliverables and no other work found. A
        // failed removal is logged and left out of the clean-up count.
        if (const std::optional<QString> failure = remove(root, name)) {
            qCWarning(lcRuntime).noquote() << u"workspace: could not remove orphan " + id->description() + u": "
                                                   + *failure + u" \u2014 kept";
            continue;
        }
        ++cleanedUp;
        qCInfo(lcRuntime).noquote() << u"workspace: swept orphan " + id->description()
                                            + u" \u2014 no session, no deliverables";
    }

    if (tombstoned > 0)
        qCInfo(lcRuntime).noquote() << tombstoneTally(tombstoned, holding, deliverables);
    // Tombstoned folders alone change nothing here: with three of them and no orphans, the tally
    // is logged but neither the status line nor the registry is touched.
    if (restored == 0 && cleanedUp == 0)
        co_return;
    m_deps.status->setStatusMessage(u"Workspaces: restored " + QString::number(restored) + u", cleaned up "
                                    + QString::number(cleanedUp) + u".");
    try {
        const bool synced = co_await m_deps.fleet->syncRegistry(true);
        Q_UNUSED(synced);
    } catch (...) {
        // The restored sessions and removed folders stand whether or not the registry could be
        // synced, so the failure ends as a log line and does not reach whoever awaits the sweep.
        qCWarning(lcRuntime).noquote() << u"workspace: the registry was not synced after the sweep: "
                                                + describeFailure(std::current_exception());
    }
}

// With 5 tombstoned folders, 2 of them holding 7 deliverables, the line reads "5 tombstoned — 2
// hold 7 deliverables" and ends with "3 awaiting reclamation". The subtraction can't go negative,
// because the sweep raises `holding` only for a folder it has just counted as tombstoned.
QString SessionService::tombstoneTally(qint64 tombstoned, qint64 holding, qint64 deliverables)
{
    return u"workspace: " + QString::number(tombstoned) + u" tombstoned \u2014 " + QString::number(holding)
           + u" hold " + QString::number(deliverables) + u" deliverable" + (deliverables == 1 ? u"" : u"s")
           + u" (kept indefinitely, see Outbox), " + QString::number(tombstoned - holding) + u" awaiting reclamation";
}

} // namespace quillmar::runtime
