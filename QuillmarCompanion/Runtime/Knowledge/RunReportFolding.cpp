// The fold of a finished run's written reports into its solution's knowledge store.

#include "QuillmarCompanion/Runtime/Knowledge/KnowledgeService.h"

#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Ports/IFleet.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"

#include "QuillmarCore/Knowledge/RunReportFiles.h"
#include "QuillmarCore/Knowledge/RunReportFold.h"
#include "QuillmarCore/Sessions/SessionManager.h"

#include "models/Coding/Uuid.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/Error.h"

#include <QPointer>

#include <algorithm>
#include <exception>

namespace quillmar::runtime {

namespace {

using knowledge::RunReportFiles;
using knowledge::RunReportFold;

void logSkipped(const RunReportFold::Skipped& skipped)
{
    qCInfo(lcRuntime).noquote() << QStringLiteral("run-report fold skipped %1: %2").arg(skipped.name, skipped.why);
}

void logWriteFailure(const QString& source, const std::exception& failure)
{
    qCCritical(lcRuntime).noquote() << QStringLiteral("run-report fold failed for %1: %2").arg(source, messageOf(failure));
}

} // namespace

MemoryPreference KnowledgeService::memoryPreference(const Worker& worker) const
{
    const std::shared_ptr<sessions::SessionManager> manager = m_deps.stores->sessions();
    const std::optional<WorkSessionID> session = worker.sessionID();
    // Without a session manager, or for a worker outside any session, there are no settings to
    // read, so the default applies.
    if (!manager || !session)
        return kDefaultMemoryPreference;
    const std::optional<WorkSession> known = manager->session(*session);
    // An unknown session is passed on as absent metadata, so memoryPreferenceFrom settles that
    // case as it does a session without any.
    return memoryPreferenceFrom(known ? known->metadata : std::nullopt);
}

QCoro::Task<void> KnowledgeService::foldFinishedRun(WorkerID worker, bool success, std::optional<QString> summary)
{
    if (!success)
        co_return;
    const QPointer<KnowledgeService> self(this);
    // Nothing suspends between here and the publish near the end, so the references and iterators
    // into the directory hold for as long as they are used.
    const WorkerDirectory& directory = m_deps.fleet->directory();
    const QList<Worker>& workers = directory.workers();
    const auto listed = std::find_if(workers.cbegin(), workers.cend(), [&](const Worker& w) { return w.id == worker; });
    if (listed == workers.cend())
        co_return;
    const Worker record = *listed;
    const std::optional<QString> solution = record.solutionID();
    if (!solution || solution->isEmpty())
        co_return;
    const QString solutionID = *solution;
    const auto outboxEntry = directory.outboxByID().constFind(worker);
    if (outboxEntry == directory.outboxByID().cend())
        co_return;
    const QString outbox = *outboxEntry;
    const std::optional<knowledge::QKFStore> store = m_deps.knowledgeStores->solutionStore();
    if (!store)
        co_return;
    const std::optional<QString> project = m_deps.knowledgeStores->solutionProjectFolder(solutionID);
    if (!project)
        co_return;
    // Checked before the outbox is looked at: a set-up status, or a session with memory off,
    // leaves its reports unread.
    if (RunReportFiles::isSetupStatus(summary) || memoryPreference(record) == MemoryPreference::off)
        co_return;

    const std::optional<QList<RunReportFold::Candidate>> candidates = RunReportFiles::candidates(outbox);
    if (!candidates || candidates->isEmpty())
        co_return;
    // Read once, so the day label, the pages, the log entries and the event all carry the same
    // moment.
    const Date now = m_deps.basics.clock.now();
    const QString runLabel = RunReportFold::dayStamp(now);
    const QString slug = knowledge::QKFStore::slug(solutionID);
    const QString pagesFolder = u"projects/" + slug + u"/knowledge/";
    // The plan asks through the callback whether a page is already stored. It gives bare page
    // names, so the folder is put in front: for the slug "acme", page "run-1" is looked up as
    // "projects/acme/knowledge/run-1". The write below must use the same prefix, or reports
    // already kept would not be recognised.
    const RunReportFold::Plan plan = RunReportFold::plan(
        *candidates, runLabel, [&](const QString& page) { return store->pageExists(pagesFolder + page); });
    for (const RunReportFold::Skipped& skipped : plan.skipped) {
        // Reports already folded are passed over without a log line, since files still lying in
        // the outbox turn up again at later runs. Other reasons are logged.
        if (skipped.why != RunReportFold::kAlreadyFolded)
            logSkipped(skipped);
    }
    // Returns before the pruning as well, so a run with nothing new leaves the stored pages
    // untouched.
    if (plan.pages.isEmpty())
        co_return;

    QString caseLabel = QStringLiteral("this case");
    std::optional<QString> caseTag;
    if (const std::optional<WorkSessionID> session = record.sessionID()) {
        // The tag needs only the session's id, so it is set even when the session is unknown; the
        // label then stays "this case".
        caseTag = u"case:" + uuidText(session->rawValue());
        if (const std::shared_ptr<sessions::SessionManager> manager = m_deps.stores->sessions()) {
            if (const std::optional<WorkSession> known = manager->session(*session))
                caseLabel = known->name;
        }
    }

    int kept = 0;
    for (const RunReportFold::Page& page : plan.pages) {
        const RunReportFiles::PageText text =
            RunReportFiles::pageText(page, record.name, caseLabel, runLabel, caseTag);
        // Each page has its own try: with 3 planned and one failing, the other 2 are still written
        // and the event says 2.
        try {
            const QString path = store->writePage(QStringLiteral("knowledge"), pagesFolder + page.pageName, page.title,
                                                  text.description, text.tags, now,
                                                  {{QStringLiteral("Report"), text.section}});
            store->appendLog(knowledge::QKFLogAction::creation, page.title, path, now);
            // Reached only when both the page and its log entry went through, so a failure in
            // either leaves the page uncounted.
            ++kept;
        } catch (const std::exception& failure) {
            logWriteFailure(page.source, failure);
        }
    }

    // Comes after the writes so the new pages take part in the limit, and runs even when every
    // write failed.
    RunReportFiles::pruneRunPages(*project);
    if (kept == 0)
        co_return;

    if (m_deps.stores->bus()) {
        const QString label =
            u"Kept " + QString::number(kept) + u" report(s) as knowledge for " + solutionID;
        (void)co_await m_deps.stores->publishNew(worker, WorkerEventKind::unknown(label), now);
        // The call below reads m_deps, so it must not be made once the service is gone.
        if (!self)
            co_return;
    }
    co_await tellPhonesOfSolutionKnowledge(solutionID);
}

} // namespace quillmar::runtime
