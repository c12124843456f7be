// The box's knowledge over a real page store and real outbox and inbox folders: which turns
// fold, what a fold writes, prunes and tells the phones, and what a worker's inbox is given.

#include "QuillmarSupervisorKit/Runtime/SupervisorBoxKnowledge.h"

#include "SupervisorCaseFixture.h"

#include "QuillmarCore/Workspaces/SessionWorkspace.h"

#include "protocol/Messages/Payload.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace quillmar::tests {
namespace box_knowledge_tests {

using namespace Qt::StringLiterals;
using supervisor::SupervisorBoxKnowledge;

// The parent folders are made first, so a test can name a path in an outbox or a page folder that
// does not exist yet. A failed ASSERT here leaves only this helper and the test goes on, so a
// write that failed shows up in the later checks too. The file is closed when it goes out of
// scope, so its bytes are on disk before the next step reads them.
void writeFile(const QString& path, const QByteArray& bytes)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A file that is missing or cannot be opened reads as empty, so a check on its content fails as a
// plain mismatch.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The expected page name comes from the report's bytes alone: "run-", the first 12 hex digits of
// their SHA-256, then ".md". Neither the file name, the case nor the time takes part, which is why
// two outbox files with equal bytes lead to one page.
QString runPage(const QByteArray& report)
{
    return u"run-" + QString::fromLatin1(QCryptographicHash::hash(report, QCryptographicHash::Sha256).toHex().left(12))
           + u".md";
}

class SupervisorBoxKnowledgeTest : public SupervisorCaseFixture {
protected:
    // The base SetUp has to run first, because the root, the sessions and the clock it prepares go
    // into the Deps. If the store is not there, the ASSERT fails in SetUp and gtest skips the test
    // body, so the tests can use store() without checking it.
    void SetUp() override
    {
        SupervisorCaseFixture::SetUp();
        m_knowledge = std::make_unique<SupervisorBoxKnowledge>(SupervisorBoxKnowledge::Deps{
            .workspaceRoot = root(),
            .sessions = m_sessions,
            .clock = m_clock,
            .workerName = [this](const WorkerID& id) -> std::optional<QString> {
                // Only m_worker has a name, and "Probe" is what the page's heading line must show.
                return id == m_worker ? std::optional<QString>(u"Probe"_s) : std::nullopt;
            },
            .broadcast = [this](Payload payload) -> QCoro::Task<void> {
                // Nothing is sent. The payloads are kept in the order they were broadcast, so the
                // tests can check both their number and their order.
                m_broadcasts.append(std::move(payload));
                co_return;
            },
            .log = logger()});
        ASSERT_TRUE(m_knowledge->store());
    }

    // The session is read again at the end because `made` was taken before the metadata was
    // written and would lack it.
    WorkSession solutionCase(const std::optional<QString>& solution, const QList<std::pair<QString, QString>>& metadata = {})
    {
        const WorkSession made = m_sessions->sessionOrCreate(WorkSessionID::random(), u"Held case"_s, m_owner,
                                                             solution, {}, m_clock->now());
        for (const auto& [key, value] : metadata)
            (void)m_sessions->setSessionMetadata(key, value, made.id, m_clock->now());
        return *m_sessions->session(made.id);
    }

    [[nodiscard]] QString outbox(const WorkSession& session) const
    {
        return workspaces::SessionWorkspace::make(session.id, root()).outboxFolder();
    }
    // Takes the folder's slug and not the solution's name, so each test spells out the mapping it
    // expects, such as "My Bot, v2!" to "my-bot-v2".
    [[nodiscard]] QString pages(const QString& slug) const
    {
        return m_knowledge->store()->root() + u"/projects/" + slug + u"/knowledge";
    }

    // The defaults describe a turn that folds. The task is run to its end here, so pages and
    // broadcasts can be checked on the next line.
    void fold(const WorkSession& session, bool succeeded = true, std::optional<QString> summary = u"Done"_s)
    {
        runWithin(m_knowledge->foldFinishedRun(m_worker, session.id, succeeded, std::move(summary)));
    }

