// The knowledge copies into a box over real folders: a solution's knowledge folder staged into
// the box's knowledge folder (order, budget, pages, "STALE.md", links) and its kept sources
// staged into the inbox for a rebuild (names, cap), with links an earlier box left at the
// destinations never written through.

#include "QuillmarCompanion/Runtime/Sandbox/BoxKnowledgeStaging.h"
#include "QuillmarCompanion/Runtime/Support/BoxFolder.h"

#include "QtPrinters.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <unistd.h>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;

constexpr qint64 kMiB = 1024 * 1024;

// Store and box both lie below one temporary folder, so links can point from one to the other and
// everything goes away with the test. `write` and `sparse` take paths relative to `root()`, while
// `link`, `tree` and `read` take full paths.
class BoxKnowledgeStagingTest : public ::testing::Test {
protected:
    [[nodiscard]] QString root() const { return folder.filePath(u"store/projects/sol"_s); }
    [[nodiscard]] QString box() const { return folder.filePath(u"box/knowledge"_s); }

    void write(const QString& relative, const QByteArray& bytes) const
    {
        quillmar::tests::writeTestFile(root() + u'/' + relative, bytes);
    }
    // A file of `size` bytes that takes no room on disk until it is copied.
    void sparse(const QString& relative, qint64 size) const
    {
        // Makes the parent folders and an empty file first; the resize then only extends its
        // length.
        write(relative, {});
        QFile file(root() + u'/' + relative);
        // A failed assertion leaves this helper only, not the test that called it.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite) && file.resize(size));
    }
    // Calls `symlink` directly, so the target need not exist, which the dangling cases use. It
    // fails if something already stands at `at`; the parent folders are made first because
    // `symlink` does not make them.
    static void link(const QString& target, const QString& at)
    {
        QDir().mkpath(QFileInfo(at).absolutePath());
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()), 0);
    }

    // Opens the destination by its path relative to the temporary folder and creates it when
    // missing. Each call opens it anew, which matters in the tests that delete the box between
    // cases. The folder therefore exists even when the staging writes nothing.
    [[nodiscard]] BoxFolder destination(const QString& path) const
    {
        std::optional<BoxFolder> opened = BoxFolder::open(folder.path(), QDir(folder.path()).relativeFilePath(path),
                                                          BoxFolder::Create::yes);
        EXPECT_TRUE(opened);
        return *opened;
    }
    KnowledgeStageResult stage() { return staging.stage(root(), destination(box())); }

    // Every entry below `path` with its size, links marked, in path order.
    static QStringList tree(const QString& path)
    {
        QStringList entries;
        // The flags include hidden entries and broken links, so leftovers of either kind show up.
        // Links are not descended into, so what lies behind one is never listed as part of the
        // copy.
        QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo entry = it.nextFileInfo();
            const QString relative = QDir(path).relativeFilePath(entry.filePath());
            // Asked before `isFile`, which follows a link and would report the target instead.
            // Folders match neither branch, so an empty folder does not appear in the list.
            if (entry.isSymLink())
                entries.append(relative + u" ->"_s);
            else if (entry.isFile())
                entries.append(relative + u' ' + QString::number(entry.size()));
        }
        // The iterator gives no fixed order. This sort goes by character code, so capitals come
        // first: "Intro.MD" stands before "intro.md".
        entries.sort();
        return entries;
    }
    static QByteArray read(const QString& path)
    {
        QFile file(path);
        // The marker keeps a file that can't be opened apart from an empty one.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
    }

    QTemporaryDir folder;
    BoxKnowledgeStaging staging;
};

// Four roots with nothing to stage: a missing path, a plain file, a folder that holds only an
// empty "other", and a link to nowhere. None is an error; each gives the default result.
TEST_F(BoxKnowledgeStagingTest, aRootWithNothingToStageGivesTheEmptyResultAndWritesNothing)
{
    quillmar::tests::writeTestFile(folder.filePath(u"store/afile"_s), "x");
    QDir().mkpath(folder.filePath(u"store/empty/other"_s));
    link(folder.filePath(u"store/gone"_s), folder.filePath(u"store/dangling"_s));
    for (const QString& source : {folder.filePath(u"store/missing"_s), folder.filePath(u"store/afile"_s),
                                  folder.filePath(u"store/empty"_s), folder.filePath(u"store/dangling"_s)}) {
        SCOPED_TRACE(source.toStdString());
        EXPECT_EQ(staging.stage(source, destination(box())), KnowledgeStageResult{});
        EXPECT_EQ(tree(box()), QStringList());
    }
}

