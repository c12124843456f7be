/*
 * Turns the markdown files of a page store, and a folder's AGENTS.md, into KnowledgePage values.
 * decisionPages and knowledgePages both go through folderPages, which lists, filters and parses
 * one folder, and pageOf moves the parsed result into the message type. workerKnowledgeSnapshot
 * opens the worker's store, reads two fixed pages, then appends the decisions and the policy, but
 * not the notes. A file that yields nothing drops out alone, while a missing context or a store
 * that fails to open ends the snapshot with no pages.
 */
#include "QuillmarCore/Knowledge/KnowledgePages.h"

#include "QuillmarCore/Knowledge/KnowledgeSurfacing.h"
#include "QuillmarCore/Knowledge/QKFFormat.h"
#include "QuillmarCore/Policy/AgentsPolicyLoader.h"

#include <QDir>
#include <QFileInfo>
#include <QTimeZone>

#include <algorithm>

namespace quillmar::knowledge {

namespace {

// An empty slug would leave no folder step between "workers/" and the file name, so a fixed word
// stands in.
QString slugOrUnnamed(const QString& name)
{
    const QString slug = QKFFormat::slug(name);
    return slug.isEmpty() ? QStringLiteral("unnamed") : slug;
}

// Keeps the frontmatter beside the page because knowledgePages looks up "description" in it;
// decisionPages uses the page alone.
struct FolderPage {
    KnowledgeSurfacing::Page page;
    QMap<QString, QString> frontmatter;
};

// Every non-blank "*.md" file of the store folder `folder` (hidden ones too), in file-name
// order, each read through the store so that no link is followed.
QList<FolderPage> folderPages(const QKFStore& store, const QString& folder)
{
    QDir dir(store.root() + u'/' + folder);
    if (!dir.exists())
        return {};
    QStringList names = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                      QDir::NoSort);
    // Plain QString order does not depend on the locale, and it is the order that ties keep in
    // decisionPages.
    std::sort(names.begin(), names.end());
    QList<FolderPage> pages;
    for (const QString& name : names) {
        // QFileInfo only splits the name here. The suffix test is case-sensitive, so "plan.MD" is
        // passed over, and ".md" is too because its base name is empty.
        const QFileInfo info(name);
        if (info.suffix() != u"md" || info.completeBaseName().isEmpty())
            continue;
        const std::optional<QString> text = store.readPage(folder + u'/' + name);
        if (!text || text->trimmed().isEmpty())
            continue;
        // Absent frontmatter becomes an empty map, so the page is still kept.
        pages.append({KnowledgeSurfacing::parsePage(*text, info.completeBaseName()),
                      QKFFormat::frontmatter(*text).value_or(QMap<QString, QString>())});
    }
    return pages;
}

KnowledgePage pageOf(KnowledgePage::Kind kind, KnowledgeSurfacing::Page page,
                     std::optional<QString> provenance = std::nullopt)
{
    return {.kind = kind,
            .title = std::move(page.title),
            .markdown = std::move(page.markdown),
            .updatedAt = page.updatedAt,
            .provenance = std::move(provenance)};
}

} // namespace

// The project folder is read first and the sort is stable, so on equal times a project page stays
// ahead of a shared one. With project pages A (no time) and B (time 5) and shared page C (time 5),
// the result is B, C, A.
QList<KnowledgePage> decisionPages(const QKFStore& store, const QString& project)
{
    QList<KnowledgePage> pages;
    const QString folders[] = {u"projects/" + QKFFormat::slug(project) + u"/decisions", u"decisions"_qs};
    for (const QString& folder : folders) {
        for (FolderPage& page : folderPages(store, folder))
            pages.append(pageOf(KnowledgePage::Kind::decision, std::move(page.page)));
    }
    std::stable_sort(pages.begin(), pages.end(), [](const KnowledgePage& a, const KnowledgePage& b) {
        // A page without a time compares as the distant past, which puts it last in this
        // descending order.
        const Date left = a.updatedAt.value_or(Date::distantPast());
        const Date right = b.updatedAt.value_or(Date::distantPast());
        return right < left;
    });
    return pages;
}

