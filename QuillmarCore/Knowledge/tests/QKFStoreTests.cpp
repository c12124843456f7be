// The page store over real folders: its layout, page writes that keep foreign fields, section
// upserts, the log, the listing, index and check, and what links, FIFOs and paths leading out
// of the store do to each of them.

#include "QuillmarCore/Knowledge/QKFFormat.h"
#include "QuillmarCore/Knowledge/QKFStore.h"

#include "QtPrinters.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace quillmar;
using namespace quillmar::knowledge;
using namespace Qt::StringLiterals;

namespace {

const Date kMarch = Date::fromDateTime(QDateTime(QDate(2025, 3, 4), QTime(5, 6, 7), QTimeZone::utc()));
const Date kApril = Date::fromDateTime(QDateTime(QDate(2025, 4, 1), QTime(9, 0), QTimeZone::utc()));

void write(const QString& path, const QByteArray& bytes)
{
    quillmar::tests::writeTestFile(path, bytes);
}

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

void link(const QString& target, const QString& at)
{
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()), 0);
}

// Every entry below `root`, hidden ones too, with a file's bytes.
QStringList layout(const QString& root)
{
    QStringList entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo entry = it.nextFileInfo();
        const QString name = entry.filePath().sliced(root.size() + 1);
        entries.append(entry.isDir() ? QString(name + u'/') : QString(name + u" = " + QString::fromUtf8(contents(entry.filePath()))));
    }
    entries.sort();
    return entries;
}

QByteArray logOf(const QKFStore& store)
{
    return contents(store.root() + u"/log.md"_s);
}

TEST(QKFStore, openingMakesTheLayoutOnceAndLeavesItAlone)
{
    QTemporaryDir dir;
    const QKFStore store = QKFStore::open(dir.path());
    const QStringList expected{u".index/"_s,    u".linkignore = .index/\n"_s,  u"architecture/"_s, u"decisions/"_s,
                               u"incidents/"_s, u"knowledge/"_s,               u"log.md = # Knowledge Log\n\n"_s,
                               u"playbooks/"_s, u"projects/"_s,                u"security/"_s,     u"workers/"_s};
    EXPECT_EQ(layout(store.root()), expected);
    store.appendLog(QKFLogAction::update, u"x"_s, std::nullopt, kMarch);
    write(store.root() + u"/.linkignore"_s, "mine\n");
    const QStringList changed = layout(store.root());
    (void)QKFStore::open(dir.path());
    EXPECT_EQ(layout(store.root()), changed);
}

TEST(QKFStore, pagePathsAreNormalisedAndNeverLeaveTheStore)
{
    const std::pair<QString, QString> cases[] = {
        {u" /./workers/scout/history\t"_s, u"workers/scout/history.md"_s},
        {u"//././a.md"_s, u"a.md"_s},
        {u"a.MD"_s, u"a.MD.md"_s},
        {u"workers//scout/history"_s, u"workers//scout/history.md"_s},
        {u"../x"_s, u"../x.md"_s},
        {u"/.//etc/passwd"_s, u"/etc/passwd.md"_s},
    };
    for (const auto& [path, normalised] : cases)
        EXPECT_EQ(QKFStore::normalizedPagePath(path), normalised) << path.toStdString();

    QTemporaryDir dir;
    const QKFStore store = QKFStore::open(dir.path() + u"/parent"_s);
    write(dir.path() + u"/parent/x.md"_s, "---\ntype: note\n---\n");
    write(dir.path() + u"/passwd.md"_s, "---\ntype: note\n---\n");
    for (const QString& outside : QStringList{u"../x"_s, u"workers/../../x"_s, u"/.//"_s + dir.path() + u"/passwd"_s}) {
        EXPECT_THROW((void)store.writePage(u"note"_s, outside, u"t"_s, std::nullopt, {}, kMarch, {}), KnowledgeError);
        EXPECT_THROW((void)store.upsertSection(u"note"_s, outside, u"t"_s, u"H"_s, u"x"_s, false, kMarch),
                     KnowledgeError);
        EXPECT_EQ(store.readPage(outside), std::nullopt);
        EXPECT_FALSE(store.pageExists(outside));
    }
    EXPECT_EQ(contents(dir.path() + u"/parent/x.md"_s), "---\ntype: note\n---\n");
    // Doubled slashes name the same page.
    (void)store.writePage(u"note"_s, u"workers//scout/history"_s, u"t"_s, std::nullopt, {}, kMarch, {});
    EXPECT_TRUE(store.pageExists(u"workers/scout/history"_s));
}