// Follows one root through three stagings: the first copy, an unchanged repeat, and one after an
// index has appeared. The notice is due while the sources record a hash that no index manifest
// lists.
TEST_F(BoxKnowledgeStagingTest, pagesAndSourcesWithoutAnIndexAreStagedWholeWithTheStaleNotice)
{
    write(u"knowledge/notes/intro.md"_s, "# Intro");
    // Differs from the file above by case alone, so this needs a file system that tells case
    // apart. It counts as a page as well: the ending is compared without regard to case.
    write(u"knowledge/notes/Intro.MD"_s, "# Loud");
    write(u"knowledge/intro.markdown"_s, "not a page");
    write(u"knowledge/.DS_Store"_s, "finder");
    write(u"index/notes.md"_s, "no page");
    write(u"sources/readme.md"_s, "no page either");
    write(u"sources/manifest.json"_s, R"({"sources": [{"file": "report.pdf", "sha256": "aa"}]})");
    // Lies directly in the root, and is neither copied nor counted.
    write(u"metrics.json"_s, R"({"searches": 1})");

    const KnowledgeStageResult staged = stage();
    // 50 bytes for the six small files plus 53 for the sources' manifest, 103 in all. The 160
    // bytes of "STALE.md" are not part of the sum, nor is it one of the seven files.
    const qint64 bytes = 7 + 6 + 10 + 6 + 7 + 14 + QFileInfo(root() + u"/sources/manifest.json"_s).size();
    // Two pages out of seven files: "intro.markdown" has another ending, and the two .md files
    // under index and sources lie outside the knowledge folder.
    EXPECT_EQ(staged, (KnowledgeStageResult{2, 7, bytes, true}));
    EXPECT_EQ(tree(box()), (QStringList{u"STALE.md 160"_s, u"index/notes.md 7"_s, u"knowledge/.DS_Store 6"_s,
                                        u"knowledge/intro.markdown 10"_s, u"knowledge/notes/Intro.MD 6"_s,
                                        u"knowledge/notes/intro.md 7"_s, u"sources/manifest.json 53"_s,
                                        u"sources/readme.md 14"_s}));
    EXPECT_EQ(read(box() + u"/STALE.md"_s),
              "The knowledge index is stale or missing relative to its sources; rebuild it (leafmill knowledge) before "
              "trusting semantic search, or search the pages directly.\n");
    EXPECT_EQ(read(box() + u"/knowledge/notes/Intro.MD"_s), "# Loud");

    // Again over the first copy: the same result and one copy of each file, nothing left over.
    const QStringList first = tree(box());
    EXPECT_EQ(stage(), staged);
    EXPECT_EQ(tree(box()), first);

    // An index built from the sources: no notice, but the earlier one and a file no longer in
    // the root stay.
    write(u"index/manifest.json"_s, R"({"sourceHashes": ["aa"]})");
    // Staging adds and overwrites but does not mirror removals, so the copy made earlier outlives
    // its original.
    QFile::remove(root() + u"/sources/readme.md"_s);
    // The index lists "aa", the one hash the sources record, so it is no longer stale.
    EXPECT_FALSE(stage().stale);
    EXPECT_TRUE(QFileInfo::exists(box() + u"/STALE.md"_s));
    EXPECT_TRUE(QFileInfo::exists(box() + u"/sources/readme.md"_s));
    EXPECT_TRUE(QFileInfo::exists(box() + u"/index/manifest.json"_s));
}

