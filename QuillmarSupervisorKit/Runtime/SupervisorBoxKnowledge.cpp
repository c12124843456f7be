/*
 * Moves knowledge in two directions around one page store: reports from a finished turn's outbox
 * into the solution's pages, and pages from the store into a worker's inbox. QKFStore::slug joins
 * the two, since it gives the folder under "projects" that the fold writes to and the staging
 * reads from; an id whose slug is empty is passed over. The constructor opens the store once, and
 * the methods that use it check that it is there. A fold writes, prunes, and then broadcasts a
 * notice followed by the snapshot that solutionKnowledgeSnapshot builds.
 */
#include "QuillmarSupervisorKit/Runtime/SupervisorBoxKnowledge.h"

#include "QuillmarCore/Knowledge/KnowledgePages.h"
#include "QuillmarCore/Knowledge/KnowledgeRootFiles.h"
#include "QuillmarCore/Knowledge/KnowledgeStaging.h"
#include "QuillmarCore/Knowledge/RunReportFiles.h"
#include "QuillmarCore/Knowledge/RunReportFold.h"
#include "QuillmarCore/Knowledge/SharedKnowledgeReadme.h"
#include "QuillmarCore/Sessions/SessionManager.h"
#include "QuillmarCore/Workspaces/SessionWorkspace.h"

#include "protocol/Messages/Payload.h"

#include "models/Coding/Text.h"
#include "models/Coding/Uuid.h"
#include "models/Foundation/Clock.h"
#include "models/Sessions/Commands/MemoryPreference.h"
#include "models/Sessions/SharedContext.h"
#include "models/Sessions/WorkSession.h"
#include "models/Workers/WorkerEvent.h"

#include <QDir>
#include <QFile>

#include <exception>

#include <sys/stat.h>

namespace quillmar::supervisor {

namespace {

// The store's folders and files are made as the rest of the workspace root is, for this user
// alone, while one lives: the shared store makes them with the process's usual mask. The
// mask is the process's, so only the runtime's thread's synchronous store work runs under it
// (any other file made meanwhile comes out more private, never less).
class OwnerOnlyCreation {
public:
    // umask returns the mask it replaces, which is kept for the destructor. With 077 a file asked
    // for as 0666 comes out as 0600 and a folder asked for as 0777 as 0700.
    OwnerOnlyCreation() : m_before(::umask(077)) {}
    ~OwnerOnlyCreation() { ::umask(m_before); }
    // A copy would put the old mask back a second time, at whatever moment it happened to end.
    OwnerOnlyCreation(const OwnerOnlyCreation&) = delete;
    OwnerOnlyCreation& operator=(const OwnerOnlyCreation&) = delete;

private:
    mode_t m_before;
};

using knowledge::KnowledgeStaging;
using knowledge::RunReportFiles;
using knowledge::RunReportFold;

// A folder of the inbox as a staging's destination: every file written below `prefix`, its
// folders reached one name at a time without a link, as a temporary renamed over its name.
class InboxDestination final : public knowledge::StagingDestination {
public:
    InboxDestination(const knowledge::KnowledgeRootFiles& inbox, QString prefix)
        : m_inbox(inbox), m_prefix(std::move(prefix))
    {
    }

