/*
 * Fills temporary stores and project folders with small files and checks the pages read back from
 * them: decisions, notes, the policy in AGENTS.md, and the snapshot that gathers them for one
 * worker. The decision and note tests write below the root that QKFStore::open reports, while the
 * snapshot test writes under .qkf in a project folder and reaches it through the worker context.
 * Folder names come from project and worker names, so each path written must match the name passed
 * in later. The helpers build page text and reduce results to their titles, which makes order easy
 * to compare.
 */
#include "QuillmarCore/Knowledge/KnowledgePages.h"

#include "QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace quillmar;
using namespace quillmar::knowledge;
using namespace Qt::StringLiterals;

namespace {

void writeFile(const QString& path, const QByteArray& bytes)
{
    quillmar::tests::writeTestFile(path, bytes);
}

// A null title or timestamp leaves its line out, so a test can see what the reader falls back to.
QByteArray page(const char* title, const char* timestamp, const char* body)
{
    QByteArray text = "---\ntype: decision\n";
    if (title)
        text += QByteArray("title: ") + title + '\n';
    if (timestamp)
        text += QByteArray("timestamp: ") + timestamp + '\n';
    return text + "---\n\n" + body + '\n';
}

QStringList titles(const QList<KnowledgePage>& pages)
{
    QStringList out;
    for (const KnowledgePage& p : pages)
        out.append(p.title);
    return out;
}

// The worker's folder in the store is derived from this name, and the id is random on each call.
Worker namedWorker(const QString& name)
{
    Worker worker;
    worker.id = WorkerID(QUuid::createUuid());
    worker.name = name;
    return worker;
}

} // namespace

TEST(KnowledgePages, DecisionPagesNewestFirstProjectBeforeShared)
{
    QTemporaryDir dir;
    const QKFStore store = QKFStore::open(dir.path());
    // The folder name is the lower-case, hyphenated form of the project name, so the lookup for
    // "My App" below ends up here.
    const QString project = store.root() + u"/projects/my-app/decisions/";
    writeFile(project + u"a.md", page(nullptr, nullptr, "A without a time"));
    writeFile(project + u"b.md", page("B", "2025-01-02T00:00:00Z", "B"));
    writeFile(project + u"c.md", page("C", "2025-01-03T00:00:00Z", "C"));
    // This file, the blank one, the one that is not UTF-8 and the folder named like a page must
    // all be left out. For pages in the store the extension has to be in small letters.
    writeFile(project + u"notes.MD", page("Upper", nullptr, "not a page"));
    writeFile(project + u"blank.md", "\n\n  \n");
    writeFile(project + u"bad.md", "\xff\xfe");
    writeFile(project + u".hidden.md", page("Hidden", nullptr, "hidden files are pages too"));
    QDir().mkpath(project + u"folder.md");
    writeFile(store.root() + u"/decisions/shared.md", page("Shared", "2025-01-02T00:00:00Z", "S"));
    // Without frontmatter the file is still a page, and its title comes from the file name, here
    // z.
    writeFile(store.root() + u"/decisions/z.md", "no frontmatter at all");

    const QList<KnowledgePage> pages = decisionPages(store, u"My App"_s);
    // Equal times keep listing order: the project's b before the shared page.
    EXPECT_EQ(titles(pages), (QStringList{u"C"_s, u"B"_s, u"Shared"_s, u"Hidden"_s, u"a"_s, u"z"_s}));
    for (const KnowledgePage& p : pages) {
        EXPECT_EQ(p.kind, KnowledgePage::Kind::decision);
        EXPECT_EQ(p.provenance, std::nullopt);
    }
    // The entry titled a: its markdown is the body alone, without the frontmatter and the final
    // newline.
    EXPECT_EQ(pages[4].markdown, u"A without a time"_s);
    EXPECT_EQ(pages[4].updatedAt, std::nullopt);

    // No project folder: the shared pages still come.
    EXPECT_EQ(titles(decisionPages(store, u"Elsewhere"_s)), (QStringList{u"Shared"_s, u"z"_s}));
}

TEST(KnowledgePages, KnowledgeNotesKeepFileOrderAndTheirDescription)
{
    QTemporaryDir dir;
    const QKFStore store = QKFStore::open(dir.path());
    const QString folder = store.root() + u"/projects/my-app/knowledge/";
    // The late timestamp would put this page first if notes were sorted by time, yet it must come
    // after a.md.
    writeFile(folder + u"b.md", page("Beta", "2030-01-01T00:00:00Z", "B"));
    writeFile(folder + u"a.md", "---\ntitle: Alpha\ndescription: From run 4\n---\nA");
    const QList<KnowledgePage> notes = knowledgePages(store, u"my app"_s);
    ASSERT_EQ(titles(notes), (QStringList{u"Alpha"_s, u"Beta"_s}));
    EXPECT_EQ(notes[0].kind, KnowledgePage::Kind::note);
    EXPECT_EQ(notes[0].provenance, u"From run 4"_s);
    EXPECT_EQ(notes[1].provenance, std::nullopt);
    // Notes have no shared folder to fall back on, so an unknown project gives an empty list.
    EXPECT_TRUE(knowledgePages(store, u"none"_s).isEmpty());
}