QList<KnowledgePage> knowledgePages(const QKFStore& store, const QString& project)
{
    QList<KnowledgePage> pages;
    for (FolderPage& page : folderPages(store, u"projects/" + QKFFormat::slug(project) + u"/knowledge")) {
        // Looking the key up, not just taking its value, keeps a missing description (no
        // provenance) apart from an empty one (empty provenance).
        const auto description = page.frontmatter.constFind(QStringLiteral("description"));
        std::optional<QString> provenance;
        if (description != page.frontmatter.constEnd())
            provenance = *description;
        pages.append(pageOf(KnowledgePage::Kind::note, std::move(page.page), std::move(provenance)));
    }
    return pages;
}

std::optional<KnowledgePage> policyPage(const QString& folder)
{
    const QString path = QDir(folder).filePath(QStringLiteral("AGENTS.md"));
    QList<PolicyRule> rules;
    try {
        rules = policy::AgentsPolicyLoader::loadAgentsFile(path).rules;
    } catch (const Error&) {
        return std::nullopt;
    }
    // Without rules there is no page, even if the file has a policy section.
    if (rules.isEmpty())
        return std::nullopt;
    QString markdown;
    // The section is optional: when the text or the section is not found, the page starts directly
    // with the list of rules.
    if (const std::optional<QString> text = readUtf8File(path)) {
        if (const std::optional<QString> section = KnowledgeSurfacing::policySection(*text))
            markdown = *section + u"\n\n";
    }
    markdown += u"## Rules in effect\n";
    for (const PolicyRule& rule : rules)
        markdown += u"- **" + KnowledgeSurfacing::verdictWord(rule.verdict) + u"** — "
                    + KnowledgeSurfacing::matcherPhrase(rule.matcher) + u'\n';
    // An invalid time, as for a file that has gone by now, becomes no time at all.
    const QDateTime modified = QFileInfo(path).lastModified().toUTC();
    return KnowledgePage{.kind = KnowledgePage::Kind::policy,
                         .title = QStringLiteral("Quillmar Policy"),
                         .markdown = markdown,
                         .updatedAt = modified.isValid() ? std::optional(Date::fromDateTime(modified)) : std::nullopt,
                         .provenance = std::nullopt};
}

KnowledgeSnapshot workerKnowledgeSnapshot(const WorkerID& worker, const std::optional<QKFWorkerContext>& context,
                                          Date now)
{
    // Filled before anything can fail, so each early return still carries the worker and the time.
    KnowledgeSnapshot snapshot{.workerID = worker, .pages = {}, .generatedAt = now, .solutionID = std::nullopt};
    if (!context)
        return snapshot;
    std::optional<QKFStore> store;
    try {
        store = QKFStore::open(context->directory);
    } catch (const Error&) {
        return snapshot;
    }
    const QString workerFolder = u"workers/" + slugOrUnnamed(context->worker.name);
    const struct {
        QStringView file;
        KnowledgePage::Kind kind;
        QStringView fallback;
    } ownPages[] = {{u"/current-task.md", KnowledgePage::Kind::currentTask, u"Current Task"},
                    {u"/history.md", KnowledgePage::Kind::history, u"History"}};
    for (const auto& own : ownPages) {
        const std::optional<QString> text = store->readPage(workerFolder + own.file);
        if (!text || text->trimmed().isEmpty())
            continue;
        snapshot.pages.append(pageOf(own.kind, KnowledgeSurfacing::parsePage(*text, own.fallback.toString())));
    }
    // The project is named after the last component of the worker's folder. cleanPath drops a
    // trailing slash first, since "/work/shop/" would otherwise give an empty name instead of
    // "shop".
    snapshot.pages.append(decisionPages(*store, QFileInfo(QDir::cleanPath(context->directory)).fileName()));
    if (std::optional<KnowledgePage> policy = policyPage(context->directory))
        snapshot.pages.append(std::move(*policy));
    return snapshot;
}

} // namespace quillmar::knowledge
