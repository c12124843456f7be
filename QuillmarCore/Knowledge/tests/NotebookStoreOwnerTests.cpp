// The memory notebooks through their store's own thread: what comes back to the caller (texts,
// revisions, a refused write's error), a store that cannot be opened, and that no thread runs
// before the first call.

#include "QuillmarCore/Knowledge/NotebookStoreOwner.h"

#include "QtPrinters.h"
#include "TaskWait.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <unistd.h>

using namespace quillmar;
using namespace quillmar::knowledge;
using namespace Qt::StringLiterals;
using quillmar::tests::runTask;

namespace {

const Date kNow = Date::fromDateTime(QDateTime(QDate(2025, 3, 4), QTime(5, 6, 7), QTimeZone::utc()));

TEST(NotebookStoreOwner, ReadsAndComparedWritesComeBackFromTheNotebooksThread)
{
    QTemporaryDir dir;
    NotebookStoreOwner owner(dir.path());
    EXPECT_FALSE(owner.started());

    const std::optional<QKFMemoryStore> store = runTask(owner.store());
    ASSERT_TRUE(store);
    EXPECT_TRUE(owner.started());
    EXPECT_EQ(runTask(owner.read({u"session:S1"_s, u"solution:P"_s})), (QStringList{QString(), QString()}));

    const std::optional<QKFMemoryStore::Head> empty = runTask(owner.readWithRevision(u"session:S1"_s));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(runTask(owner.writeIfUnchanged(u"session:S1"_s, u"- (2025-03-04) first"_s, empty->revision, kNow)));
    // A writer that read before the first write is refused, and the notebook stays.
    EXPECT_FALSE(runTask(owner.writeIfUnchanged(u"session:S1"_s, u"- (2025-03-04) late"_s, empty->revision, kNow)));
    EXPECT_EQ(runTask(owner.read({u"session:S1"_s})), QStringList{u"- (2025-03-04) first"_s});
    EXPECT_EQ(store->read(u"session:S1"_s), u"- (2025-03-04) first"_s);

    // The write's error reaches the caller: a link where the page would be is not written through.
    QTemporaryDir outside;
    const QString page = store->store().root() + u'/' + QKFMemoryStore::pagePath(u"session:S2"_s);
    tests::writeTestFile(page, "placeholder");
    ASSERT_TRUE(QFile::remove(page));
    ASSERT_EQ(::symlink(QFile::encodeName(outside.filePath(u"notes.md"_s)).constData(),
                        QFile::encodeName(page).constData()),
              0);
    EXPECT_THROW((void)runTask(owner.writeIfUnchanged(u"session:S2"_s, u"- planted"_s, empty->revision, kNow)),
                 KnowledgeError);
    EXPECT_FALSE(QFile::exists(outside.filePath(u"notes.md"_s)));
}

TEST(NotebookStoreOwner, AStoreThatCannotBeOpenedGivesNothing)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(u"not-a-folder"_s);
    tests::writeTestFile(file, "x");
    NotebookStoreOwner owner(file);
    EXPECT_FALSE(runTask(owner.store()));
    EXPECT_FALSE(runTask(owner.read({u"session:S1"_s})));
    EXPECT_FALSE(runTask(owner.readWithRevision(u"session:S1"_s)));
    EXPECT_FALSE(runTask(owner.writeIfUnchanged(u"session:S1"_s, u"- text"_s, QString(), kNow)));
}

} // namespace
