// The worker journal on real folders: the seeded human pages, the history refreshed in one
// write, the current-task page, and the decision pages with their names, sections and log lines.

#include "QuillmarCore/Knowledge/QKFJournal.h"

#include "QtPrinters.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::knowledge;
using namespace Qt::StringLiterals;

namespace {

using K = WorkerEventKind;

const TaskID kBuildTask(QUuid::fromString(u"{AAAAAAAA-0000-0000-0000-000000000001}"_s));
const TaskID kTestTask(QUuid::fromString(u"{BBBBBBBB-0000-0000-0000-000000000002}"_s));

Date journalTime(int s)
{
    return Date::fromDateTime(QDateTime(QDate(2025, 3, 4), QTime(5, 6, s), QTimeZone::utc()));
}

WorkerEvent journalEvent(K kind, int when, std::optional<TaskID> task)
{
    WorkerEvent e;
    e.id = QUuid::createUuid();
    e.taskID = std::move(task);
    e.kind = std::move(kind);
    e.timestamp = journalTime(when);
    e.ordinal = quint64(when);
    return e;
}

Worker worker(const QString& name, const QString& role = u"builder"_s)
{
    Worker w;
    w.id = WorkerID(QUuid::fromString(u"{11111111-2222-3333-4444-555555555555}"_s));
    w.name = name;
    w.role = role;
    return w;
}

ApprovalDecisionRecord decision(const QString& title, const QString& detail)
{
    ApprovalDecisionRecord record;
    record.requestID = QUuid::fromString(u"{ABCDEF12-3456-7890-ABCD-EF1234567890}"_s);
    record.verdict = u"reject"_s;
    record.decidedBy = u"99999999-0000-0000-0000-000000000000"_s;
    record.decidedAt = journalTime(7);
    record.source = ApprovalDecisionRecord::Source::policyAuto;
    record.workerID = u"11111111-2222-3333-4444-555555555555"_s;
    record.title = title;
    record.detail = detail;
    record.risk = u"caution"_s;
    record.policyVersion = 4;
    return record;
}

QString readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

struct JournalFolder {
    QTemporaryDir dir;
    QKFJournal journal{QKFStore::open(dir.path())};
    QString file(const QString& page) const { return journal.store().root() + u'/' + page; }
    QString log() const { return readAll(file(u"log.md"_s)); }
};

} // namespace

TEST(QKFJournal, SeedsTheFourHumanPagesOnlyWhenMissing)
{
    JournalFolder folder;
    folder.journal.seedWorkerPages(worker(u"Night Shift"_s), journalTime(1));
    EXPECT_EQ(readAll(folder.file(u"workers/night-shift/memory.md"_s)),
              u"---\ntype: memory\nid: workers/night-shift/memory\ntitle: Night Shift \u2014 Memory\n"
              "timestamp: 2025-03-04T05:06:01Z\ntags: []\n---\n\n## Memory\n"
              "_Human-authored. Record Night Shift's durable memory here; Quillmar never overwrites this page._\n"_s);
    for (const QString& page : {u"goals"_s, u"preferences"_s, u"skills"_s})
        EXPECT_TRUE(readAll(folder.file(u"workers/night-shift/"_s + page + u".md"_s))
                        .contains(u"Night Shift's durable "_s + page + u" here"_s))
            << page.toStdString();

    QFile memory(folder.file(u"workers/night-shift/memory.md"_s));
    ASSERT_TRUE(memory.open(QIODevice::WriteOnly | QIODevice::Truncate));
    memory.write("my own notes\n");
    memory.close();
    int replaced = 0;
    QKFStore::setBeforeReplaceHook([&](const QString&) { ++replaced; });
    folder.journal.seedWorkerPages(worker(u"Night Shift"_s), journalTime(2));
    QKFStore::setBeforeReplaceHook({});
    EXPECT_EQ(replaced, 0);
    EXPECT_EQ(readAll(folder.file(u"workers/night-shift/memory.md"_s)), u"my own notes\n"_s);
    EXPECT_FALSE(folder.log().contains(u"memory"_s));

    // The pages are not flushed one by one: a page a power cut took away is written again at
    // the next seeding, and only that page.
    ASSERT_TRUE(QFile::remove(folder.file(u"workers/night-shift/goals.md"_s)));
    QKFStore::setBeforeReplaceHook([&](const QString&) { ++replaced; });
    folder.journal.seedWorkerPages(worker(u"Night Shift"_s), journalTime(3));
    QKFStore::setBeforeReplaceHook({});
    EXPECT_EQ(replaced, 1);
    EXPECT_TRUE(readAll(folder.file(u"workers/night-shift/goals.md"_s)).contains(u"timestamp: 2025-03-04T05:06:03Z"_s));
    EXPECT_EQ(readAll(folder.file(u"workers/night-shift/memory.md"_s)), u"my own notes\n"_s);
}