    std::unique_ptr<SupervisorBoxKnowledge> m_knowledge;
    const WorkerID m_worker = WorkerID::random();
    QList<Payload> m_broadcasts;
};

// Five outbox entries must end as one page: two hold the same bytes, one is too large, one is an
// image and one is a link to a file outside the outbox.
TEST_F(SupervisorBoxKnowledgeTest, ASuccessfulTurnFoldsEachReportOnceAndTellsThePhones)
{
    const WorkSession session = solutionCase(u"Research Bot"_s);
    const QByteArray report = "# Findings\n\nThe cache is cold.\n";
    writeFile(outbox(session) + u"/findings.md", report);
    writeFile(outbox(session) + u"/copy.txt", report);
    // 65537 bytes is 64 KiB plus one. Were it folded, the folder would hold a second page and the
    // count below would be 2.
    writeFile(outbox(session) + u"/large.md", QByteArray(65537, 'x'));
    writeFile(outbox(session) + u"/chart.png", "png");
    writeFile(root() + u"/secret.md", "host file");
    // The link has a fitting name and a small target, so only its being a link can keep the host
    // file out of the knowledge pages.
    ASSERT_TRUE(QFile::link(root() + u"/secret.md", outbox(session) + u"/linked.md"));

    fold(session);
    const QString page = pages(u"research-bot"_s) + u'/' + runPage(report);
    const QString text = QString::fromUtf8(readFile(page));
    EXPECT_TRUE(text.contains(u"Report from Probe \u00b7 Held case \u00b7 "_s)) << text.toStdString();
    EXPECT_TRUE(text.contains(u" \u00b7 case:" + session.id.description()));
    EXPECT_TRUE(text.contains(u"The cache is cold."_s));
    EXPECT_EQ(QDir(pages(u"research-bot"_s)).entryList(QDir::Files).size(), 1);

    // One fold sends two messages in a fixed order: the worker's event first, then the solution's
    // new snapshot.
    ASSERT_EQ(m_broadcasts.size(), 2);
    const auto* event = m_broadcasts.at(0).as<Payload::EventCase>();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->_0.workerID, m_worker);
    EXPECT_EQ(event->_0.kind, WorkerEventKind::unknown(u"Kept 1 report(s) as knowledge for Research Bot"_s));
    const auto* snapshot = m_broadcasts.at(1).as<Payload::KnowledgeSnapshotMessageCase>();
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->_0.solutionID, u"Research Bot"_s);
    ASSERT_EQ(snapshot->_0.pages.size(), 1);
    EXPECT_TRUE(snapshot->_0.pages.first().markdown.contains(u"The cache is cold."_s));

    // The store's folders and files are this user's alone, as the rest of the root.
    const QString store = m_knowledge->store()->root();
    // Only the group and other bits are masked, so the owner's own permissions are left unchecked.
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                                            | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    for (const QString& file : QStringList{page, store + u"/log.md"_s, store + u"/.linkignore"_s})
        EXPECT_EQ(QFileInfo(file).permissions() & others, QFileDevice::Permissions{}) << file.toStdString();
    for (const QString& folder : QStringList{store, pages(u"research-bot"_s)})
        EXPECT_EQ(QFileInfo(folder).permissions() & others, QFileDevice::Permissions{}) << folder.toStdString();

    // The same report next turn is already folded: nothing is written or sent.
    m_broadcasts.clear();
    // The outbox still holds the same files, so a repeat is recognised by what was folded before
    // and not by an emptied outbox.
    fold(session);
    EXPECT_TRUE(m_broadcasts.isEmpty());
}

// Each row starts from a turn that would fold and changes what its label names. The last row shows
// that the metadata value "session" still folds, where "off" does not.
TEST_F(SupervisorBoxKnowledgeTest, TurnsThatAreNotWorkOrCasesWithoutASolutionFoldNothing)
{
    const struct {
        const char* what;
        std::optional<QString> solution;
        QList<std::pair<QString, QString>> metadata;
        bool succeeded;
        std::optional<QString> summary;
        bool folds;
    } cases[] = {
        {"failed turn", u"Bot"_s, {}, false, u"Done"_s, false},
        {"no solution", std::nullopt, {}, true, u"Done"_s, false},
        {"empty solution", u""_s, {}, true, u"Done"_s, false},
        {"toolchain status", u"Bot"_s, {}, true, u"Toolchain ready: node"_s, false},
        {"index status", u"Bot"_s, {}, true, u"Knowledge index rebuilt"_s, false},
        {"memory off", u"Bot"_s, {{u"memory"_s, u"off"_s}}, true, u"Done"_s, false},
        {"memory session", u"Bot"_s, {{u"memory"_s, u"session"_s}}, true, u"Done"_s, true},
    };
    int round = 0;
    for (const auto& row : cases) {
        const WorkSession session = solutionCase(row.solution, row.metadata);
        // The running number gives each row its own bytes, "Report 0" to "Report 6". Several rows
        // share the solution "Bot", so with equal bytes a row that folded by mistake could make a
        // later one look already folded.
        writeFile(outbox(session) + u"/report.md", "Report " + QByteArray::number(round++));
        m_broadcasts.clear();
        fold(session, row.succeeded, row.summary);
        // Two is the event plus the snapshot of a single fold.
        EXPECT_EQ(m_broadcasts.size(), row.folds ? 2 : 0) << row.what;
    }
}