TEST(QKFStore, aRewriteKeepsForeignFieldsButNotTheOldTitleOrBody)
{
    QTemporaryDir dir;
    const QKFStore store = QKFStore::open(dir.path());
    write(store.root() + u"/decisions/db.md"_s, "---\ntype: decision\ntitle: Old\nowner: \"ada: x\"\nzeta: 1\n---\nold body\n");
    EXPECT_EQ(store.writePage(u"decision"_s, u"/decisions/db"_s, u"New: db"_s, std::nullopt, {u"a"_s}, kMarch,
                              {{u"Why"_s, u"Fast."_s}}),
              u"decisions/db.md"_s);
    EXPECT_EQ(store.readPage(u"decisions/db.md"_s),
              u"---\ntype: decision\nid: decisions/db\ntitle: \"New: db\"\ntimestamp: 2025-03-04T05:06:07Z\ntags: [a]\n"
              u"owner: \"ada: x\"\nzeta: 1\n---\n\n## Why\nFast.\n"_s);
    // A page that reads as no page keeps nothing.
    write(store.root() + u"/decisions/db.md"_s, "owner: x\n");
    (void)store.writePage(u"decision"_s, u"decisions/db"_s, u"T"_s, std::nullopt, {}, kMarch, {});
    EXPECT_FALSE(store.readPage(u"decisions/db"_s)->contains(u"owner"_s));
}

TEST(QKFStore, pagesWrittenTogetherLandInOrderUpToTheFirstThatCannotBeWritten)
{
    QTemporaryDir dir;
    const QKFStore store = QKFStore::open(dir.path());
    const auto page = [](const QString& path, const QString& body) {
        return QKFStore::PageWrite{u"note"_s, path, u"T"_s, std::nullopt, {}, kMarch, {{u"Body"_s, body}}};
    };
    EXPECT_EQ(store.writePages({page(u"notes/a"_s, u"one"_s), page(u"notes/b"_s, u"two"_s)}),
              (QStringList{u"notes/a.md"_s, u"notes/b.md"_s}));
    EXPECT_TRUE(store.readPage(u"notes/b.md"_s)->contains(u"two"_s));

    // A folder where the second page goes: the first is written, the third is not, and no
    // temporary file is left behind.
    ASSERT_TRUE(QDir().mkpath(store.root() + u"/notes/c.md"_s));
    EXPECT_THROW((void)store.writePages({page(u"notes/a"_s, u"again"_s), page(u"notes/c"_s, u"x"_s),
                                         page(u"notes/d"_s, u"never"_s)}),
                 KnowledgeError);
    EXPECT_TRUE(store.readPage(u"notes/a.md"_s)->contains(u"again"_s));
    EXPECT_FALSE(QFile::exists(store.root() + u"/notes/d.md"_s));
    for (const QString& entry : layout(store.root() + u"/notes"_s))
        EXPECT_FALSE(entry.contains(u".tmp-"_s)) << entry.toStdString();
}

TEST(QKFStore, anUpsertTouchesOneSectionAndLeavesTheFrontmatter)
{
    QTemporaryDir dir;
    const QKFStore store = QKFStore::open(dir.path());
    const QString path = u"workers/scout/current-task"_s;
    (void)store.writePage(u"current-task"_s, path, u"Scout"_s, std::nullopt, {}, kMarch,
                          {{u"Task"_s, u"old task\n\n"_s}, {u"Status"_s, u"- Risk: safe"_s}});
    const QString head = u"---\ntype: current-task\nid: workers/scout/current-task\ntitle: Scout\n"
                         u"timestamp: 2025-03-04T05:06:07Z\ntags: []\n---\n"_s;
    EXPECT_EQ(store.upsertSection(u"other"_s, path, u"Other"_s, u"Task"_s, u"\n  new task\nline two\n"_s, false, kApril),
              u"workers/scout/current-task.md"_s);
    EXPECT_EQ(store.readPage(path), head + u"\n## Task\nnew task\nline two\n\n## Status\n- Risk: safe\n"_s);
    (void)store.upsertSection(u"other"_s, path, u"Other"_s, u"Task"_s, u"third"_s, true, kApril);
    (void)store.upsertSection(u"other"_s, path, u"Other"_s, u"Notes"_s, u"n"_s, false, kApril);
    EXPECT_EQ(store.readPage(path), head + u"\n## Task\nnew task\nline two\nthird\n\n## Status\n- Risk: safe\n\n"
                                           u"## Notes\nn\n"_s);

    // A file without frontmatter, and a missing page, become a fresh one-section page.
    write(store.root() + u"/workers/scout/notes.md"_s, "just text\n## Task\nx\n");
    for (const QString& fresh : {u"workers/scout/notes"_s, u"workers/new/page"_s}) {
        (void)store.upsertSection(u"note"_s, fresh, u"Notes"_s, u"Task"_s, u"y"_s, true, kApril);
        EXPECT_EQ(store.readPage(fresh), u"---\ntype: note\nid: "_s + fresh + u"\ntitle: Notes\n"
                                             u"timestamp: 2025-04-01T09:00:00Z\ntags: []\n---\n\n## Task\ny\n"_s);
    }
}