TEST(KnowledgePages, PolicyPageListsTheRulesOfAgentsMd)
{
    QTemporaryDir dir;
    // A page needs both a policy section and at least one rule inside it. Its markdown is the
    // section up to the next heading, followed by the rules as they were understood: the slashes
    // around a pattern and the quotes around a command are gone, and "require biometrics" becomes
    // a confirmation on the phone. The name also serves as the case's folder.
    const struct {
        const char* name;
        QByteArray agents;
        std::optional<QString> markdown;
    } cases[] = {
        {"section and rules",
         "# Project\nBuild with make.\n## Quillmar Policy\n- require biometrics: deploy\n- block: /rm\\s+-rf/\n"
         "- ask: \"git push --force\"\n## Other\ntext\n",
         u"## Quillmar Policy\n- require biometrics: deploy\n- block: /rm\\s+-rf/\n- ask: \"git push --force\"\n\n"
         u"## Rules in effect\n- **Confirm on the phone** — deploy actions\n- **Block** — `rm\\s+-rf`\n"
         u"- **Ask first** — `git push --force`\n"_s},
        {"section without rules", "## Quillmar Policy\nBe careful.\n", std::nullopt},
        {"rules outside any policy section", "# Notes\n- block: /rm/\n", std::nullopt},
        {"no file", QByteArray(), std::nullopt},
        {"not utf-8", "## Quillmar Policy\n- block: /\xff/\n", std::nullopt},
    };
    for (const auto& c : cases) {
        const QString folder = dir.filePath(QString::fromUtf8(c.name));
        QDir().mkpath(folder);
        // Empty bytes stand for the case in which AGENTS.md does not exist, so nothing is written.
        if (!c.agents.isEmpty())
            writeFile(folder + u"/AGENTS.md", c.agents);
        const std::optional<KnowledgePage> policy = policyPage(folder);
        ASSERT_EQ(policy.has_value(), c.markdown.has_value()) << c.name;
        if (!policy)
            continue;
        EXPECT_EQ(policy->markdown, *c.markdown) << c.name;
        EXPECT_EQ(policy->title, u"Quillmar Policy"_s);
        EXPECT_EQ(policy->kind, KnowledgePage::Kind::policy);
        EXPECT_TRUE(policy->updatedAt.has_value());
        EXPECT_EQ(policy->provenance, std::nullopt);
    }
    // Root can read a file whatever its permission bits say, so this check would fail under that
    // user.
    if (::geteuid() != 0) {
        const QString folder = dir.filePath(u"unreadable"_s);
        // The text is a valid policy with one rule, so only the missing read permission can be the
        // reason for no page.
        writeFile(folder + u"/AGENTS.md", "## Quillmar Policy\n- block: /rm/\n");
        QFile::setPermissions(folder + u"/AGENTS.md", QFileDevice::Permissions());
        EXPECT_EQ(policyPage(folder), std::nullopt);
    }
}

TEST(KnowledgePages, WorkerSnapshotTakesTaskHistoryDecisionsAndPolicy)
{
    QTemporaryDir dir;
    const Date now = Date::fromUnixSeconds(1'750'000'000);
    const WorkerID id(QUuid::createUuid());

    // Without a context there is nothing to read, but the snapshot still carries the given id and
    // time.
    const KnowledgeSnapshot none = workerKnowledgeSnapshot(id, std::nullopt, now);
    EXPECT_EQ(none.workerID, id);
    EXPECT_TRUE(none.pages.isEmpty());
    EXPECT_EQ(none.generatedAt, now);
    EXPECT_EQ(none.solutionID, std::nullopt);

    const QString folder = dir.filePath(u"shop-front"_s);
    // "Night Shift!" becomes night-shift, with the punctuation dropped. The project name is taken
    // from the folder, shop-front.
    const QString pages = folder + u"/.qkf/workers/night-shift/";
    // A task file with only whitespace gives no page, so the first snapshot starts with the
    // history.
    writeFile(pages + u"current-task.md", "\n \n\t\n");
    writeFile(pages + u"history.md", "  Did things.\n");
    writeFile(folder + u"/.qkf/projects/shop-front/decisions/use-qt.md", page("Use Qt", nullptr, "Because."));
    // A section headed Supervision counts as policy too, and faceid is read as a phone
    // confirmation. The page title stays Quillmar Policy all the same.
    writeFile(folder + u"/AGENTS.md", "## Supervision\n- faceid: deploy\n");
    const QKFWorkerContext context{.directory = folder, .worker = namedWorker(u"Night Shift!"_s)};

    KnowledgeSnapshot snapshot = workerKnowledgeSnapshot(id, context, now);
    ASSERT_EQ(titles(snapshot.pages), (QStringList{u"History"_s, u"Use Qt"_s, u"Quillmar Policy"_s}));
    EXPECT_EQ(snapshot.pages[0].kind, KnowledgePage::Kind::history);
    EXPECT_EQ(snapshot.pages[0].markdown, u"Did things."_s);
    EXPECT_EQ(snapshot.pages[2].markdown, u"## Supervision\n- faceid: deploy\n\n## Rules in effect\n- **Confirm on the phone** — deploy actions\n"_s);

    writeFile(pages + u"current-task.md", "Write the tests\n");
    // A new snapshot reads the files again, so the task written just now appears, ahead of the
    // history.
    snapshot = workerKnowledgeSnapshot(id, context, now);
    ASSERT_FALSE(snapshot.pages.isEmpty());
    EXPECT_EQ(snapshot.pages[0].kind, KnowledgePage::Kind::currentTask);
    EXPECT_EQ(snapshot.pages[0].title, u"Current Task"_s);
    EXPECT_EQ(snapshot.pages[0].markdown, u"Write the tests"_s);
    EXPECT_EQ(snapshot.pages[0].updatedAt, std::nullopt);

    // A folder where no store can be made gives no pages.
    writeFile(dir.filePath(u"plain-file"_s), "x");
    const QKFWorkerContext broken{.directory = dir.filePath(u"plain-file"_s), .worker = namedWorker(u"x"_s)};
    EXPECT_TRUE(workerKnowledgeSnapshot(id, broken, now).pages.isEmpty());
}