TEST_F(SupervisorBoxKnowledgeTest, AFoldKeepsTheNewestThirtyRunPagesInTheSlugFolder)
{
    const WorkSession session = solutionCase(u"My Bot, v2!"_s);
    const QString folder = pages(u"my-bot-v2"_s);
    const QDateTime old = QDateTime::currentDateTimeUtc().addDays(-10);
    for (int i = 0; i < 30; ++i) {
        // The names have twelve digits after "run-", the same shape as real run pages, so pruning
        // treats them as such.
        const QString path = folder + u"/run-" + QString::number(100000000000 + i) + u".md";
        writeFile(path, "old run");
        QFile file(path);
        // ReadWrite keeps the content, where WriteOnly alone would truncate it, and setFileTime
        // needs an open file. The times are one second apart, so page 0 is the oldest.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(old.addSecs(i), QFileDevice::FileModificationTime));
    }
    writeFile(folder + u"/notes.md", "kept by hand");
    QFile notes(folder + u"/notes.md");
    ASSERT_TRUE(notes.open(QIODevice::ReadWrite));
    // The note is dated 15 days back, older than all the run pages at about 10. Pruning by age
    // alone would take it first, so its survival shows that only run pages are counted and
    // removed.
    ASSERT_TRUE(notes.setFileTime(old.addDays(-5), QFileDevice::FileModificationTime));
    notes.close();

    writeFile(outbox(session) + u"/report.md", "A new report");
    fold(session);
    // 30 old pages and the new one make 31, so exactly the oldest goes and page 1 stays.
    EXPECT_FALSE(QFileInfo::exists(folder + u"/run-100000000000.md"));
    EXPECT_TRUE(QFileInfo::exists(folder + u"/run-100000000001.md"));
    EXPECT_TRUE(QFileInfo::exists(folder + u'/' + runPage("A new report")));
    EXPECT_TRUE(QFileInfo::exists(folder + u"/notes.md"));
}

// The name comes back as it was asked for, not as a slug, and the time is the injected clock's, so
// the comparison is exact.
TEST_F(SupervisorBoxKnowledgeTest, ASnapshotOfASolutionWithoutPagesStillNamesIt)
{
    const KnowledgeSnapshot snapshot = m_knowledge->solutionKnowledgeSnapshot(u"Nobody"_s);
    EXPECT_TRUE(snapshot.pages.isEmpty());
    EXPECT_EQ(snapshot.solutionID, u"Nobody"_s);
    EXPECT_EQ(snapshot.generatedAt, m_clock->now());
}

class SupervisorKnowledgeStagingTest : public SupervisorBoxKnowledgeTest {
protected:
    // The content names the slug, so a staged copy can be traced to the solution it came from.
    void addPage(const QString& slug, const QString& name = u"page.md"_s)
    {
        writeFile(m_knowledge->store()->root() + u"/projects/" + slug + u"/knowledge/" + name, "# " + slug.toUtf8());
    }
    [[nodiscard]] QString inbox() const { return root() + u"/inbox"; }
};