TEST(QKFJournal, HistoryKeepsEarlierTasksAndIsWrittenOnce)
{
    JournalFolder folder;
    const Worker scout = worker(u"Scout"_s);
    folder.journal.writeHistory(scout, {journalEvent(K::startedTask(u"Build"_s), 1, kBuildTask),
                                        journalEvent(K::finishedTask(true), 2, kBuildTask)},
                                journalTime(3));
    int replaced = 0;
    QKFStore::setBeforeReplaceHook([&](const QString&) { ++replaced; });
    folder.journal.writeHistory(scout, {journalEvent(K::startedTask(u"Test"_s), 4, kTestTask),
                                        journalEvent(K::toolInvoked(u"t1"_s, u"bash"_s, u"make test"_s), 5, kTestTask),
                                        journalEvent(K::idle(), 6, std::nullopt)},
                                journalTime(6));
    QKFStore::setBeforeReplaceHook({});
    EXPECT_EQ(replaced, 1);

    const QString page = readAll(folder.file(u"workers/scout/history.md"_s));
    EXPECT_TRUE(page.contains(u"timestamp: 2025-03-04T05:06:03Z"_s)) << page.toStdString();
    EXPECT_TRUE(page.contains(u"title: Scout \u2014 history"_s));
    const qsizetype build = page.indexOf(u"## Build (aaaaaaaa)"_s);
    const qsizetype test = page.indexOf(u"## Test (bbbbbbbb)"_s);
    const qsizetype general = page.indexOf(u"## General"_s);
    EXPECT_TRUE(build > 0 && build < test && test < general) << page.toStdString();
    EXPECT_TRUE(page.contains(u"Finished task \u2014 success"_s));
    EXPECT_TRUE(page.contains(u"Invoked bash: make test"_s));
    EXPECT_EQ(folder.log().count(u"**Update**"_s), 2);
    EXPECT_TRUE(folder.log().contains(u"[Scout \u2014 history](/workers/scout/history.md)"_s));
}

TEST(QKFJournal, HistoryWithoutEventsOrAFailedWriteLogsNothing)
{
    JournalFolder folder;
    folder.journal.writeHistory(worker(u"Idle One"_s), {}, journalTime(1));
    EXPECT_FALSE(QFile::exists(folder.file(u"workers/idle-one/history.md"_s)));
    EXPECT_FALSE(folder.log().contains(u"Update"_s)) << folder.log().toStdString();
    // Once the page is there, a refresh without events still logs it.
    folder.journal.writeHistory(worker(u"Idle One"_s), {journalEvent(K::idle(), 1, std::nullopt)}, journalTime(1));
    folder.journal.writeHistory(worker(u"Idle One"_s), {}, journalTime(2));
    EXPECT_EQ(folder.log().count(u"(/workers/idle-one/history.md)"_s), 2) << folder.log().toStdString();

    // A link planted at the page: its target stays as it is and no line is logged.
    QTemporaryDir outside;
    const QString target = outside.filePath(u"target.md"_s);
    QFile(target).open(QIODevice::WriteOnly);
    ASSERT_TRUE(QDir().mkpath(folder.file(u"workers/planted"_s)));
    ASSERT_TRUE(QFile::link(target, folder.file(u"workers/planted/history.md"_s)));
    EXPECT_THROW(folder.journal.writeHistory(worker(u"Planted"_s), {journalEvent(K::idle(), 2, std::nullopt)}, journalTime(2)),
                 KnowledgeError);
    EXPECT_EQ(readAll(target), QString());
    EXPECT_FALSE(folder.log().contains(u"Planted"_s));
}

TEST(QKFJournal, CurrentTaskPageIsIdleWithoutATask)
{
    JournalFolder folder;
    folder.journal.writeCurrentTask(worker(u"Scout"_s), std::nullopt, {}, journalTime(1));
    EXPECT_EQ(readAll(folder.file(u"workers/scout/current-task.md"_s)),
              u"---\ntype: current-task\nid: workers/scout/current-task\ntitle: Scout \u2014 current task\n"
              "timestamp: 2025-03-04T05:06:01Z\ntags: []\n---\n\n## Status\nIdle \u2014 no active task.\n"_s);
    EXPECT_FALSE(folder.log().contains(u"current task"_s));
}

