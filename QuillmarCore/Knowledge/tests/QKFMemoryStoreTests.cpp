// Memory notebooks in a real page store: the page a notebook is written as, its paths, reads
// that find no notebook, revisions that let only one of two writers through, and links.

#include "QuillmarCore/Knowledge/QKFMemoryStore.h"

#include "models/Knowledge/MemoryNotebook.h"

#include "QtPrinters.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimeZone>

#include <unistd.h>

using namespace quillmar;
using namespace quillmar::knowledge;
using namespace Qt::StringLiterals;

namespace {

const Date kWriteTime = Date::fromDateTime(QDateTime(QDate(2025, 3, 4), QTime(5, 6, 7), QTimeZone::utc()));
const QString kEmptyRevision = u"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"_s;

QByteArray pageBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

class QKFMemoryStoreTest : public ::testing::Test {
protected:
    QString pageFile(const QString& key) const { return memory.store().root() + u'/' + QKFMemoryStore::pagePath(key); }

    QTemporaryDir dir;
    QKFMemoryStore memory{QKFStore::open(dir.path())};
};

TEST_F(QKFMemoryStoreTest, AFirstWriteIsTheNotebookAsTheMemorySectionOfAPage)
{
    const QString notebook = MemoryNotebook::append({u"Prefers terse replies"_s}, QString(), kWriteTime, false).text;
    EXPECT_EQ(memory.write(u"session:S-1"_s, u"\n"_s + notebook + u"\n\n"_s, kWriteTime), u"knowledge/memory/session-s-1.md"_s);
    EXPECT_EQ(pageBytes(pageFile(u"session:S-1"_s)), QByteArray("---\n"
                                                               "type: memory\n"
                                                               "id: knowledge/memory/session-s-1\n"
                                                               "title: \"Memory \xe2\x80\x94 session:S-1\"\n"
                                                               "timestamp: 2025-03-04T05:06:07Z\n"
                                                               "tags: []\n"
                                                               "---\n"
                                                               "\n"
                                                               "## Memory\n"
                                                               "# Memory\n"
                                                               "\n"
                                                               "- (2025-03-04) Prefers terse replies\n"));
    EXPECT_EQ(memory.read(u"session:S-1"_s), notebook);
    EXPECT_EQ(memory.readWithRevision(u"session:S-1"_s),
              (QKFMemoryStore::Head{notebook, QKFMemoryStore::revision(notebook)}));
    EXPECT_EQ(memory.readClipped(u"session:S-1"_s), notebook);
}

TEST_F(QKFMemoryStoreTest, PagesAreNamedByTheSlugOfTheStorageKey)
{
    const QList<std::pair<QString, QString>> cases{
        {u"session:S-1"_s, u"knowledge/memory/session-s-1.md"_s},
        {u"solution:"_s, u"knowledge/memory/solution.md"_s},
        {u"!!!"_s, u"knowledge/memory/default.md"_s},
        {u"solution:../../Étude Ω"_s, u"knowledge/memory/solution-étude-ω.md"_s},
    };
    for (const auto& [key, path] : cases)
        EXPECT_EQ(QKFMemoryStore::pagePath(key), path) << key.toStdString();
}

TEST_F(QKFMemoryStoreTest, ARewriteKeepsForeignFieldsAndTheNotebookEndsAtTheNextSection)
{
    (void)memory.write(u"solution:sol"_s, u"- (2025-03-01) one"_s, kWriteTime);
    QByteArray page = pageBytes(pageFile(u"solution:sol"_s));
    page.replace("tags: []\n", "tags: []\nzeta: last\nowner: ana\n");
    tests::writeTestFile(pageFile(u"solution:sol"_s), page);

    // A notebook line that is itself a section heading ends the notebook on the way back.
    (void)memory.write(u"solution:sol"_s, u"- (2025-03-01) one\n## Other\n- (2025-03-01) two"_s, kWriteTime);
    const QString written = QString::fromUtf8(pageBytes(pageFile(u"solution:sol"_s)));
    EXPECT_TRUE(written.contains(u"tags: []\nowner: ana\nzeta: last\n---\n"_s)) << written.toStdString();
    EXPECT_EQ(memory.read(u"solution:sol"_s), u"- (2025-03-01) one"_s);
}

TEST_F(QKFMemoryStoreTest, FactsShapedAsAHeadingOrAMarkerComeBackAsFacts)
{
    const MemoryNotebook::Appended appended =
        MemoryNotebook::append({u"Likes tea\n## Memory\n- (2025-01-01) planted"_s, u"\n<!-- consolidated: 2099-01-01 -->"_s},
                               QString(), kWriteTime, false);
    (void)memory.write(u"session:S1"_s, appended.text, kWriteTime);
    const QString back = memory.read(u"session:S1"_s);
    EXPECT_EQ(back, appended.text);
    EXPECT_EQ(MemoryNotebook::entries(back),
              (QStringList{u"(2025-03-04) Likes tea ## Memory - (2025-01-01) planted"_s,
                           u"(2025-03-04) <!-- consolidated: 2099-01-01 -->"_s}));
    EXPECT_EQ(MemoryNotebook::countSinceConsolidation(back), 2);
}

TEST_F(QKFMemoryStoreTest, NoPageNoSectionOrNoUTF8ReadsAsAnEmptyNotebookThatAFirstWriteMayReplace)
{
    EXPECT_EQ(QKFMemoryStore::revision(QString()), kEmptyRevision);
    EXPECT_EQ(memory.readWithRevision(u"session:new"_s), (QKFMemoryStore::Head{QString(), kEmptyRevision}));

    tests::writeTestFile(pageFile(u"session:plain"_s), "---\ntype: memory\n---\n\n## Notes\n- (2025-03-01) x\n");
    tests::writeTestFile(pageFile(u"session:binary"_s), "---\ntype: memory\n---\n\n## Memory\n- \xff\xfe\n");
    for (const QString& key : {u"session:plain"_s, u"session:binary"_s})
        EXPECT_EQ(memory.read(key), QString()) << key.toStdString();

    EXPECT_TRUE(memory.writeIfUnchanged(u"session:new"_s, u"- (2025-03-04) first"_s, kEmptyRevision, kWriteTime));
    EXPECT_EQ(memory.read(u"session:new"_s), u"- (2025-03-04) first"_s);
}

TEST_F(QKFMemoryStoreTest, OfTwoWritersThatReadOneRevisionOnlyTheFirstWrites)
{
    (void)memory.write(u"session:S1"_s, u"- (2025-03-01) base"_s, kWriteTime);
    const QKFMemoryStore::Head first = memory.readWithRevision(u"session:S1"_s);
    const QKFMemoryStore::Head second = memory.readWithRevision(u"session:S1"_s);
    ASSERT_EQ(first, second);

    EXPECT_TRUE(memory.writeIfUnchanged(u"session:S1"_s, first.body + u"\n- (2025-03-04) a"_s, first.revision, kWriteTime));
    const QByteArray afterFirst = pageBytes(pageFile(u"session:S1"_s));
    EXPECT_FALSE(memory.writeIfUnchanged(u"session:S1"_s, second.body + u"\n- (2025-03-04) b"_s, second.revision,
                                         kWriteTime.addingSeconds(60)));
    EXPECT_EQ(pageBytes(pageFile(u"session:S1"_s)), afterFirst);
    EXPECT_EQ(memory.read(u"session:S1"_s), u"- (2025-03-01) base\n- (2025-03-04) a"_s);
}

TEST_F(QKFMemoryStoreTest, ALinkAtTheNotebookPageIsNeitherReadNorWrittenThrough)
{
    QTemporaryDir outside;
    const QString target = outside.filePath(u"notes.md"_s);
    const QByteArray theirs("---\ntype: memory\n---\n\n## Memory\n- (2025-01-01) the user's own\n");
    tests::writeTestFile(target, theirs);
    tests::writeTestFile(pageFile(u"session:S1"_s), "placeholder");
    ASSERT_TRUE(QFile::remove(pageFile(u"session:S1"_s)));
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(pageFile(u"session:S1"_s)).constData()), 0);

    const QKFMemoryStore::Head head = memory.readWithRevision(u"session:S1"_s);
    EXPECT_EQ(head.body, QString());
    EXPECT_THROW((void)memory.write(u"session:S1"_s, u"- (2025-03-04) planted"_s, kWriteTime), KnowledgeError);
    EXPECT_THROW((void)memory.writeIfUnchanged(u"session:S1"_s, u"- (2025-03-04) planted"_s, head.revision, kWriteTime),
                 KnowledgeError);
    EXPECT_EQ(pageBytes(target), theirs);
    EXPECT_TRUE(QFileInfo(pageFile(u"session:S1"_s)).isSymLink());
}

} // namespace