TEST(QKFStore, logLinesNameTheActionTheTimeAndThePage)
{
    QTemporaryDir dir;
    const QKFStore store = QKFStore::open(dir.path());
    store.appendLog(QKFLogAction::creation, u"Run\nreport"_s, u"projects/x/knowledge/run-1"_s, kMarch);
    store.appendLog(QKFLogAction::deprecation, u"Old [page]"_s, std::nullopt, kMarch);
    EXPECT_EQ(logOf(store), "# Knowledge Log\n\n"
                            "- **Creation** [2025-03-04T05:06:07Z] \u2014 [Run report](/projects/x/knowledge/run-1.md)\n"
                            "- **Deprecation** [2025-03-04T05:06:07Z] \u2014 Old [page]\n");
    ASSERT_TRUE(QFile::remove(store.root() + u"/log.md"_s));
    store.appendLog(QKFLogAction::update, u"t"_s, u"a.md"_s, kApril);
    EXPECT_EQ(logOf(store), "- **Update** [2025-04-01T09:00:00Z] \u2014 [t](/a.md)\n");

    for (const QKFLogAction action : {QKFLogAction::creation, QKFLogAction::update, QKFLogAction::deprecation})
        EXPECT_EQ(qkfLogActionFromRawValue(qkfLogActionRawValue(action)), action);
    EXPECT_EQ(qkfLogActionFromRawValue(u"creation"), std::nullopt);
    EXPECT_EQ(qkfLogActionFromRawValue(u"Creation "), std::nullopt);
}

TEST(QKFStore, theListingIndexAndCheckCoverThePagesOnly)
{
    QTemporaryDir dir;
    QTemporaryDir elsewhere;
    const QKFStore store = QKFStore::open(dir.path());
    (void)store.writePage(u"history"_s, u"workers/scout/history"_s, u"Scout's history"_s, std::nullopt, {}, kMarch, {});
    write(store.root() + u"/decisions/x.md"_s, "---\ntitle:\n---\n");
    write(store.root() + u"/knowledge/memory/log.md"_s, "no frontmatter");
    write(store.root() + u"/knowledge/notes.MD"_s, "---\ntype: note\n---\n");
    write(store.root() + u"/knowledge/.hidden.md"_s, "x");
    write(store.root() + u"/.index/cached.md"_s, "x");
    write(store.root() + u"/top.md"_s, "---\ntype: note\ntitle: Top\n---\n");
    write(elsewhere.path() + u"/outside.md"_s, "---\ntype: note\n---\n");
    link(elsewhere.path() + u"/outside.md"_s, store.root() + u"/knowledge/linked.md"_s);
    link(elsewhere.path(), store.root() + u"/linked-folder"_s);

    EXPECT_EQ(store.listPages(), (QStringList{u"decisions/x.md"_s, u"knowledge/memory/log.md"_s, u"top.md"_s,
                                              u"workers/scout/history.md"_s}));
    store.rebuildIndex();
    EXPECT_EQ(contents(store.root() + u"/index.md"_s),
              "# QKF Index\n\n## .\n- [Top](/top.md)\n\n## decisions\n- [x](/decisions/x.md)\n\n"
              "## knowledge\n- [log](/knowledge/memory/log.md)\n\n"
              "## workers\n- [Scout's history](/workers/scout/history.md)\n");
    // The index is no page of its own.
    EXPECT_FALSE(store.listPages().contains(u"index.md"_s));

    const QStringList noType{u"missing required QKF frontmatter key: type"_s};
    const QStringList noFrontmatter{u"missing YAML frontmatter (--- \u2026 ---)"_s};
    EXPECT_EQ(store.lint(), (QList<std::pair<QString, QStringList>>{{u"decisions/x.md"_s, noType},
                                                                    {u"knowledge/memory/log.md"_s, noFrontmatter}}));
}