// Files are taken in the order index, knowledge, sources, and the first one that would pass 128
// MiB ends the copy, even if a later one would fit.
TEST_F(BoxKnowledgeStagingTest, theBudgetStopsAtTheFirstFileThatWouldPassIt)
{
    struct Case {
        const char* what;
        QList<QPair<QString, qint64>> files;
        KnowledgeStageResult staged;
        QStringList tree;
    };
    // In the second case 100 + 30 MiB is too much, so the 1 KiB page after it is left out too. In
    // the third, 128 MiB - 1024 plus 1024 meets the budget exactly and is allowed, and the notice
    // is written on top of it. When the very first file is too big, the result is the empty one,
    // without a notice.
    const QList<Case> cases = {
        {"a first file over 128 MiB",
         {{u"index/big.bin"_s, 129 * kMiB}, {u"knowledge/a.md"_s, 10}},
         {},
         {}},
        {"100 MiB, 30 MiB and 1 KiB",
         {{u"index/a.bin"_s, 100 * kMiB}, {u"index/b.bin"_s, 30 * kMiB}, {u"knowledge/c.md"_s, 1024}},
         {0, 1, 100 * kMiB, true},
         {u"STALE.md 160"_s, u"index/a.bin 104857600"_s}},
        {"exactly 128 MiB in all",
         {{u"index/a.bin"_s, 128 * kMiB - 1024}, {u"knowledge/c.md"_s, 1024}},
         {1, 2, 128 * kMiB, true},
         {u"STALE.md 160"_s, u"index/a.bin 134216704"_s, u"knowledge/c.md 1024"_s}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both sides are cleared, as staging leaves old files in the box and they would spoil the
        // next case's tree.
        QDir(root()).removeRecursively();
        QDir(box()).removeRecursively();
        for (const auto& [relative, size] : c.files)
            sparse(relative, size);
        // Comes last in order, so it does not fit in any of these cases. The result is stale in
        // two of them all the same: that is judged from the root and not from what was copied.
        write(u"sources/manifest.json"_s, R"({"sources": [{"sha256": "aa"}]})");
        EXPECT_EQ(stage(), c.staged);
        EXPECT_EQ(tree(box()), c.tree);
    }
}

// The root is the store's own folder and is opened as given, as the fold that writes it opens it.
TEST_F(BoxKnowledgeStagingTest, aRootThatIsALinkIsStagedAsTheFolderItNames)
{
    write(u"knowledge/a.md"_s, "a");
    const QString linked = folder.filePath(u"store/projects/linked"_s);
    link(root(), linked);
    // One page of one byte, and not stale because no sources are recorded.
    EXPECT_EQ(staging.stage(linked, destination(box())), (KnowledgeStageResult{1, 1, 1, false}));
    EXPECT_EQ(tree(box()), QStringList{u"knowledge/a.md 1"_s});
}

// Covers a link to a file, a link to a folder, and a link in place of the whole sources folder.
// The 4 bytes of "real.md" are all that counts.
TEST_F(BoxKnowledgeStagingTest, linksInTheRootAreNeitherStagedNorFollowed)
{
    const QString outside = folder.filePath(u"outside"_s);
    quillmar::tests::writeTestFile(outside + u"/secret.md"_s, "secret");
    write(u"knowledge/real.md"_s, "real");
    link(outside + u"/secret.md"_s, root() + u"/knowledge/linked.md"_s);
    link(outside, root() + u"/knowledge/linked-folder"_s);
    link(outside, root() + u"/sources"_s);

    EXPECT_EQ(stage(), (KnowledgeStageResult{1, 1, 4, false}));
    EXPECT_EQ(tree(box()), QStringList{u"knowledge/real.md 4"_s});
}

// An earlier box could write where this staging writes: a link it left stands in for a file or
// a folder of the copy. Nothing is written through it, and the file counts nothing.
TEST_F(BoxKnowledgeStagingTest, linksAnEarlierBoxLeftAtTheDestinationsAreNotWrittenThrough)
{
    const QString targets = folder.filePath(u"targets"_s);
    // Each target holds the 9 bytes of "untouched", so a write through a link would change its
    // size or its content.
    for (const QString& name : {u"a.md"_s, u"stale.md"_s, u"report.pdf"_s})
        quillmar::tests::writeTestFile(targets + u'/' + name, "untouched");
    QDir().mkpath(targets + u"/folder"_s);
    // The three links stand where a page, a folder of pages and the notice would go.
    link(targets + u"/a.md"_s, box() + u"/knowledge/notes/a.md"_s);
    link(targets + u"/folder"_s, box() + u"/knowledge/deep"_s);
    link(targets + u"/stale.md"_s, box() + u"/STALE.md"_s);
    write(u"knowledge/notes/a.md"_s, "planted over");
    write(u"knowledge/notes/b.md"_s, "b");
    write(u"knowledge/deep/c.md"_s, "c");
    write(u"sources/manifest.json"_s, R"({"sources": [{"sha256": "aa"}]})");

    const KnowledgeStageResult staged = stage();
    // Of three pages only "b.md" arrives: "a.md" meets a link at its own name, and "c.md" would
    // have to pass through the linked folder.
    EXPECT_EQ(staged.pagesStaged, 1);
    // "b.md" and the sources' manifest.
    EXPECT_EQ(staged.filesStaged, 2);
    EXPECT_EQ(staged.bytesStaged, 1 + QFileInfo(root() + u"/sources/manifest.json"_s).size());
    // The verdict holds even though the notice itself could not be written over the link.
    EXPECT_TRUE(staged.stale);

    // The rebuild's copy into the inbox, where a link stands at the recorded name.
    const QString inbox = folder.filePath(u"box"_s);
    link(targets + u"/report.pdf"_s, inbox + u"/report.pdf"_s);
    // "AB" names the kept file "ab.pdf": hashes are matched without regard to case.
    write(u"sources/manifest.json"_s, R"({"sources": [{"file": "report.pdf", "sha256": "AB"}, {"file": "notes.md", "sha256": "cd"}]})");
    write(u"sources/files/ab.pdf"_s, "original");
    write(u"sources/files/cd.md"_s, "notes");
    // The report is dropped and not given another name, and only the 5 bytes of "notes.md" count.
    // The third number stays 0, as being blocked by a link is not the same as being over the cap.
    EXPECT_EQ(staging.stageRebuild(root(), destination(inbox), 1000),
              (KnowledgeRebuildResult{1, 5, 0, {u"notes.md"_s}}));

    // Also shows that no "c.md" has appeared in the linked folder.
    EXPECT_EQ(tree(targets), (QStringList{u"a.md 9"_s, u"report.pdf 9"_s, u"stale.md 9"_s}));
    for (const QString& name : {u"a.md"_s, u"stale.md"_s, u"report.pdf"_s})
        EXPECT_EQ(read(targets + u'/' + name), "untouched") << name.toStdString();
    // The links are left standing, neither replaced by a file nor removed.
    EXPECT_TRUE(QFileInfo(box() + u"/knowledge/notes/a.md"_s).isSymLink());
    EXPECT_TRUE(QFileInfo(box() + u"/STALE.md"_s).isSymLink());
    EXPECT_TRUE(QFileInfo(inbox + u"/report.pdf"_s).isSymLink());
}

// Kept files are named after their hash; the manifest gives back the name each had when it was
// added. Only the last part of a recorded name is used, so folders and climbing steps in it have
// no effect.
TEST_F(BoxKnowledgeStagingTest, aRebuildStagesTheKeptSourcesUnderTheirRecordedNames)
{
    const QString inbox = folder.filePath(u"inbox"_s);
    struct Case {
        const char* what;
        QByteArray manifest;
        QList<QPair<QString, QByteArray>> files;
        qint64 cap;
        KnowledgeRebuildResult staged;
    };
    // In the first case "aa.pdf" comes first and takes "report.pdf", so "bb.pdf" becomes "report
    // (2).pdf"; 5 + 6 = 11 bytes. In the second, ".." leaves no usable name and an unrecorded file
    // has none, so both keep their kept names, while the hidden kept file is passed over. In the
    // third, 10 bytes exceed the cap of 8 and are counted as left out, but the 5 after them still
    // fit: unlike the budget above, the cap does not end the run.
    const QList<Case> cases = {
        {"two recorded as report.pdf, in kept-name order",
         R"({"sources": [{"file": "report.pdf", "sha256": "BB"}, {"file": "docs/report.pdf", "sha256": "aa"}]})",
         {{u"aa.pdf"_s, "first"}, {u"bb.pdf"_s, "second"}},
         1000,
         {2, 11, 0, {u"report.pdf"_s, u"report (2).pdf"_s}}},
        {"an unrecorded file, a climbing name and a hidden file",
         R"({"sources": [{"file": "..", "sha256": "cc"}, {"file": "../../x/.bashrc", "sha256": "dd"}]})",
         {{u".hidden"_s, "h"}, {u"cc.txt"_s, "c"}, {u"dd"_s, "d"}, {u"ee.md"_s, "e"}},
         1000,
         {3, 3, 0, {u"cc.txt"_s, u".bashrc"_s, u"ee.md"_s}}},
        {"a cap below the first file",
         R"({"sources": [{"file": "big.pdf", "sha256": "aa"}, {"file": "small.pdf", "sha256": "bb"}]})",
         {{u"aa.pdf"_s, "0123456789"}, {u"bb.pdf"_s, "01234"}},
         8,
         {1, 5, 1, {u"small.pdf"_s}}},
        {"no manifest", {}, {{u"ff.bin"_s, "f"}}, 1000, {1, 1, 0, {u"ff.bin"_s}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(root()).removeRecursively();
        // A name still taken from the case before would turn into a numbered one.
        QDir(inbox).removeRecursively();
        if (!c.manifest.isEmpty())
            write(u"sources/manifest.json"_s, c.manifest);
        for (const auto& [name, bytes] : c.files)
            write(u"sources/files/"_s + name, bytes);
        const KnowledgeRebuildResult staged = staging.stageRebuild(root(), destination(inbox), c.cap);
        EXPECT_EQ(staged, c.staged) << staged.stagedNames.join(u", "_s).toStdString();
        // Hidden files are listed as well, since ".bashrc" is one of the expected names.
        EXPECT_EQ(QDir(inbox).entryList(QDir::Files | QDir::Hidden).size(), c.staged.filesStaged);
        // Compares the last staged name with the last file given, so a new case must list its
        // files in kept-name order and end with one that gets staged.
        EXPECT_EQ(read(inbox + u'/' + c.staged.stagedNames.constLast()), c.files.constLast().second);
    }

    // Without kept sources nothing is made in the inbox.
    QDir(root()).removeRecursively();
    QDir(inbox).removeRecursively();
    // A manifest that records a source whose kept file does not exist.
    write(u"sources/manifest.json"_s, R"({"sources": [{"file": "a.pdf", "sha256": "aa"}]})");
    EXPECT_EQ(staging.stageRebuild(root(), destination(inbox), 1000), KnowledgeRebuildResult::empty());
    EXPECT_EQ(tree(inbox), QStringList());
}

} // namespace
} // namespace quillmar::runtime::tests