    bool write(const QString& relative, const knowledge::KnowledgeRootFiles::Filler& fill) override
    {
        // The inbox's write reports success as 0, which becomes true here. With the prefix
        // "knowledge/shared/abc", a relative name "a.md" lands at "knowledge/shared/abc/a.md"
        // below the inbox.
        return m_inbox.valid() && m_inbox.write(QFile::encodeName(m_prefix + u'/' + relative), fill) == 0;
    }

private:
    // Held by reference, so the inbox must outlive the destination; stageKnowledge declares it
    // first for that reason of lifetime.
    const knowledge::KnowledgeRootFiles& m_inbox;
    const QString m_prefix;
};

} // namespace

SupervisorBoxKnowledge::SupervisorBoxKnowledge(Deps deps) : m_state(std::make_shared<State>())
{
    // The session manager, clock, broadcast and log are used below without a test and must be set;
    // workerName may be left empty.
    m_state->deps = std::move(deps);
    // Covers the folders and files that opening the store may create, and ends with the
    // constructor.
    const OwnerOnlyCreation ownerOnly;
    try {
        m_state->store = knowledge::QKFStore::open(m_state->deps.workspaceRoot);
    } catch (const std::exception&) {
        // Nothing folds, stages or shows pages without it.
    }
}

QCoro::Task<void> SupervisorBoxKnowledge::foldFinishedRun(WorkerID worker, WorkSessionID caseID, bool succeeded,
                                                          std::optional<QString> summary)
{
    const std::shared_ptr<State> state = m_state;
    if (!succeeded || !state->store)
        co_return;
    const knowledge::QKFStore& store = *state->store;
    const std::optional<WorkSession> session = state->deps.sessions->session(caseID);
    if (!session || !session->solutionID || session->solutionID->isEmpty())
        co_return;
    // Checked before the outbox is read, so a set-up turn or a case with memory off costs no file
    // work.
    if (RunReportFiles::isSetupStatus(summary) || memoryPreferenceFrom(session->metadata) == MemoryPreference::off)
        co_return;
    const QString solutionID = *session->solutionID;
    const QString slug = knowledge::QKFStore::slug(solutionID);
    // An id with nothing path-safe in it would name the "projects" folder itself.
    if (slug.isEmpty())
        co_return;
    const QString outbox = workspaces::SessionWorkspace::make(caseID, state->deps.workspaceRoot).outboxFolder();
    // An outbox that yields no list and one with no reports end the same way, without a notice.
    const std::optional<QList<RunReportFold::Candidate>> candidates = RunReportFiles::candidates(outbox);
    if (!candidates || candidates->isEmpty())
        co_return;

    // One time serves the whole fold: label, pages, log entries and notice agree even when the
    // work runs past midnight.
    const Date now = state->deps.clock->now();
    const QString runLabel = RunReportFold::dayStamp(now);
    const QString pagesFolder = u"projects/" + slug + u"/knowledge/";
    // The lambda lets the plan ask which page names are already present in this solution's folder.
    // It gets the bare page name, and the folder is put in front here, as it is for the write
    // below.
    const RunReportFold::Plan plan = RunReportFold::plan(
        *candidates, runLabel, [&](const QString& page) { return store.pageExists(pagesFolder + page); });
    if (plan.pages.isEmpty())
        co_return;

    const std::optional<QString> held = state->deps.workerName ? state->deps.workerName(worker) : std::nullopt;
    const QString workerName = held.value_or(QStringLiteral("a worker"));
    const QString caseTag = u"case:" + caseID.description();
    int kept = 0;
    // Held in an optional so that it can be ended by hand before the first co_await. A mask kept
    // over a suspension would also apply to files made by whatever else runs in the meantime.
    std::optional<OwnerOnlyCreation> ownerOnly;
    ownerOnly.emplace();
    for (const RunReportFold::Page& page : plan.pages) {
        const RunReportFiles::PageText text = RunReportFiles::pageText(page, workerName, session->name, runLabel, caseTag);
        // Each page has its own try, so one that fails does not stop the rest. The count rises
        // after both the page and its log entry are written: with three pages and one failure the
        // notice says 2.
        try {
            const QString path = store.writePage(QStringLiteral("knowledge"), pagesFolder + page.pageName, page.title,
                                                 text.description, text.tags, now,
                                                 {{QStringLiteral("Report"), text.section}});
            store.appendLog(knowledge::QKFLogAction::creation, page.title, path, now);
            ++kept;
        } catch (const std::exception&) {
            // Left out of the count.
        }
    }
    // Runs after the writes so that the new pages count towards the limit: 30 run pages plus 2 new
    // ones are cut back to 30. It deletes inside the store, so it must stay after the slug check.
    RunReportFiles::pruneRunPages(store.root() + u"/projects/" + slug);
    ownerOnly.reset();
    // Pruning has been done by now, but with no page kept there is nothing to tell the phone.
    if (kept == 0)
        co_return;

    const WorkerEvent notice{.id = QUuid::createUuid(),
                             .workerID = worker,
                             .taskID = std::nullopt,
                             .kind = WorkerEventKind::unknown(u"Kept " + QString::number(kept)
                                                              + u" report(s) as knowledge for " + solutionID),
                             .timestamp = now,
                             .ordinal = 0};
    Payload event = Payload::EventCase{._0 = notice};
    co_await state->deps.broadcast(std::move(event));
    const KnowledgeSnapshot snapshot = solutionKnowledgeSnapshot(solutionID);
    Payload knowledge = Payload::KnowledgeSnapshotMessageCase{._0 = snapshot};
    co_await state->deps.broadcast(std::move(knowledge));
}

KnowledgeSnapshot SupervisorBoxKnowledge::solutionKnowledgeSnapshot(const QString& solutionID) const
{
    KnowledgeSnapshot snapshot{
        .workerID = WorkerID::random(), .pages = {}, .generatedAt = m_state->deps.clock->now(), .solutionID = solutionID};
    // Without a store or a usable slug the snapshot still carries the solution id and the time,
    // with an empty page list, so callers need no separate error case.
    if (m_state->store && !knowledge::QKFStore::slug(solutionID).isEmpty())
        snapshot.pages = knowledge::knowledgePages(*m_state->store, solutionID);
    return snapshot;
}

void SupervisorBoxKnowledge::stageKnowledge(const QString& target, const WorkSession& session) const
{
    const State& state = *m_state;
    if (!state.store)
        return;
    (void)QDir().mkpath(target);
    // The inbox is the worker's: its own name must be no link, and nothing below it is
    // reached through one.
    const knowledge::KnowledgeRootFiles inbox(target, true);
    if (!inbox.valid())
        return;
    const QString projects = state.store->root() + u"/projects/";

    // The case's own solution and the shared ones are staged independently: a session without a
    // solution id still gets the others.
    if (session.solutionID && !session.solutionID->isEmpty()) {
        const QString slug = knowledge::QKFStore::slug(*session.solutionID);
        if (!slug.isEmpty()) {
            InboxDestination own(inbox, QStringLiteral("knowledge"));
            const KnowledgeStaging::StageResult staged = KnowledgeStaging::stage(projects + slug, own);
            if (staged.pagesStaged > 0)
                state.deps.log(u"staged " + QString::number(staged.pagesStaged) + u" knowledge page(s) for "
                               + text::loggable(*session.solutionID));
        }
    }

    QList<knowledge::SharedKnowledgeReadme::Base> kept;
    // The destination folder comes from the slug while the README shows the id as the case names
    // it, so both are kept for each entry.
    for (const QString& other : SharedContext::alsoKnows(session.metadata, session.solutionID)) {
        const QString slug = knowledge::QKFStore::slug(other);
        if (slug.isEmpty())
            continue;
        InboxDestination shared(inbox, u"knowledge/shared/" + slug);
        const KnowledgeStaging::StageResult staged = KnowledgeStaging::stage(projects + slug, shared);
        // Tests files rather than pages: a solution that staged one file and no page is still
        // listed, with a page count of 0.
        if (staged.filesStaged >= 1)
            kept.append({.displayName = other, .slug = slug, .pages = staged.pagesStaged});
    }
    // The README is written last because its text needs the complete list; with no shared solution
    // staged, none is written.
    if (kept.isEmpty())
        return;
    (void)inbox.write(QByteArrayLiteral("knowledge/shared/README.md"),
                      knowledge::SharedKnowledgeReadme::text(kept).toUtf8());
}

} // namespace quillmar::supervisor
