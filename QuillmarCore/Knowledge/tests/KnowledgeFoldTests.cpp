// The fold of a produced knowledge folder into a knowledge root, over real folders: the size
// cap (sparse files of exact sizes), the layout, the pages, the manifest and the index, and
// what a worker may swap into its folder while the fold runs.

#include "QuillmarCore/Knowledge/KnowledgeFold.h"

#include "QtPrinters.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quillmar;
using namespace quillmar::knowledge;
using namespace Qt::StringLiterals;

namespace {

using Skipped = KnowledgeFold::Skipped;
using Summary = KnowledgeFold::Summary;

constexpr qint64 kMiB = 1024 * 1024;
// Skip reasons are compared as whole strings, so these two must match the fold's wording exactly,
// down to the size written in the text.
const QString kCap = u"fold size cap (64 MiB) reached"_s;
const QString kLayout = u"not part of the knowledge@1 layout"_s;

// Builds a page the fold accepts. The separate stamp lets a test change the frontmatter while the
// body stays the same.
QByteArray page(const QByteArray& body, const QByteArray& stamp = "2024-01-01T00:00:00Z")
{
    return "---\ntype: note\ntitle: A page\ntimestamp: " + stamp + "\n---\n\n" + body + "\n";
}

// Each test gets its own temporary directory, with the produced folder and the root side by side.
// Neither exists until a helper or the fold makes it, so a test can also check that the root was
// never created.
class KnowledgeRootFoldTest : public ::testing::Test {
protected:
    // The hook is static and outlives a test, while the one installed below captures locals and
    // the fixture by reference. Left in place, it would run in a later test's fold on dead
    // objects.
    void TearDown() override { KnowledgeFold::setBeforeReadHook({}); }