// Own pages go to knowledge/knowledge and the others' to knowledge/shared/<slug>/knowledge. The
// own solution is also in the alsoKnows list and must not appear a second time under shared.
TEST_F(SupervisorKnowledgeStagingTest, TheOwnSolutionAndUpToFiveOthersWithFilesAreStagedWithAReadme)
{
    addPage(u"own-bot"_s);
    for (const QString& slug : {u"other-one"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s, u"f"_s})
        addPage(slug);
    ASSERT_TRUE(QDir().mkpath(m_knowledge->store()->root() + u"/projects/empty-bot"));
    const WorkSession session =
        solutionCase(u"Own Bot"_s, {{u"knowledge.alsoKnows"_s, u"Own Bot, Other One, Empty Bot, b, c, d, e, f"_s}});

    m_knowledge->stageKnowledge(inbox(), session);
    EXPECT_EQ(readFile(inbox() + u"/knowledge/knowledge/page.md"), "# own-bot");
    EXPECT_EQ(readFile(inbox() + u"/knowledge/shared/other-one/knowledge/page.md"), "# other-one");
    EXPECT_TRUE(QFileInfo::exists(inbox() + u"/knowledge/shared/d/knowledge/page.md"));
    // Without the own solution the list runs Other One, Empty Bot, b, c, d, e, f, which makes e
    // the sixth. Empty Bot is counted in that order although it has no files and gets no line in
    // the README.
    EXPECT_FALSE(QFileInfo::exists(inbox() + u"/knowledge/shared/e")) << "a sixth other solution";
    EXPECT_FALSE(QFileInfo::exists(inbox() + u"/knowledge/shared/own-bot"));
    // The logged count covers the own solution's pages only: 1, although four shared pages were
    // copied as well.
    EXPECT_EQ(m_log, QStringList{u"staged 1 knowledge page(s) for Own Bot"_s});
    EXPECT_EQ(QString::fromUtf8(readFile(inbox() + u"/knowledge/shared/README.md")),
              u"# Shared knowledge\n"
              u"\n"
              u"The person asked this case to also know these other bots' work. Each directory is\n"
              u"another Solution's knowledge pages, copied read-only. They are not your own memory;\n"
              u"cite them as \"<name>'s notes\" when you rely on them.\n"
              u"\n"
              u"- **Other One** \u2014 `shared/other-one/` (1 page(s))\n"
              u"- **b** \u2014 `shared/b/` (1 page(s))\n"
              u"- **c** \u2014 `shared/c/` (1 page(s))\n"
              u"- **d** \u2014 `shared/d/` (1 page(s))"_s);
}

// The separator splits words in the slug, giving "other-line", but is dropped from the shown name,
// giving "OtherLine".
TEST_F(SupervisorKnowledgeStagingTest, WithoutASolutionOnlyTheSharedPartIsStagedAndNoneWithFilesWritesNoReadme)
{
    addPage(u"other-line"_s);
    // A line separator in the id adds no line of its own to the README.
    m_knowledge->stageKnowledge(inbox(),
                                solutionCase(std::nullopt, {{u"knowledge.alsoKnows"_s, u"Other\u2028Line"_s}}));
    EXPECT_FALSE(QFileInfo::exists(inbox() + u"/knowledge/knowledge"));
    EXPECT_TRUE(QFileInfo::exists(inbox() + u"/knowledge/shared/other-line/knowledge/page.md"));
    EXPECT_TRUE(QString::fromUtf8(readFile(inbox() + u"/knowledge/shared/README.md"))
                    .endsWith(u"\n- **OtherLine** \u2014 `shared/other-line/` (1 page(s))"_s));

    // A fresh inbox is used, since the first one already holds a README.
    const QString second = root() + u"/second-inbox";
    m_knowledge->stageKnowledge(second, solutionCase(std::nullopt, {{u"knowledge.alsoKnows"_s, u"Missing"_s}}));
    EXPECT_FALSE(QFileInfo::exists(second + u"/knowledge/shared/README.md"));
}

// The solution has a page to stage, so the outside folder stays empty because the link is not
// written through and not for want of files.
TEST_F(SupervisorKnowledgeStagingTest, ALinkInTheInboxIsNotFollowed)
{
    addPage(u"own"_s);
    const QString outside = root() + u"/outside";
    ASSERT_TRUE(QDir().mkpath(outside));
    ASSERT_TRUE(QDir().mkpath(inbox()));
    ASSERT_TRUE(QFile::link(outside, inbox() + u"/knowledge"));
    m_knowledge->stageKnowledge(inbox(), solutionCase(u"Own"_s));
    EXPECT_TRUE(QDir(outside).isEmpty());
}

} // namespace box_knowledge_tests
} // namespace quillmar::tests