TEST(QKFStore, workerAndProjectFoldersAreNamedBySlug)
{
    QTemporaryDir dir;
    const QKFStore store = QKFStore::open(dir.path());
    EXPECT_EQ(store.workerFolder(u"!!!"_s), store.root() + u"/workers/unnamed"_s);
    EXPECT_EQ(store.projectFolder(u"Night Shift!!"_s), store.root() + u"/projects/night-shift"_s);
    EXPECT_TRUE(QFileInfo(store.root() + u"/workers/unnamed"_s).isDir());
    EXPECT_TRUE(QFileInfo(store.root() + u"/projects/night-shift"_s).isDir());
    QTemporaryDir elsewhere;
    link(elsewhere.path(), store.root() + u"/workers/scout"_s);
    EXPECT_THROW((void)store.workerFolder(u"Scout"_s), KnowledgeError);
}

// A folder outside the store holding one page, which no store call may change.
struct Outside {
    QTemporaryDir dir;
    QString target = dir.path() + u"/target.md"_s;
    Outside() { write(target, "---\ntype: mine\nsecret: kept\n---\n"); }
    [[nodiscard]] QStringList now() const { return layout(dir.path()); }
};

TEST(QKFStoreSafety, aLinkOnTheWayOrAtThePageLeavesItsTargetAloneAndFailsTheCall)
{
    const struct {
        const char* where;
        QString at;
        bool toFolder;
        // The outside page as a page path through the link.
        QString throughLink;
    } plants[] = {
        {"the page", u"/.qkf/workers/scout/history.md"_s, false, u"workers/scout/history"_s},
        {"a worker folder", u"/.qkf/workers/scout"_s, true, u"workers/scout/target"_s},
        {"the workers folder", u"/.qkf/workers"_s, true, u"workers/target"_s},
        {"the store folder", u"/.qkf"_s, true, u"target"_s},
    };
    for (const auto& plant : plants) {
        QTemporaryDir dir;
        const Outside outside;
        const QKFStore store = QKFStore::open(dir.path());
        const QString place = dir.path() + plant.at;
        QDir(place).removeRecursively();
        QDir().mkpath(place.left(place.lastIndexOf(u'/')));
        link(plant.toFolder ? outside.dir.path() : outside.target, place);
        const QStringList before = outside.now();
        const QString page = u"workers/scout/history"_s;
        EXPECT_THROW((void)store.writePage(u"history"_s, page, u"t"_s, std::nullopt, {}, kMarch, {}), KnowledgeError)
            << plant.where;
        EXPECT_THROW((void)store.upsertSection(u"history"_s, page, u"t"_s, u"A"_s, u"a"_s, false, kMarch),
                     KnowledgeError)
            << plant.where;
        EXPECT_EQ(store.readPage(page), std::nullopt) << plant.where;
        EXPECT_EQ(store.readPage(plant.throughLink), std::nullopt) << plant.where;
        EXPECT_THROW((void)store.writePage(u"note"_s, plant.throughLink, u"t"_s, std::nullopt, {}, kMarch, {}),
                     KnowledgeError)
            << plant.where;
        EXPECT_EQ(outside.now(), before) << plant.where;
    }
    // A store folder that is a link is not opened.
    QTemporaryDir dir;
    const Outside outside;
    link(outside.dir.path(), dir.path() + u"/.qkf"_s);
    EXPECT_THROW((void)QKFStore::open(dir.path()), KnowledgeError);
    EXPECT_EQ(outside.now(), QStringList{u"target.md = ---\ntype: mine\nsecret: kept\n---\n"_s});
}

TEST(QKFStoreSafety, aLogThatIsALinkGetsNoLine)
{
    QTemporaryDir dir;
    const Outside outside;
    const QKFStore store = QKFStore::open(dir.path());
    ASSERT_TRUE(QFile::remove(store.root() + u"/log.md"_s));
    link(outside.target, store.root() + u"/log.md"_s);
    const QStringList before = outside.now();
    store.appendLog(QKFLogAction::creation, u"t"_s, u"a"_s, kMarch);
    EXPECT_EQ(outside.now(), before);
    EXPECT_TRUE(QFileInfo(store.root() + u"/log.md"_s).isSymLink());
}

