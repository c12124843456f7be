/*
 * Prepares what a sandboxed worker works with: a session, a lease on that session's workspace,
 * copies of knowledge, the memory text and the workflow file. bindSpawnSession finds or makes the
 * case and leaves a hint under the worker's normalized name; stageWorkflow reads that hint to
 * learn the session, so the binding has to come first. m_spawnMadeSessions holds the case bound
 * for a box name and m_spawnNewSessions the cases that such a start created, and when a box never
 * runs the two decide whether its case is deleted or marked failed. Knowledge and workflow files
 * are written through opened BoxFolder handles, not through plain paths.
 */
#include "QuillmarCompanion/Runtime/Sandbox/SpawnStaging.h"

#include "QuillmarCompanion/Runtime/Support/ContractReaders.h"
#include "QuillmarCompanion/Runtime/Ports/ILaunchNotes.h"
#include "QuillmarCompanion/Runtime/Ports/ISolutionNames.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Support/BoxFolder.h"
#include "QuillmarCompanion/Runtime/Sandbox/SandboxService.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/Ports/IBoxSupervision.h"
#include "QuillmarCompanion/Runtime/Support/SandboxPaths.h"

#include "QuillmarCore/Knowledge/QKFFormat.h"
#include "QuillmarCore/Sessions/SessionManager.h"
#include "QuillmarCore/Sessions/WorkspaceLiveness.h"

#include "models/Coding/Text.h"
#include "models/Knowledge/MemoryScope.h"
#include "models/Sessions/Commands/MemoryPreference.h"
#include "models/Sessions/SharedContext.h"
#include "models/Workers/Worker.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSet>