TEST(QKFJournal, DecisionPageGolden)
{
    JournalFolder folder;
    ApprovalDecisionRecord record = decision(u"Run make clean"_s, u"make clean"_s);
    record.matchedRuleID = u"rule-7"_s;
    record.taskID = u"AAAAAAAA-0000-0000-0000-000000000001"_s;
    const QString path = folder.journal.writeDecision(u"My App"_s, worker(u"Scout"_s), record, journalTime(8));
    EXPECT_EQ(path, u"projects/my-app/decisions/run-make-clean-abcdef12.md"_s);
    EXPECT_EQ(readAll(folder.file(path)),
              u"---\ntype: decision\nid: projects/my-app/decisions/run-make-clean-abcdef12\n"
              "title: \"Decision: Run make clean\"\ntimestamp: 2025-03-04T05:06:08Z\ntags: []\n---\n\n"
              "## Proposed Action\n```\nmake clean\n```\n\n"
              "## Decision\n- Verdict: reject\n- Decided by: 99999999-0000-0000-0000-000000000000\n"
              "- Source: policyAuto\n- Biometrics satisfied: no\n- Decided at: 2025-03-04T05:06:07Z\n"
              "- Risk: caution\n- Policy version: 4\n- Matched rule: rule-7\n\n"
              "## Context\n- Worker: Scout (builder)\n- Worker ID: 11111111-2222-3333-4444-555555555555\n"
              "- Task ID: AAAAAAAA-0000-0000-0000-000000000001\n- Request ID: ABCDEF12-3456-7890-ABCD-EF1234567890\n"_s)
        << readAll(folder.file(path)).toStdString();
    EXPECT_TRUE(folder.log().contains(u"**Creation** [2025-03-04T05:06:08Z] \u2014 [Decision: Run make clean]"
                                      "(/projects/my-app/decisions/run-make-clean-abcdef12.md)"_s));
}

TEST(QKFJournal, DecisionNamesAndPaths)
{
    const struct {
        QString title;
        std::optional<QString> project;
        QString path;
        QString pageTitle;
    } cases[] = {
        {u"?!?"_s, u"app"_s, u"projects/app/decisions/decision-abcdef12.md"_s, u"Decision: ?!?"_s},
        {QString(), std::nullopt, u"decisions/decision-abcdef12.md"_s, u"Decision: untitled action"_s},
        {u"Deploy"_s, QString(), u"decisions/deploy-abcdef12.md"_s, u"Decision: Deploy"_s},
        {u"Deploy"_s, u"!!!"_s, u"projects/unnamed/decisions/deploy-abcdef12.md"_s, u"Decision: Deploy"_s},
        {u"Deploy"_s, u"acme/crm"_s, u"projects/acme-crm/decisions/deploy-abcdef12.md"_s, u"Decision: Deploy"_s},
    };
    for (const auto& c : cases) {
        JournalFolder folder;
        const QString path = folder.journal.writeDecision(c.project, worker(u"Scout"_s), decision(c.title, u"ls"_s),
                                                          journalTime(1));
        EXPECT_EQ(path, c.path) << c.title.toStdString();
        EXPECT_TRUE(readAll(folder.file(path)).contains(u"title: "_s + QKFFormat::scalar(c.pageTitle)))
            << c.title.toStdString();
    }
}

TEST(QKFJournal, DecisionSectionsLeaveOutWhatIsMissingAndRedactSecrets)
{
    Worker roleless = worker(u"Scout"_s, QString());
    roleless.provider = AgentProvider::codexCLI;
    const QString secret = u"sk-ant-api03-abcdefghijklmnopqrstuvwxyz0123456789"_s;
    const auto [title, sections] =
        QKFJournal::decisionSections(roleless, decision(u"Call"_s, u"curl -H 'x-api-key: "_s + secret + u"' x"_s));
    EXPECT_EQ(title, u"Decision: Call"_s);
    ASSERT_EQ(sections.size(), 3);
    EXPECT_EQ(sections[0].first, u"Proposed Action"_s);
    EXPECT_FALSE(sections[0].second.contains(secret)) << sections[0].second.toStdString();
    EXPECT_TRUE(sections[0].second.startsWith(u"```\ncurl"_s));
    EXPECT_FALSE(sections[1].second.contains(u"Matched rule"_s));
    EXPECT_EQ(sections[2].second, u"- Worker: Scout (codexCLI)\n- Worker ID: 11111111-2222-3333-4444-555555555555\n"
                                  "- Request ID: ABCDEF12-3456-7890-ABCD-EF1234567890"_s);
}