TEST(QKFStoreSafety, aLinkPlantedWhileAPageIsWrittenIsReplacedNotFollowed)
{
    QTemporaryDir dir;
    const Outside outside;
    const QKFStore store = QKFStore::open(dir.path());
    const QString folder = store.root() + u"/workers/scout"_s;
    const QString page = u"workers/scout/history"_s;
    (void)store.writePage(u"history"_s, page, u"first"_s, std::nullopt, {}, kMarch, {});
    const QStringList before = outside.now();
    const struct Reset {
        ~Reset() { QKFStore::setBeforeReplaceHook({}); }
    } reset;

    // The page swapped for a link: the rename puts the page in the link's place.
    QKFStore::setBeforeReplaceHook([&](const QString& name) {
        ASSERT_EQ(name, u"history.md"_s);
        ASSERT_TRUE(QFile::remove(folder + u"/history.md"_s));
        link(outside.target, folder + u"/history.md"_s);
    });
    (void)store.writePage(u"history"_s, page, u"second"_s, std::nullopt, {}, kMarch, {});
    EXPECT_EQ(outside.now(), before);
    EXPECT_FALSE(QFileInfo(folder + u"/history.md"_s).isSymLink());
    EXPECT_EQ(QKFFormat::frontmatter(store.readPage(page).value())->value(u"title"_s), u"second"_s);

    // The folder moved away and a link put in its place: the page lands in the moved folder.
    QKFStore::setBeforeReplaceHook([&](const QString&) {
        ASSERT_TRUE(QDir().rename(folder, folder + u"-moved"_s));
        link(outside.dir.path(), folder);
    });
    (void)store.upsertSection(u"history"_s, page, u"t"_s, u"A"_s, u"a"_s, false, kMarch);
    EXPECT_EQ(outside.now(), before);
    EXPECT_TRUE(contents(folder + u"-moved/history.md"_s).contains("## A\na\n"));
}

TEST(QKFStoreSafety, fifosFoldersAndHugePagesReadAsUnreadable)
{
    QTemporaryDir dir;
    const QKFStore store = QKFStore::open(dir.path());
    QDir().mkpath(store.root() + u"/workers/scout"_s);
    ASSERT_EQ(::mkfifo(QFile::encodeName(store.root() + u"/workers/scout/history.md"_s).constData(), 0600), 0);
    QDir().mkpath(store.root() + u"/workers/scout/folder.md"_s);
    for (const QString& page : {u"workers/scout/history"_s, u"workers/scout/folder"_s}) {
        EXPECT_EQ(store.readPage(page), std::nullopt) << page.toStdString();
        EXPECT_TRUE(store.pageExists(page));
        EXPECT_THROW((void)store.writePage(u"history"_s, page, u"t"_s, std::nullopt, {}, kMarch, {}), KnowledgeError);
        EXPECT_THROW((void)store.upsertSection(u"history"_s, page, u"t"_s, u"A"_s, u"a"_s, false, kMarch),
                     KnowledgeError);
    }
    // A FIFO log takes no line and does not block.
    ASSERT_TRUE(QFile::remove(store.root() + u"/log.md"_s));
    ASSERT_EQ(::mkfifo(QFile::encodeName(store.root() + u"/log.md"_s).constData(), 0600), 0);
    store.appendLog(QKFLogAction::creation, u"t"_s, std::nullopt, kMarch);

    // A page past the size read back keeps no fields and counts as no page.
    QByteArray huge = "---\ntype: note\nowner: ada\n---\n";
    huge.append(QByteArray(QKFStore::kLargestPageBytes + 1 - huge.size(), 'x'));
    write(store.root() + u"/knowledge/huge.md"_s, huge);
    EXPECT_EQ(store.lint(), (QList<std::pair<QString, QStringList>>{
                                {u"knowledge/huge.md"_s, {u"missing YAML frontmatter (--- \u2026 ---)"_s}}}));
    (void)store.writePage(u"note"_s, u"knowledge/huge"_s, u"t"_s, std::nullopt, {}, kMarch, {});
    EXPECT_FALSE(store.readPage(u"knowledge/huge"_s)->contains(u"owner"_s));
}

} // namespace