namespace quillmar::runtime {

namespace SpawnStaging {

// The base is joined as it is and should carry no trailing slash: "/data" gives
// "/data/Quillmar/Cache".
QString workerCacheRoot(const QString& base)
{
    return base + QStringLiteral("/Quillmar/Cache");
}

// The id is put in upper case here but in lower case in workflowID. Whoever writes the workflow
// file must use this same name, because stageWorkflow looks for exactly this folder and a file
// system may tell the cases apart.
QString workflowFolderName(const WorkSessionID& sessionID)
{
    return u"workflow-" + sessionID.description().toUpper();
}

// Built from the workflow folder's name plus a suffix, so the brief lies beside the workflow
// folder and not inside it.
QString workflowBriefFolderName(const WorkSessionID& sessionID)
{
    return workflowFolderName(sessionID) + u"__brief";
}

// Joins the solutions named at the spawn with those of the session, the spawn's first. The
// solution's own id is passed only to the final normalize, which sees both lists as one; a missing
// list on either side leaves the other in force.
QStringList sharedSolutions(const std::optional<StringMap>& spawnMetadata,
                            const std::optional<StringMap>& sessionMetadata, const std::optional<QString>& own)
{
    const QStringList joined =
        SharedContext::alsoKnows(spawnMetadata, std::nullopt) + SharedContext::alsoKnows(sessionMetadata, std::nullopt);
    return SharedContext::normalize(joined, own);
}

QString workflowID(const WorkSessionID& sessionID)
{
    // The hyphens go first so that the twelve characters are all taken from the digits:
    // "0A1B2C3D-4E5F-6789-ABCD-EF0123456789" becomes "wf-0a1b2c3d4e5f". The same session gives the
    // same id each time, so staging a file again does not change it.
    return u"wf-" + sessionID.description().remove(u'-').left(12).toLower();
}

// Puts the session's workflow id into the file, replacing an id that is already there. Bytes that
// are no JSON, or whose root is an array, give none, and stageWorkflow then copies them unchanged.
// The text is written anew, so its layout and key order may differ from the source.
std::optional<QByteArray> stampWorkflowID(const QByteArray& bytes, const WorkSessionID& sessionID)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    QJsonObject object = document.object();
    object.insert(QStringLiteral("id"), workflowID(sessionID));
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

} // namespace SpawnStaging

namespace {

// A solution id as a folder name below "knowledge/shared".
QString sharedFolderName(const QString& solutionID)
{
    return knowledge::QKFFormat::slug(solutionID);
}

} // namespace

QString SandboxService::stagingBase() const
{
    // Without an application support folder, staging and caches go to the temporary folder, since
    // they can be made again. Workspaces do not use this fallback; leaseForHolder tests the folder
    // itself.
    return m_deps.applicationSupport.isEmpty() ? QDir::tempPath() : m_deps.applicationSupport;
}

QString SandboxService::workerCacheRoot() const
{
    return SpawnStaging::workerCacheRoot(stagingBase());
}

QString SandboxService::stagingRoot() const
{
    return SandboxPaths::stagingRoot(stagingBase());
}

QString SandboxService::workflowBriefFolder(const WorkSessionID& sessionID) const
{
    return stagingRoot() + u'/' + SpawnStaging::workflowBriefFolderName(sessionID);
}

std::optional<QString> SandboxService::solutionProjectFolder(const QString& solutionID)
{
    // An empty id ends here, before the stores are asked, so callers may pass on an id they have
    // not checked.
    if (solutionID.isEmpty())
        return std::nullopt;
    return m_deps.knowledgeStores->solutionProjectFolder(solutionID);
}

void SandboxService::setStagingStatus(const QString& line)
{
    // Expects the status line to be bound, unlike the refusal paths, which test for it first.
    m_deps.status->setStatusMessage(line);
}

// --- Session binding and the workspace lease

QCoro::Task<std::optional<WorkSessionID>> SandboxService::bindSpawnSession(QString name,
                                                                          std::optional<QString> solutionID,
                                                                          std::optional<QString> displayName)
{
    // Hints are kept under the normalized name, while m_spawnMadeSessions uses the name as it was
    // given. The two must not be mixed, or a later lookup misses its entry.
    const QString key = Worker::normalizedName(name);
    const std::shared_ptr<sessions::SessionManager> manager = m_deps.stores->sessions();
    if (!manager)
        co_return std::nullopt;
    ILaunchNotes& launch = *m_deps.launch;
    // The hint is copied out because the map is edited further down, which would leave an iterator
    // into it invalid.
    std::optional<PendingSessionHint> hint;
    if (const auto found = launch.pendingSessionHintByName().constFind(key);
        found != launch.pendingSessionHintByName().cend())
        hint = *found;

    // A session left for this name by a launcher goes before the one in the hint.
    std::optional<WorkSessionID> pending = m_deps.pendingSession(name);
    if (!pending && hint)
        pending = hint->sessionID;
    // An id whose session is gone is dropped, and a case is found or made below instead. A session
    // taken here is not entered in m_spawnMadeSessions, so a refused start neither fails nor
    // deletes a case it merely joined.
    if (pending && manager->session(*pending))
        co_return pending;

    // The title is the first of three that is not blank: the hint's name, the display name, the
    // worker's name. A hint of two spaces with the display name "Build box" gives "Build box".
    QString title = hint && hint->name ? text::trimmed(*hint->name) : QString();
    if (title.isEmpty() && displayName)
        title = text::trimmed(*displayName);
    if (title.isEmpty())
        title = name;
    // An empty solution id counts as none, so it takes the ad hoc path below and not the one for a
    // solution.
    const std::optional<QString> solution =
        solutionID && !solutionID->isEmpty() ? solutionID : std::optional<QString>();
    // Whether this start makes the case or takes one that was there: a case it made goes again
    // when the box is refused before it runs.
    QSet<WorkSessionID> known;
    // This has to be gathered before adHocSession runs, since afterwards a new case looks like an
    // old one. With a solution, the case returned may be one of many, so all ids are noted;
    // without one, the id follows from the name and a single lookup is enough.
    if (solution) {
        for (const WorkSession& listed : manager->allSessions())
            known.insert(listed.id);
    } else if (manager->session(sessions::SessionManager::adHocSessionID(name))) {
        known.insert(sessions::SessionManager::adHocSessionID(name));
    }
    std::optional<WorkSession> session =
        manager->adHocSession(solution, m_deps.identity->deviceID(), title, name, now());
    if (!session)
        co_return std::nullopt;
    // A case that an earlier start created is already known at the next one. Its mark is then
    // withdrawn, so a refusal of this start marks it failed and does not delete it.
    if (known.contains(session->id))
        m_spawnNewSessions.remove(session->id);
    else
        m_spawnNewSessions.insert(session->id);
    // The name's case of a box that never started: this start is its new try.
    if (session->status == WorkSessionStatus::failed)
        session = manager->setSessionStatus(session->id, WorkSessionStatus::active, now()).value_or(*session);
    // Tells the refusal methods which case belongs to this box name; a newer binding of the name
    // replaces the older one.
    m_spawnMadeSessions.insert(name, session->id);
    // The hint now carries the bound session and keeps the name it had, so stageWorkflow and the
    // next start of this name find the same case.
    launch.editPendingSessionHintByName([&](ILaunchNotes::SessionHintsByName& byName) {
        byName.insert(key, PendingSessionHint{.sessionID = session->id,
                                              .name = hint ? hint->name : std::nullopt});
    });
    qCInfo(lcRuntime).noquote() << u"session " + session->id.description() + u" bound at spawn for "
                                       + loggable(name);
    co_return session->id;
}

// Marks the bound case and its open tasks as failed after its box did not run. It returns false
// and changes no case when nothing was bound for the name, the session is gone or no longer
// active, or a worker has joined it.
bool SandboxService::failUnstartedCase(const QString& name, const QString& reason)
{
    const auto made = m_spawnMadeSessions.constFind(name);
    if (made == m_spawnMadeSessions.cend())
        return false;
    const WorkSessionID id = *made;
    // Erased before the checks, so the binding is used up even if the case is then left alone. A
    // second call for the same name finds nothing and returns false. The id was copied above
    // because erasing ends the iterator.
    m_spawnMadeSessions.erase(made);
    const std::shared_ptr<sessions::SessionManager> manager =
        m_deps.stores.isBound() ? m_deps.stores->sessions() : nullptr;
    const std::optional<WorkSession> session = manager ? manager->session(id) : std::nullopt;
    if (!session || session->status != WorkSessionStatus::active || !session->workerIDs.isEmpty())
        return false;
    const Date at = now();
    // Tasks that have already ended keep their status; the others take the reason with them. They
    // are closed before the session so that it does not end with open tasks.
    for (const WorkTask& task : manager->sessionTasks(id)) {
        if (!isTerminal(task.status))
            manager->setTaskStatus(task.id, WorkTaskStatus::failed, reason, at);
    }
    manager->setSessionStatus(id, WorkSessionStatus::failed, at);
    // The name's next start binds its case anew, and so makes it active again.
    forgetSessionHint(name, id);
    qCInfo(lcRuntime).noquote() << u"session " + id.description() + u" of " + loggable(name)
            + u" failed: its box never started";
    return true;
}

// The hint goes only while it still points to this session. If the name has been bound to another
// one since, that newer hint stays.
void SandboxService::forgetSessionHint(const QString& name, const WorkSessionID& id)
{
    if (!m_deps.launch.isBound())
        return;
    const QString key = Worker::normalizedName(name);
    const auto hint = m_deps.launch->pendingSessionHintByName().constFind(key);
    if (hint != m_deps.launch->pendingSessionHintByName().cend() && hint->sessionID == id)
        m_deps.launch->editPendingSessionHintByName([&](ILaunchNotes::SessionHintsByName& byName) { byName.remove(key); });
}

// Deletes the case if this start created it and nothing has been added to it, and otherwise leaves
// the decision to failUnstartedCase. An older case is therefore kept and marked failed, where a
// fresh empty one disappears. True means that one of the two happened.
bool SandboxService::dropUnstartedCase(const QString& name, const QString& reason)
{
    const auto made = m_spawnMadeSessions.constFind(name);
    const std::shared_ptr<sessions::SessionManager> manager =
        m_deps.stores.isBound() ? m_deps.stores->sessions() : nullptr;
    if (made == m_spawnMadeSessions.cend() || !manager || !m_spawnNewSessions.contains(*made))
        return failUnstartedCase(name, reason);
    const WorkSessionID id = *made;
    const std::optional<WorkSession> session = manager->session(id);
    // Something joined it meanwhile: it is no longer only this start's.
    if (!session || !session->workerIDs.isEmpty() || !manager->sessionTasks(id).isEmpty())
        return failUnstartedCase(name, reason);
    // Both records go together with the session; a leftover entry would point a later refusal at a
    // case that no longer exists.
    m_spawnMadeSessions.erase(made);
    m_spawnNewSessions.remove(id);
    manager->deleteSession(id);
    forgetSessionHint(name, id);
    qCInfo(lcRuntime).noquote() << u"session " + id.description() + u" of " + loggable(name)
            + u" went: its box was refused before it ran";
    return true;
}

// Gives up on a box that was started but did not report. Taking the name out of the pending ones
// is also the test: a box that is no longer pending, or a second call, returns false and changes
// nothing. The result otherwise tells whether its case was deleted or failed.
bool SandboxService::abandonPendingBox(const QString& name)
{
    if (!m_pendingSandboxNames.remove(name))
        return false;
    if (m_deps.status.isBound())
        m_deps.status->setStatusMessage(u"The box " + name
                                        + u" never reported back to the companion, so its start was given up.");
    return dropUnstartedCase(name, QStringLiteral("The box never reported back to the companion."));
}

// Asks for the lease at most twice: first without a view of the boxes, and only if that is
// refused, again with the names of the holders that still count. No workspace means that the
// session is unknown, the application support folder is missing, or another holder keeps it.
QCoro::Task<std::optional<workspaces::SessionWorkspace>> SandboxService::leaseForHolder(WorkSessionID sessionID,
                                                                                        QString holder)
{
    const QPointer<SandboxService> self(this);
    // No temporary-folder fallback here: a workspace there would not outlive the next restart.
    if (m_deps.applicationSupport.isEmpty())
        co_return std::nullopt;
    const std::shared_ptr<sessions::SessionManager> manager = m_deps.stores->sessions();
    if (!manager || !manager->session(sessionID))
        co_return std::nullopt;
    // Taken once, so both attempts use the same moment even though the census between them may
    // take a while.
    const Date at = now();
    // The census only tells a standing holder whose box is gone from one that still works: a
    // session no other writer holds is granted without asking the engines.
    std::optional<workspaces::SessionWorkspace> granted =
        co_await manager->leaseWorkspace(sessionID, m_deps.applicationSupport, holder, at, std::nullopt,
                                         kWorkspaceLeaseTTL);
    if (!self || granted)
        co_return granted;
    const ContainerCensus census = co_await containerCensus();
    if (!self)
        co_return std::nullopt;
    // Workers whose engine answered count while their container runs, is parked or is being
    // made; the others, and boxes still being made before their worker exists, always count.
    const QSet<QString> live = sessions::WorkspaceLiveness::liveNames(
        census.checkedNames, QSet<QString>(census.uncheckedNames).unite(census.protectedNames), census.runningNames,
        census.protectedNames);
    // A standing holder whose name is absent from the live ones can now give way, while one that
    // is listed keeps its lease. This second answer is final.
    co_return co_await manager->leaseWorkspace(sessionID, m_deps.applicationSupport, holder, at, live,
                                               kWorkspaceLeaseTTL);
}

QCoro::Task<std::optional<workspaces::SessionWorkspace>> SandboxService::leaseSandboxWorkspace(
    std::optional<workspaces::MemberWorkspace::Realization> member, std::optional<WorkSessionID> sessionID,
    QString name)
{
    // A crew member works in its own tree, not in the session's.
    if (member || !sessionID)
        co_return std::nullopt;
    // No worker id is passed at the spawn, so the lease is noted under the box's name only.
    co_return co_await leaseWorkspace(*sessionID, std::move(name), std::nullopt);
}

// Gets the lease and notes who holds it. The notes are written only after a lease was granted, so
// a refused attempt leaves no trace of a holder.
QCoro::Task<std::optional<workspaces::SessionWorkspace>> SandboxService::leaseWorkspace(WorkSessionID sessionID,
                                                                                        QString holder,
                                                                                        std::optional<WorkerID> worker)
{
    const QPointer<SandboxService> self(this);
    std::optional<workspaces::SessionWorkspace> workspace = co_await leaseForHolder(sessionID, holder);
    if (!self || !workspace)
        co_return workspace;
    // refuseBeforeStart compares this note with its run's session before it clears it.
    m_deps.launch->editHeldWorkspaceByName(
        [&](ILaunchNotes::HeldWorkspacesByName& byName) { byName.insert(holder, sessionID); });
    if (worker)
        m_deps.supervision->leaseHolderByWorker().insert(*worker, holder);
    co_return workspace;
}

// --- Knowledge

QCoro::Task<QStringList> SandboxService::sharedKnowledgeSolutions(std::optional<StringMap> spawnMetadata,
                                                                  std::optional<WorkSessionID> sessionID,
                                                                  std::optional<QString> solutionID)
{
    // An unknown session, or none, leaves this empty, and the solutions named at the spawn still
    // count.
    std::optional<StringMap> sessionMetadata;
    if (sessionID) {
        if (const std::shared_ptr<sessions::SessionManager> manager = m_deps.stores->sessions()) {
            if (const std::optional<WorkSession> session = manager->session(*sessionID))
                sessionMetadata = session->metadata;
        }
    }
    co_return SpawnStaging::sharedSolutions(spawnMetadata, sessionMetadata, solutionID);
}

// Asks for the names one after another, so the result keeps the order of the ids. If the service
// goes during a wait, the names gathered so far come back, and the caller has to check for itself
// whether it may go on, as workerMemoryContext does.
QCoro::Task<QList<QPair<QString, QString>>> SandboxService::solutionDisplayNames(QStringList ids)
{
    const QPointer<SandboxService> self(this);
    QList<QPair<QString, QString>> named;
    named.reserve(ids.size());
    for (const QString& id : std::as_const(ids)) {
        QString name = co_await m_deps.knowledge->solutionDisplayName(id);
        if (!self)
            co_return named;
        named.append({id, std::move(name)});
    }
    co_return named;
}

void SandboxService::stageSolutionKnowledge(const BoxFolder& staging, const std::optional<QString>& solutionID,
                                            const std::optional<QString>& knowledgeBaseID)
{
    // An attached knowledge base takes the place of the solution's own. With solution "a" and base
    // "b" only "b" is staged; an empty base id counts as none and leaves "a".
    const bool attached = knowledgeBaseID && !knowledgeBaseID->isEmpty();
    const std::optional<QString> sourceID = attached ? knowledgeBaseID : solutionID;
    if (!sourceID || sourceID->isEmpty())
        return;
    const std::optional<QString> source = solutionProjectFolder(*sourceID);
    if (!source)
        return;
    // Read through the opened folder, so a link swapped in for it cannot redirect the read.
    const QStringList kinds = contractInputKinds(staging.descriptorPath());
    const bool exists = QFileInfo(*source).isDir();
    IKnowledgeStaging& copies = *m_deps.knowledgeStaging;
    // Asked before the destination is made, so a box whose contract needs no knowledge gets no
    // empty folder. The attached flag goes along because a base chosen for this box can be judged
    // differently from its own solution.
    if (!copies.shouldStage(kinds, exists, attached))
        return;
    const std::optional<BoxFolder> destination =
        staging.folder(SpawnStaging::kKnowledgeFolder.toString(), BoxFolder::Create::yes);
    if (!destination)
        return;
    const KnowledgeStageResult staged = copies.stage(*source, *destination);
    // Nothing copied means nothing is announced, although the destination folder has been made by
    // then.
    if (staged.filesStaged == 0)
        return;
    // The suffix appears only when the pages come from somewhere other than the solution itself:
    // base "a" for solution "a" is shown without it, base "b" with it.
    const bool another = attached && (!solutionID || *solutionID != *knowledgeBaseID);
    setStagingStatus(u"Staged " + QString::number(staged.pagesStaged) + u" knowledge page(s) from " + *sourceID
                     + (another ? QStringLiteral(" (attached)") : QString()));
    if (staged.stale)
        qCInfo(lcRuntime).noquote() << u"staged knowledge for " + loggable(*sourceID)
                                           + u" is stale (index missing/behind sources) \u2014 STALE.md written";
}

void SandboxService::stageSharedKnowledge(const BoxFolder& staging, const QList<QPair<QString, QString>>& named)
{
    if (named.isEmpty())
        return;
    const QString sharedRelative = SpawnStaging::kKnowledgeFolder + u'/' + SpawnStaging::kSharedFolder;
    IKnowledgeStaging& copies = *m_deps.knowledgeStaging;
    QList<SpawnStaging::SharedBase> bases;
    // Each solution is handled by itself: one without an id, a folder, a usable slug or any files
    // is skipped, and the rest are still staged.
    for (const auto& [id, displayName] : named) {
        if (id.isEmpty())
            continue;
        const std::optional<QString> source = solutionProjectFolder(id);
        if (!source || !QFileInfo(*source).isDir())
            continue;
        // The slug keeps letters and digits only, so "/" and ".." cannot climb out of "shared".
        const QString slug = sharedFolderName(id);
        if (!BoxFolder::isChildName(slug))
            continue;
        const std::optional<BoxFolder> destination =
            staging.folderAt(sharedRelative + u'/' + slug, BoxFolder::Create::yes);
        if (!destination)
            continue;
        const KnowledgeStageResult staged = copies.stage(*source, *destination);
        // Left out of the list as well, so the readme does not send the worker to an empty folder.
        if (staged.filesStaged == 0)
            continue;
        bases.append({displayName, slug, staged.pagesStaged});
    }
    if (bases.isEmpty())
        return;
    // Written after the copies because it lists only those that worked, with their page counts. If
    // it cannot be written, the copies stay and the status line still reports them.
    if (const std::optional<BoxFolder> shared = staging.folderAt(sharedRelative, BoxFolder::Create::yes))
        shared->writeFile(SpawnStaging::kReadmeFileName.toString(), SpawnStaging::sharedKnowledgeReadme(bases).toUtf8());
    setStagingStatus(u"Staged " + QString::number(bases.size()) + u" shared knowledge base(s)");
}

// --- Memory

QCoro::Task<std::optional<QString>> SandboxService::workerMemoryContext(std::optional<QString> solutionID,
                                                                        std::optional<WorkSessionID> sessionID)
{
    const QPointer<SandboxService> self(this);
    std::optional<WorkSession> session;
    if (sessionID) {
        if (const std::shared_ptr<sessions::SessionManager> manager = m_deps.stores->sessions())
            session = manager->session(*sessionID);
    }
    // Without a session there is no stored preference, and both kinds of memory are read. The
    // session id still goes into the scopes when the session itself was not found.
    const MemoryPreference preference = session ? memoryPreferenceFrom(session->metadata) : MemoryPreference::both;
    const std::optional<QString> sessionText = sessionID ? std::optional<QString>(sessionID->description()) : std::nullopt;
    QList<MemoryScope> scopes = MemoryScope::readScopes(solutionID, sessionText, preference);
    // Solutions known through sharing are added only for a session that was found and whose memory
    // is not switched off; their names are fetched only in that case.
    if (preference != MemoryPreference::off && session) {
        const QStringList shared = SharedContext::alsoKnows(session->metadata, solutionID);
        const QList<QPair<QString, QString>> named = co_await solutionDisplayNames(shared);
        if (!self)
            co_return std::nullopt;
        for (const auto& [id, name] : named)
            scopes.append(MemoryScope::shared(id, name));
    }
    // The coroutine keeps its own reference, so the memory object lives until the answer is there
    // even if the service goes meanwhile. Nothing of the service is used afterwards, so no further
    // check is needed.
    const std::shared_ptr<ICurationMemory> curation = m_deps.curation.shared();
    co_return co_await curation->memoryContext(std::move(scopes));
}

// --- The workflow file

void SandboxService::stageWorkflow(const QString& name)
{
    // The key serves the hint and the inbox, while the destination folder below is named after the
    // worker exactly as given.
    const QString key = Worker::normalizedName(name);
    const ILaunchNotes::SessionHintsByName& hints = m_deps.launch->pendingSessionHintByName();
    const auto hint = hints.constFind(key);
    if (hint == hints.cend() || !hint->sessionID)
        return;
    const WorkSessionID sessionID = *hint->sessionID;
    const QString fileName = SpawnStaging::kWorkflowFileName.toString();

    const std::optional<BoxFolder> sourceFolder =
        BoxFolder::open(stagingRoot(), SpawnStaging::workflowFolderName(sessionID));
    // A session without a workflow folder or file has simply no workflow, so this ends without a
    // log line. Only a file that exists but cannot be taken is worth a warning.
    if (!sourceFolder || sourceFolder->entry(fileName) == BoxFolder::Entry::missing)
        return;
    // The limit applies while reading, so an oversized file is not loaded in full before it is
    // turned down.
    const std::optional<QByteArray> bytes = sourceFolder->readFile(fileName, kMaxWorkflowBytes);
    if (!bytes) {
        qCWarning(lcRuntime).noquote() << u"workflow staging: " + loggable(sourceFolder->filePath(fileName))
                                              + u" is no regular file of at most 1 MiB \u2014 not staged";
        return;
    }
    // The folder is named after the worker as it is; a name that is no single folder name
    // would stage somewhere else.
    if (!BoxFolder::isChildName(name)) {
        qCWarning(lcRuntime).noquote() << u"workflow staging: " + loggable(name)
                                              + u" names no staging folder of its own \u2014 not staged";
        return;
    }
    const std::optional<BoxFolder> destination = BoxFolder::open(stagingRoot(), name, BoxFolder::Create::yes);
    // The steps depend on each other from left to right: an old copy must be gone before the new
    // one is written, and a failed step skips the rest. The atomic write keeps a reader from
    // seeing half a file. Content that could not be stamped is written as it was read.
    const bool copied = destination && destination->removeFile(fileName)
                        && destination->writeFile(fileName, SpawnStaging::stampWorkflowID(*bytes, sessionID).value_or(*bytes),
                                                  BoxFolder::Write::atomic);
    if (!copied) {
        qCCritical(lcRuntime).noquote() << u"workflow staging: could not copy " + fileName + u" for " + key;
        return;
    }
    // Reached only after a successful copy, so the inbox does not name a file that is not there.
    // The entry for the key is made if it is the first.
    m_deps.launch->editPendingInboxNamesByName(
        [&](ILaunchNotes::InboxNamesByName& byName) { byName[key].append(fileName); });
}

} // namespace quillmar::runtime