// Every file of the folder, its path and its text, for a grep.
QString everything(const QString& root)
{
    QString all;
    QDirIterator entries(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QString path = entries.next();
        all += path + u'\n' + readAll(path) + u'\n';
    }
    return all;
}

TEST(QKFJournal, NoSecretReachesTheFolder)
{
    const QString secret = u"sk-ant-api03-AbCdEfGhIjKlMnOpQrStUvWxYz0123456789"_s;
    const QString bearer = u"curl -H \"Authorization: Bearer "_s + secret + u"\" https://api.example.test"_s;
    const struct {
        const char* where;
        QString title;
        QString detail;
        QList<WorkerEvent> events;
    } cases[] = {
        {"the title", bearer, u"ls"_s, {}},
        {"the title, approved", bearer, bearer, {}},
        {"a title that is the secret alone", secret, u"ls"_s, {}},
        {"the detail", u"Call"_s, bearer, {}},
        {"a tool's input",
         u"Call"_s,
         u"ls"_s,
         {journalEvent(K::startedTask(u"Fetch with "_s + secret), 1, kBuildTask),
          journalEvent(K::toolInvoked(u"t1"_s, u"Bash"_s, bearer), 2, kBuildTask),
          journalEvent(K::error(u"401 for "_s + secret), 3, std::nullopt)}},
    };
    for (const auto& c : cases) {
        JournalFolder folder;
        const Worker scout = worker(u"Scout"_s);
        for (const QString& verdict : {u"approve"_s, u"reject"_s}) {
            ApprovalDecisionRecord record = decision(c.title, c.detail);
            record.verdict = verdict;
            const QString path = folder.journal.writeDecision(u"App"_s, scout, record, journalTime(8));
            EXPECT_FALSE(path.contains(u"sk-ant"_s)) << c.where << ": " << path.toStdString();
            EXPECT_TRUE(QFile::exists(folder.file(path))) << c.where;
        }
        folder.journal.writeHistory(scout, c.events, journalTime(9));
        if (!c.events.isEmpty()) {
            WorkerTask task;
            task.id = kBuildTask;
            task.title = u"Fetch with "_s + secret;
            folder.journal.writeCurrentTask(scout, task, c.events, journalTime(9));
        }
        const QString all = everything(folder.dir.path());
        EXPECT_FALSE(all.contains(u"AbCdEfGhIjKlMnOpQrStUvWxYz"_s)) << c.where << ":\n" << all.toStdString();
        EXPECT_TRUE(all.contains(u"\u2039redacted: "_s)) << c.where;
    }

    // Nothing left of the title: the page gets the fallback name and title.
    EXPECT_EQ(QKFJournal::decisionSections(worker(u"Scout"_s), decision(u" \n "_s, u"ls"_s)).first,
              u"Decision: untitled action"_s);
    EXPECT_EQ(QKFJournal::decisionName(decision(u" \n "_s, u"ls"_s)), u"decision-abcdef12"_s);
}

TEST(QKFJournal, WorkerNamesStayInsideTheWorkersFolder)
{
    const std::pair<QString, QString> cases[] = {
        {u"!!!"_s, u"workers/unnamed"_s},
        {u"../x"_s, u"workers/x"_s},
        {QString(300, u'a'), u"workers/"_s + QString(300, u'a')},
    };
    for (const auto& [name, folderPath] : cases) {
        EXPECT_EQ(QKFJournal::workerPagesFolder(name), folderPath) << name.toStdString();
        JournalFolder folder;
        if (name.size() < 200) {
            folder.journal.writeCurrentTask(worker(name), std::nullopt, {}, journalTime(1));
            EXPECT_TRUE(QFile::exists(folder.file(folderPath + u"/current-task.md"_s))) << name.toStdString();
        } else {
            // Longer than a file name may be: refused, nothing written outside.
            EXPECT_THROW(folder.journal.writeCurrentTask(worker(name), std::nullopt, {}, journalTime(1)), KnowledgeError);
        }
    }
}
