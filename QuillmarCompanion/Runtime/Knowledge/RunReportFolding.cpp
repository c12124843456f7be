// The fold of a finished run's written reports into its solution's knowledge store.

#include "QuillmarCompanion/Runtime/Knowledge/KnowledgeService.h"

#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Ports/IFleet.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"

#include "QuillmarCore/Knowledge/RunReportFold.h"
#include "QuillmarCore/Outbox/OutboxFolder.h"
#include "QuillmarCore/Sessions/SessionManager.h"

#include "models/Coding/Uuid.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/Error.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <exception>

namespace quillmar::runtime {

namespace {

using knowledge::RunReportFold;

// Summaries of a worker's tool set-up and knowledge indexing: status, not work.
bool isSetupStatus(const std::optional<QString>& summary)
{
    if (!summary)
        return false;
    return summary->startsWith(u"Toolchain ready") || summary->startsWith(u"Some tools failed to install")
           || summary->startsWith(u"Knowledge index");
}

// The outbox's reports in listing order: links, hidden entries and anything but a regular file
// left out; a file read only once its name and size make it a report, and at most one byte
// over the cap, so a file grown since the listing is judged too large.
std::optional<QList<RunReportFold::Candidate>> reportCandidates(const QString& outbox)
{
    const std::optional<QList<outbox::OutboxFileFacts>> entries = outbox::outboxFolderFacts(outbox);
    if (!entries)
        return std::nullopt;
    QList<RunReportFold::Candidate> candidates;
    for (const outbox::OutboxFileFacts& entry : *entries) {
        if (!entry.isRegularFile)
            continue;
        RunReportFold::Candidate candidate{.name = entry.name, .bytes = entry.size, .data = {}};
        if (!RunReportFold::skipReason(entry.name, entry.size)) {
            const outbox::OutboxCardRead read = outbox::readOutboxCard(outbox, entry.name, RunReportFold::kMaxBytes);
            if (read.outcome == outbox::OutboxCardRead::Outcome::text)
                candidate.data = read.text.toUtf8();
            else if (read.outcome == outbox::OutboxCardRead::Outcome::tooLarge)
                candidate.bytes = RunReportFold::kMaxBytes + 1;
        }
        candidates.append(std::move(candidate));
    }
    return candidates;
}

// The ".md" pages of the folder (hidden ones too) with their modification dates; none when
// the folder cannot be listed.
std::optional<QList<std::pair<QString, Date>>> pageStamps(const QString& folder)
{
    const QDir dir(folder);
    if (!dir.exists())
        return std::nullopt;
    QList<std::pair<QString, Date>> stamps;
    for (const QFileInfo& entry : dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        if (entry.suffix() != u"md")
            continue;
        const QDateTime modified = QFileInfo(entry.filePath()).fileTime(QFileDevice::FileModificationTime);
        stamps.append({entry.completeBaseName(),
                       modified.isValid() ? Date::fromDateTime(modified.toUTC()) : Date::distantPast()});
    }
    return stamps;
}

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
    if (!manager || !session)
        return kDefaultMemoryPreference;
    const std::optional<WorkSession> known = manager->session(*session);
    return memoryPreferenceFrom(known ? known->metadata : std::nullopt);
}

QCoro::Task<void> KnowledgeService::foldFinishedRun(WorkerID worker, bool success, std::optional<QString> summary)
{
    if (!success)
        co_return;
    const QPointer<KnowledgeService> self(this);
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
    if (isSetupStatus(summary) || memoryPreference(record) == MemoryPreference::off)
        co_return;

    const std::optional<QList<RunReportFold::Candidate>> candidates = reportCandidates(outbox);
    if (!candidates || candidates->isEmpty())
        co_return;
    const Date now = m_deps.basics.clock.now();
    const QString runLabel = RunReportFold::dayStamp(now);
    const QString slug = knowledge::QKFStore::slug(solutionID);
    const QString pagesFolder = u"projects/" + slug + u"/knowledge/";
    const RunReportFold::Plan plan = RunReportFold::plan(
        *candidates, runLabel, [&](const QString& page) { return store->pageExists(pagesFolder + page); });
    for (const RunReportFold::Skipped& skipped : plan.skipped) {
        if (skipped.why != RunReportFold::kAlreadyFolded)
            logSkipped(skipped);
    }
    if (plan.pages.isEmpty())
        co_return;

    QString caseLabel = QStringLiteral("this case");
    std::optional<QString> caseTag;
    if (const std::optional<WorkSessionID> session = record.sessionID()) {
        caseTag = u"case:" + uuidText(session->rawValue());
        if (const std::shared_ptr<sessions::SessionManager> manager = m_deps.stores->sessions()) {
            if (const std::optional<WorkSession> known = manager->session(*session))
                caseLabel = known->name;
        }
    }

    int kept = 0;
    for (const RunReportFold::Page& page : plan.pages) {
        QString description = u"Report from " + record.name + u" \u00b7 " + caseLabel + u" \u00b7 " + runLabel
                              + u" \u00b7 " + page.source;
        QStringList tags{QStringLiteral("run-report"), u"source:" + page.source};
        if (caseTag) {
            description += u" \u00b7 " + *caseTag;
            tags.append(*caseTag);
        }
        const QString text = u"_Report kept from a run of **" + record.name + u"** in case **" + caseLabel + u"** on "
                             + runLabel + u", file `" + page.source + u"`._\n\n" + page.body;
        try {
            const QString path = store->writePage(QStringLiteral("knowledge"), pagesFolder + page.pageName, page.title,
                                                  description, tags, now, {{QStringLiteral("Report"), text}});
            store->appendLog(knowledge::QKFLogAction::creation, page.title, path, now);
            ++kept;
        } catch (const std::exception& failure) {
            logWriteFailure(page.source, failure);
        }
    }

    const QString knowledgeFolder = *project + u"/knowledge";
    // Pruning removes files: never in a folder reached through a link.
    const bool linked = QFileInfo(*project).isSymLink() || QFileInfo(knowledgeFolder).isSymLink();
    if (const std::optional<QList<std::pair<QString, Date>>> stamps =
            linked ? std::nullopt : pageStamps(knowledgeFolder)) {
        for (const QString& name : RunReportFold::prunableRunPages(*stamps))
            (void)QFile::remove(knowledgeFolder + u'/' + name + u".md");
    }
    if (kept == 0)
        co_return;

    if (m_deps.stores->bus()) {
        const QString label =
            u"Kept " + QString::number(kept) + u" report(s) as knowledge for " + solutionID;
        (void)co_await m_deps.stores->publishNew(worker, WorkerEventKind::unknown(label), now);
        if (!self)
            co_return;
    }
    co_await tellPhonesOfSolutionKnowledge(solutionID);
}

} // namespace quillmar::runtime
