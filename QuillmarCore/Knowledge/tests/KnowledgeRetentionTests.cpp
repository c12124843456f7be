// Retained sources over real folders: originals found by digest under a search folder and kept
// in a knowledge root's "sources/files" within a byte cap.

#include "QuillmarCore/Knowledge/KnowledgeFold.h"
#include "QuillmarCore/Knowledge/KnowledgeRetention.h"

#include "QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace quillmar::knowledge;
using namespace Qt::StringLiterals;

namespace {

using Result = KnowledgeRetention::Result;

// The manifest lies outside the search folder, so it is never itself a candidate. Sources and the
// manifest have to be written before retain is called.
class KnowledgeRetentionTest : public ::testing::Test {
protected:
    // Writes the file below the search folder and answers its digest.
    QString source(const QString& relative, const QByteArray& bytes) const
    {
        // Returning the digest lets a test name the file in a manifest by its content, which is
        // how originals are matched.
        write(inbox + u'/' + relative, bytes);
        return sha256HexOf(bytes);
    }
    static void write(const QString& path, const QByteArray& bytes) { quillmar::tests::writeTestFile(path, bytes); }
    void manifest(const QList<std::pair<QString, QString>>& records) const
    {
        QJsonArray list;
        for (const auto& [file, digest] : records)
            list.append(QJsonObject{{u"file"_s, file}, {u"sha256"_s, digest}});
        write(manifestPath, QJsonDocument(QJsonObject{{u"sources"_s, list}}).toJson());
    }
    [[nodiscard]] Result retain(qint64 cap = KnowledgeRetention::defaultCapBytes) const
    {
        return KnowledgeRetention::retain(manifestPath, inbox, store, cap);
    }
    [[nodiscard]] QStringList retained() const
    {
        // Sorted by name, and so by digest. A folder that was never made gives an empty list.
        return QDir(store + u"/sources/files"_s).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
    QTemporaryDir folder;
    const QString inbox = folder.filePath(u"inbox"_s);
    const QString store = folder.filePath(u"store"_s);
    const QString manifestPath = folder.filePath(u"produced/sources/manifest.json"_s);
};

TEST_F(KnowledgeRetentionTest, originalsAreKeptByDigestOnceAndFoundWhereverTheyLie)
{
    const QString report = source(u"deep/knowledge/Report.PDF"_s, "report");
    const QString notes = source(u"notes"_s, "notes");
    const QString plain = source(u"plain"_s, "plain");
    // The knowledge folder directly below the search folder is not searched, so this digest counts
    // as missing although the file exists.
    const QString hidden = source(u"knowledge/only-here.txt"_s, "produced");
    source(u"a-copy.txt"_s, "report");
    // The upper-case digest must still match, and notes.md matches a file called notes, since
    // recorded names play no part in the search.
    manifest({{u"Report.PDF"_s, report.toUpper()}, {u"notes.md"_s, notes}, {u""_s, plain}, {u"x.txt"_s, hidden},
              {u"gone.pdf"_s, sha256HexOf("gone")}});
    // The numbers are files kept, bytes kept, already held, over the cap and not found. Report,
    // notes and plain make 6 + 5 + 5 = 16 bytes, and the two not found are x.txt and gone.pdf.
    EXPECT_EQ(retain(), (Result{3, 16, 0, 0, 2}));
    // The first copy in walk order wins ("a-copy.txt" sorts before "deep"), under the recorded extension.
    QStringList names{notes + u".md", plain, report + u".pdf"};
    names.sort();
    EXPECT_EQ(retained(), names);
    QFile kept(store + u"/sources/files/" + report + u".pdf");
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "report");

    // A second run copies nothing and counts the three as already held.
    EXPECT_EQ(retain(), (Result{0, 0, 3, 0, 2}));
    manifest({{u"Report.PDF"_s, report}, {u"notes.md"_s, notes}});
    EXPECT_EQ(retain(), (Result{0, 0, 2, 0, 0}));
}

TEST_F(KnowledgeRetentionTest, theCapBoundsTheWholeFolderAndASmallerLaterSourceStillFits)
{
    const QString eight = source(u"a"_s, "88888888");
    const QString five = source(u"b"_s, "55555");
    const QString two = source(u"c"_s, "22");
    manifest({{u"a"_s, eight}, {u"b"_s, five}, {u"c"_s, two}});
    // With a cap of 10 the first source takes 8, the second would make 13 and is passed over, and
    // the third fits exactly at 10.
    EXPECT_EQ(retain(10), (Result{2, 10, 0, 1, 0}));
    QStringList names{two, eight};
    names.sort();
    EXPECT_EQ(retained(), names);
    // The 10 bytes already held count against the new cap, so the five-byte source would make 15
    // and is still left out.
    EXPECT_EQ(retain(12), (Result{0, 0, 2, 1, 0}));
}

TEST_F(KnowledgeRetentionTest, linksAndFifosAmongTheCandidatesAreNeitherFollowedNorWaitedOn)
{
    const QString outside = folder.filePath(u"outside"_s);
    write(outside, "secret");
    QDir().mkpath(inbox);
    // The target's digest is in the manifest, so following the link would retain a file from
    // outside the search folder.
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(inbox + u"/link"_s).constData()), 0);
    // Opening this for hashing would block, as nothing ever writes to it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(inbox + u"/fifo"_s).constData(), 0600), 0);
    manifest({{u"s.txt"_s, sha256HexOf("secret")}});
    EXPECT_EQ(retain(), (Result{0, 0, 0, 0, 1}));
    EXPECT_TRUE(retained().isEmpty());
    // Asked directly, the listing returns neither of them, so they are dropped before any matching
    // against the manifest.
    const QList<KnowledgeRetention::Candidate> candidates = KnowledgeRetention::collectCandidates(inbox, u"x"_s);
    EXPECT_TRUE(candidates.isEmpty());
}

TEST(KnowledgeRetentionName, theExtensionComesFromTheLastComponentAndMustBeShortAndPlain)
{
    struct Case {
        QString recorded;
        QString found;
        QString name;
    };
    // The digest is put in lower case and the recorded name's extension is tried before that of
    // the file found. In dir.v2/report the dot belongs to a folder and does not count, x.tar.gz
    // gives only gz, and a leading dot starts no extension. Seventeen letters are too long, so the
    // name falls back to .ok from the found file. A control character also rules an extension out.
    const Case cases[] = {
        {u"Report.PDF"_s, u"/in/x.bin"_s, u"ab.pdf"_s},
        {u"report"_s, u"/in/Found.TXT"_s, u"ab.txt"_s},
        {u""_s, u"/in/found"_s, u"ab"_s},
        {u"dir.v2/report"_s, u"/in/found"_s, u"ab"_s},
        {u"a.b/../x.tar.gz"_s, u"/in/found"_s, u"ab.gz"_s},
        {u"x.abcdefghijklmnopq"_s, u"/in/y.ok"_s, u"ab.ok"_s},
        {u"x.p\u0001f"_s, u"/in/found"_s, u"ab"_s},
        {u".hidden"_s, u"/in/found"_s, u"ab"_s},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KnowledgeRetention::retainedName(u"AB"_s, c.recorded, c.found), c.name) << c.recorded.toStdString();
}

} // namespace