    static void write(const QString& path, const QByteArray& bytes) { quillmar::tests::writeTestFile(path, bytes); }
    void produce(const QString& relative, const QByteArray& bytes) const { write(source + u'/' + relative, bytes); }
    // A sparse file of exactly `size` bytes.
    void produceSized(const QString& relative, qint64 size) const
    {
        // Resizing an empty file sets its length without writing data, so a case of 64 MiB costs
        // almost no disk or time. An ASSERT here leaves only this helper, and the calling test
        // carries on.
        const QString path = source + u'/' + relative;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(size));
    }
    [[nodiscard]] QByteArray held(const QString& relative) const
    {
        // The marker makes an absent file differ from an empty one, which would read as no bytes.
        QFile file(target + u'/' + relative);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    [[nodiscard]] QStringList targetFiles() const
    {
        // Paths are relative and sorted, so the result does not depend on the directory's own
        // order. Hidden files are included, and empty folders do not show. A root that does not
        // exist gives an empty list.
        QStringList out;
        QDirIterator it(target, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            out.append(QDir(target).relativeFilePath(it.next()));
        out.sort();
        return out;
    }
    [[nodiscard]] Summary fold() const { return KnowledgeFold::fold(source, target); }

    // Must stay declared before the two paths, since members are initialised in declaration order
    // and both call filePath on it.
    QTemporaryDir folder;
    const QString source = folder.filePath(u"outbox/knowledge"_s);
    const QString target = folder.filePath(u"root"_s);
};

TEST_F(KnowledgeRootFoldTest, theSizeCapTakesFilesInPathOrderWhileTheyFit)
{
    struct Case {
        QList<std::pair<QString, qint64>> files;
        QList<Skipped> skipped;
    };
    // A file of exactly the cap passes and fails only on layout, while one byte more is refused
    // for size. In the third case a takes 40 MiB, b would make 70 and is skipped, and c still fits
    // at 50. In the last, a.pdf uses up the cap although the layout refuses it, so one byte is too
    // much but an empty page still gets through to the page check. Size skips are reported first,
    // then layout, then pages.
    const QList<Case> cases = {
        {{{u"a.pdf"_s, KnowledgeFold::sizeCap}}, {{u"a.pdf"_s, kLayout}}},
        {{{u"a.pdf"_s, KnowledgeFold::sizeCap + 1}}, {{u"a.pdf"_s, kCap}}},
        {{{u"a"_s, 40 * kMiB}, {u"b"_s, 30 * kMiB}, {u"c"_s, 10 * kMiB}},
         {{u"b"_s, kCap}, {u"a"_s, kLayout}, {u"c"_s, kLayout}}},
        {{{u"a.pdf"_s, KnowledgeFold::sizeCap}, {u"index/x"_s, 1}, {u"knowledge/p.md"_s, 5}, {u"knowledge/empty.md"_s, 0}},
         {{u"index/x"_s, kCap}, {u"knowledge/p.md"_s, kCap}, {u"a.pdf"_s, kLayout},
          {u"knowledge/empty.md"_s, u"not QKF frontmatter+markdown"_s}}},
    };
    for (const Case& c : cases) {
        // Files left from the case before would count against the cap of this one.
        QDir(source).removeRecursively();
        for (const auto& [name, size] : c.files)
            produceSized(name, size);
        const Summary summary = fold();
        EXPECT_EQ(summary.skipped, c.skipped) << c.files.first().first.toStdString();
        // No case gets an index file through, the last one because its only index file is over the
        // cap.
        EXPECT_TRUE(summary.indexStale);
    }
    EXPECT_TRUE(targetFiles().isEmpty());
}

TEST_F(KnowledgeRootFoldTest, pagesLandAtTheirPathsAndWhatIsOutsideTheLayoutIsPassedOver)
{
    produce(u"knowledge/notes/Plan.MD"_s, page("The plan."));
    produce(u"Knowledge/x.md"_s, page("x"));
    produce(u"knowledge/readme.txt"_s, "readme");
    produce(u"knowledge/.hidden"_s, "hidden");
    produce(u"sources/report.pdf"_s, "%PDF");
    // A dot file is copied when it lies under index, whereas knowledge/.hidden is refused.
    produce(u"index/.meta"_s, "meta");
    produce(u"index/deep/vectors.bin"_s, "vectors");
    produce(u"knowledge/bare.md"_s, "no frontmatter");
    produce(u"knowledge/untyped.md"_s, "---\ntype:\n---\nbody");
    // The frontmatter is good and the lone byte e9 is not valid UTF-8, so the encoding is the only
    // reason to refuse this page.
    produce(u"knowledge/latin1.md"_s, "---\ntype: note\n---\ncaf\xe9");
    // The incoming index replaces the held one as a whole, so this file must be gone from the
    // listing afterwards.
    write(target + u"/index/stale.bin"_s, "old index");

    const Summary summary = fold();
    // Layout skips come first and page skips after them, each group in path order with capitals
    // before small letters.
    const QList<Skipped> skipped{
        {u"Knowledge/x.md"_s, kLayout},
        {u"knowledge/.hidden"_s, kLayout},
        {u"knowledge/readme.txt"_s, kLayout},
        {u"sources/report.pdf"_s, kLayout},
        {u"knowledge/bare.md"_s, u"not QKF frontmatter+markdown"_s},
        {u"knowledge/latin1.md"_s, u"unreadable / non-UTF-8 page"_s},
        {u"knowledge/untyped.md"_s, u"invalid QKF page: missing required QKF frontmatter key: type"_s},
    };
    EXPECT_EQ(summary, (Summary{1, 0, 0, true, false, skipped}));
    EXPECT_EQ(targetFiles(), (QStringList{u"index/.meta"_s, u"index/deep/vectors.bin"_s, u"knowledge/notes/Plan.MD"_s}));
    EXPECT_EQ(held(u"knowledge/notes/Plan.MD"_s), page("The plan."));
}

TEST_F(KnowledgeRootFoldTest, aPageIsRewrittenOnlyWhenItsBodyChangesAndNeverDeleted)
{
    produce(u"knowledge/a.md"_s, page("Alpha"));
    produce(u"knowledge/b.md"_s, page("Beta"));
    // The held page cannot be read as UTF-8, so there is no body to compare. The incoming page
    // takes its place and counts as added, which makes three.
    write(target + u"/knowledge/c.md"_s, "caf\xe9");
    produce(u"knowledge/c.md"_s, page("Gamma"));
    EXPECT_EQ(fold(), (Summary{3, 0, 0, false, true, {}}));

    // The second delivery has no c.md at all, and the held copy must survive that.
    QDir(source).removeRecursively();
    // Only the whitespace around the body and the timestamp differ, so the body counts as
    // unchanged and the held page keeps even its old timestamp.
    produce(u"knowledge/a.md"_s, page("\n  Alpha  \n\n", "2025-05-05T00:00:00Z"));
    produce(u"knowledge/b.md"_s, page("Beta, revised"));
    EXPECT_EQ(fold(), (Summary{0, 1, 0, false, true, {}}));
    EXPECT_EQ(held(u"knowledge/a.md"_s), page("Alpha"));
    EXPECT_EQ(held(u"knowledge/b.md"_s), page("Beta, revised"));
    EXPECT_EQ(held(u"knowledge/c.md"_s), page("Gamma"));
    // The hash ignores whitespace at both ends, a carriage return included, so line endings at the
    // end of a page cause no rewrite.
    EXPECT_EQ(KnowledgeFold::bodyHash(u" \n x \r\n"_s), KnowledgeFold::bodyHash(u"x"_s));
}

TEST_F(KnowledgeRootFoldTest, aRootIsMadeWithTheFirstFileFoldedIntoIt)
{
    produce(u"knowledge/a.md"_s, page("Alpha"));
    produce(u"sources/manifest.json"_s, R"([{"sha256": "aa"}])");
    produce(u"index/i.bin"_s, "i");
    EXPECT_EQ(fold(), (Summary{1, 0, 1, true, false, {}}));
    EXPECT_EQ(targetFiles(), (QStringList{u"index/i.bin"_s, u"knowledge/a.md"_s, u"sources/manifest.json"_s}));
}

TEST_F(KnowledgeRootFoldTest, aPageWhoseNameIsNotUtf8KeepsItsNameOnDisk)
{
    QDir().mkpath(source + u"/knowledge"_s);
    // The name is kept as raw bytes, because the lone e9 has no UTF-8 reading and could be lost on
    // the way through a QString.
    const QByteArray name = "/knowledge/caf\xe9.md";
    {
        QFile file;
        const int fd = ::open(QByteArray(QFile::encodeName(source) + name).constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        // AutoCloseHandle hands the descriptor to the QFile, which closes it at the end of this
        // block. The page is therefore flushed to disk before the fold reads it.
        ASSERT_TRUE(file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle));
        file.write(page("Accents"));
    }
    EXPECT_EQ(fold().pagesAdded, 1);
    // Checks the exact bytes of the name, which a lookup through a converted string could not tell
    // apart.
    EXPECT_EQ(::access(QByteArray(QFile::encodeName(target) + name).constData(), F_OK), 0);
}

TEST_F(KnowledgeRootFoldTest, theManifestIsMergedAndABadOneLeavesTheHeldOneAlone)
{
    write(target + u"/sources/manifest.json"_s, R"({"sources": [{"sha256": "aa"}]})");
    produce(u"sources/manifest.json"_s, R"({"sources": [{"sha256": "aa"}, {"sha256": "bb"}]})");
    EXPECT_EQ(fold().sourcesAdded, 1);
    const QJsonArray records = QJsonDocument::fromJson(held(u"sources/manifest.json"_s)).object().value(u"sources").toArray();
    EXPECT_EQ(records.size(), 2);

    const QByteArray before = held(u"sources/manifest.json"_s);
    // Either reason will do for either input. What counts is that one skip is reported and the
    // held manifest stays the same byte for byte.
    for (const QByteArray& bad : {QByteArray("{not json"), QByteArray("12")}) {
        produce(u"sources/manifest.json"_s, bad);
        const Summary summary = fold();
        ASSERT_EQ(summary.skipped.size(), 1);
        EXPECT_EQ(summary.skipped[0].file, u"sources/manifest.json"_s);
        EXPECT_TRUE(summary.skipped[0].reason == u"sources manifest is not valid JSON"_s
                    || summary.skipped[0].reason == u"sources manifest merge failed"_s);
        EXPECT_EQ(held(u"sources/manifest.json"_s), before);
    }
}

TEST_F(KnowledgeRootFoldTest, linksAreRejectedAndASourceThatIsNoFolderThrowsWritingNothing)
{
    const QString pages = folder.filePath(u"elsewhere"_s);
    write(pages + u"/secret.md"_s, page("secret"));
    QDir().mkpath(source);
    // The link leads to a folder with a valid page, so following it would add one. It is rejected
    // as a single entry under its own name.
    ASSERT_EQ(::symlink(QFile::encodeName(pages).constData(), QFile::encodeName(source + u"/knowledge"_s).constData()), 0);
    // A blocking open of a FIFO with no writer would hang the test. The summary expected below has
    // no entry for it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(source + u"/index"_s).constData(), 0600), 0);
    EXPECT_EQ(fold(), (Summary{0, 0, 0, false, true, {{u"knowledge"_s, u"symlink rejected"_s}}}));
    EXPECT_TRUE(targetFiles().isEmpty());

    write(folder.filePath(u"a-file"_s), "x");
    const QString link = folder.filePath(u"link"_s);
    ASSERT_EQ(::symlink(QFile::encodeName(pages).constData(), QFile::encodeName(link).constData()), 0);
    // A link to a real folder is refused just like a plain file or an absent path.
    for (const QString& path : QStringList{folder.filePath(u"a-file"_s), folder.filePath(u"absent"_s), link}) {
        try {
            (void)KnowledgeFold::fold(path, target);
            ADD_FAILURE() << path.toStdString();
        } catch (const FoldError& error) {
            EXPECT_EQ(error.code(), FoldErrorCode::notADirectory);
        }
    }
    // The root was not made by the first fold, which had nothing to write, nor by the three that
    // threw.
    EXPECT_FALSE(QFileInfo::exists(target));
}

TEST_F(KnowledgeRootFoldTest, whatIsSwappedInAfterTheListingIsNeitherFollowedNorWaitedOnNorLetPastItsSize)
{
    const QString outside = folder.filePath(u"outside.md"_s);
    write(outside, page("outside"));
    produce(u"knowledge/linked.md"_s, page("linked"));
    produce(u"knowledge/piped.md"_s, page("piped"));
    produce(u"knowledge/grown.md"_s, page("grown"));
    produce(u"index/linked.bin"_s, "index");
    // Runs with the relative path after the listing but before the read, so each swap meets a fold
    // that has already accepted the entry.
    KnowledgeFold::setBeforeReadHook([&](const QString& rel) {
        const QByteArray path = QFile::encodeName(source + u'/' + rel);
        if (rel.contains(u"linked")) {
            ::unlink(path.constData());
            // The link points to a valid page, so following it would succeed and show up as an
            // added page.
            ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), path.constData()), 0);
        } else if (rel.contains(u"piped")) {
            ::unlink(path.constData());
            ASSERT_EQ(::mkfifo(path.constData(), 0600), 0);
        } else if (rel.contains(u"grown")) {
            // The grown file is still a valid page and far below the cap. It is refused because it
            // now holds four bytes more than when it was listed.
            QFile file(QString::fromUtf8(path));
            ASSERT_TRUE(file.open(QIODevice::Append));
            file.write("more");
        }
    });
    const Summary summary = fold();
    const QString unreadable = u"unreadable / non-UTF-8 page"_s;
    ASSERT_EQ(summary.skipped.size(), 4);
    EXPECT_EQ(summary.skipped.mid(0, 3), (QList<Skipped>{{u"knowledge/grown.md"_s, unreadable},
                                                        {u"knowledge/linked.md"_s, unreadable},
                                                        {u"knowledge/piped.md"_s, unreadable}}));
    EXPECT_EQ(summary.skipped[3].file, u"index/linked.bin"_s);
    // Only the start of the reason is fixed here, and the text after the colon is left open.
    EXPECT_TRUE(summary.skipped[3].reason.startsWith(u"index copy failed: "));
    EXPECT_FALSE(summary.indexCopied);
    EXPECT_TRUE(targetFiles().isEmpty());
}

} // namespace
