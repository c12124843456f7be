/*
 * Serves a solution's folder path, the summaries of the solution folders on disk and one
 * solution's pages, all from a single lazily opened page store. Every entry point goes through
 * store(), which makes one attempt and remembers its outcome, so an absent store turns into an
 * empty answer instead of an error. A snapshot is built up in stages, and each later stage that
 * has nothing to give leaves the pages gathered before it in place.
 */
#include "QuillmarCompanion/Runtime/Knowledge/SolutionKnowledgeStores.h"

#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include "QuillmarCore/Knowledge/KnowledgePages.h"
#include "QuillmarCore/Knowledge/KnowledgeSummaryBuilder.h"

#include "models/Coding/Text.h"
#include "models/Coding/TypedID.h"
#include "models/Foundation/Error.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <exception>

namespace quillmar::runtime {

namespace {

void logStoreRefused(const QString& reason)
{
    qCWarning(lcRuntime).noquote() << u"knowledge: the solution knowledge store is unavailable: " + reason;
}

// A learned page for the facts, in the notebook's order; none without facts.
std::optional<KnowledgePage> learnedPage(const QList<std::pair<MemoryScope, QStringList>>& entries, Date now)
{
    // The snapshot asks for one scope, so the first entry holds that solution's facts. No entry
    // and an entry without facts both mean no page.
    if (entries.isEmpty() || entries.first().second.isEmpty())
        return std::nullopt;
    // One markdown bullet per fact: the facts "uses tabs" and "ships weekly" become the lines "-
    // uses tabs" and "- ships weekly".
    QStringList lines;
    for (const QString& fact : entries.first().second)
        lines.append(u"- " + fact);
    return KnowledgePage{.kind = KnowledgePage::Kind::note,
                         .title = SolutionKnowledgeStores::kLearnedTitle.toString(),
                         .markdown = lines.join(u'\n'),
                         .updatedAt = now,
                         .provenance = std::nullopt};
}

// A solution's snapshot belongs to no worker: it carries a fresh id.
KnowledgeSnapshot emptySnapshot(const QString& solutionID, Date now)
{
    return KnowledgeSnapshot{.workerID = WorkerID::random(), .pages = {}, .generatedAt = now, .solutionID = solutionID};
}

} // namespace

SolutionKnowledgeStores::SolutionKnowledgeStores(Deps deps) : m_deps(std::move(deps)) {}

const std::optional<knowledge::QKFStore>& SolutionKnowledgeStores::store()
{
    if (m_tried)
        return m_store;
    // Set before the attempt, so a refusal or a throw is final too: later calls return the empty
    // store without trying or logging again.
    m_tried = true;
    try {
        // Asked for inside the try, because the callback may throw when there is no folder; that
        // ends as a logged refusal like a failed open.
        const QString parent = m_deps.folder();
        // The pages are written here: a link on the way could send them anywhere.
        const QStringList steps{parent, parent + u"/.qkf", parent + u"/.qkf/projects"};
        // Runs before mkpath and open, so nothing is created behind a link. A step that does not
        // exist yet is no link, which lets a first run pass.
        for (const QString& step : steps) {
            if (QFileInfo(step).isSymLink()) {
                logStoreRefused(step + u" is a link");
                return m_store;
            }
        }
        QDir().mkpath(parent);
        m_store = knowledge::QKFStore::open(parent);
    } catch (const std::exception& failure) {
        logStoreRefused(messageOf(failure));
    }
    return m_store;
}

std::optional<QString> SolutionKnowledgeStores::solutionProjectFolder(const QString& solutionID)
{
    // Worked out before the store is touched, so an unusable id does not trigger the one opening
    // attempt.
    const QString slug = knowledge::QKFStore::slug(solutionID);
    // An id with nothing path-safe in it would name the "projects" folder itself.
    if (slug.isEmpty())
        return std::nullopt;
    const std::optional<knowledge::QKFStore>& opened = store();
    if (!opened)
        return std::nullopt;
    // The path is only composed: the folder may not exist yet, and a caller has to check for it.
    return opened->root() + u"/projects/" + slug;
}

QCoro::Task<QList<KnowledgeStoreSummary>> SolutionKnowledgeStores::knowledgeStoreSummaries()
{
    QList<KnowledgeStoreSummary> summaries;
    const std::optional<knowledge::QKFStore> opened = store();
    if (!opened)
        co_return summaries;
    const QDir projects(opened->root() + u"/projects");
    if (!projects.exists())
        co_return summaries;
    QFileInfoList entries = projects.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::NoSort);
    // Compares names by character code, so the order does not depend on the file system or the
    // locale; "Zeta" comes before "alpha".
    std::sort(entries.begin(), entries.end(),
              [](const QFileInfo& a, const QFileInfo& b) { return a.fileName() < b.fileName(); });
    for (const QFileInfo& entry : std::as_const(entries)) {
        // A link could lead the summary to a folder outside the store, and a plain file holds no
        // solution.
        if (entry.isSymLink() || !entry.isDir())
            continue;
        const QDir folder(entry.filePath());
        // Either subfolder is enough to count as a solution's store; a folder with neither gets no
        // summary.
        if (!folder.exists(QStringLiteral("knowledge")) && !folder.exists(QStringLiteral("sources")))
            continue;
        summaries.append(knowledge::KnowledgeSummaryBuilder::build(entry.filePath(), entry.fileName()));
    }
    co_return summaries;
}

QCoro::Task<KnowledgeSnapshot> SolutionKnowledgeStores::knowledgeSnapshot(QString solutionID)
{
    // Read once, so the snapshot and its learned page carry the same time even when the curator
    // takes a while to answer.
    const Date now = m_deps.clock->now();
    KnowledgeSnapshot snapshot = emptySnapshot(solutionID, now);
    const std::optional<knowledge::QKFStore> opened = store();
    if (!opened)
        co_return snapshot;
    // Page order is fixed by these steps: knowledge pages, then decision pages, then the learned
    // page at the end.
    snapshot.pages = knowledge::knowledgePages(*opened, solutionID);
    snapshot.pages += knowledge::decisionPages(*opened, solutionID);
    const std::optional<MemoryScope> scope = MemoryScope::forSolution(solutionID);
    if (!scope)
        co_return snapshot;
    std::shared_ptr<IKnowledgeCuration> curation;
    // Only the making of the curator is guarded. Without one the snapshot still goes out with the
    // pages read from disk.
    try {
        if (m_deps.curation)
            curation = m_deps.curation();
    } catch (const std::exception& failure) {
        qCInfo(lcRuntime).noquote() << u"knowledge: no memory curator for a solution's snapshot: " + messageOf(failure);
    }
    if (!curation)
        co_return snapshot;
    QList<MemoryScope> asked;
    asked.append(*scope);
    const QList<std::pair<MemoryScope, QStringList>> entries = co_await curation->notebookEntries(std::move(asked));
    if (std::optional<KnowledgePage> learned = learnedPage(entries, now))
        snapshot.pages.append(std::move(*learned));
    co_return snapshot;
}

} // namespace quillmar::runtime
