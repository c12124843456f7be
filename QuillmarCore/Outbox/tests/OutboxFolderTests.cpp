/*
 * Checks the folder readers against real files, folders, links and FIFOs in temporary directories.
 * The fixture gives each test a fresh outbox and a second directory for link targets outside it,
 * and its helpers create entries with a fixed size and date so that the results can be compared
 * exactly. The listing tests run tables of cases, each on an emptied folder; the later tests cover
 * links, failing folders, the artifact scan, the facts of single entries and the reading of cards.
 */
#include "QuillmarCore/Outbox/OutboxFolder.h"

#include "LogCapture.h"
#include "QtPrinters.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace quillmar;
using namespace quillmar::outbox;
using namespace Qt::StringLiterals;

namespace {

// One fixed date for the files made by `write`, so a test can predict the modification date in a
// listing.
constexpr qint64 kModified = 1'700'000'000;

class OutboxFolderTest : public ::testing::Test {
protected:
    QString path(const QString& name) const { return root.filePath(name); }

    // Creates parent folders as needed, so `drafts/plan.pdf` also makes `drafts`. A failed ASSERT
    // leaves this helper but not the calling test.
    void write(const QString& name, qint64 size = 10) const
    {
        QDir().mkpath(QFileInfo(path(name)).absolutePath());
        QFile out(path(name));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(QByteArray(size, 'x'));
        // The buffered bytes must reach the file before its date is set; written later, on close,
        // they would move the date to the present.
        out.flush();
        ASSERT_TRUE(out.setFileTime(QDateTime::fromSecsSinceEpoch(kModified), QFileDevice::FileModificationTime));
    }
    // The target may be missing, since `symlink` does not check it; that is how a dangling link is
    // made.
    void link(const QString& target, const QString& name) const
    {
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path(name)).constData()), 0);
    }
    // A missing listing and an empty one both give an empty list here, so a test that cares about
    // the difference has to check the optional itself.
    QStringList names(const std::optional<QList<OutboxDocument>>& documents) const
    {
        QStringList listed;
        for (const OutboxDocument& document : documents.value_or(QList<OutboxDocument>{}))
            listed.append(document.filename);
        return listed;
    }

    QTemporaryDir root;
    QTemporaryDir elsewhere;
};

TEST_F(OutboxFolderTest, WorkerDocumentsLeaveOutReceiptCompanionsInlineFilesFoldersAndHiddenEntries)
{
    const WorkerID worker = WorkerID::random();
    const struct {
        const char* label;
        QList<std::pair<QString, qint64>> files;
        QStringList listed;
    } cases[] = {
        // Small markdown is shown inline, its JSON is its machine copy, and a small CSV is
        // itself shown inline as a markdown artifact.
        {"inline report with companions", {{u"report.md"_s, 500}, {u"report.json"_s, 10}, {u"data.csv"_s, 10}}, {}},
        {"large data file", {{u"report.md"_s, 500}, {u"report.json"_s, 10}, {u"data.csv"_s, 300'000}}, {u"data.csv"_s}},
        {"upper case sorts first", {{u"slides.pdf"_s, 10}, {u"Notes.PDF"_s, 10}}, {u"Notes.PDF"_s, u"slides.pdf"_s}},
        {"receipt alone", {{u"knowledge-metrics.json"_s, 10}}, {}},
        {"markdown over the inline limit", {{u"big.md"_s, 262'145}, {u"small.md"_s, 262'144}}, {u"big.md"_s}},
        {"hidden and nested", {{u".secret.pdf"_s, 10}, {u"drafts/plan.pdf"_s, 10}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // This deletes the root directory itself along with the last case's files, so it has to be
        // made again before writing.
        QDir(root.path()).removeRecursively();
        QDir().mkpath(root.path());
        for (const auto& [name, size] : c.files)
            write(name, size);
        const std::optional<QList<OutboxDocument>> documents = workerOutboxDocuments(root.path(), std::nullopt, worker);
        EXPECT_EQ(names(documents), c.listed);
        // A listing with nothing left must be absent rather than present and empty, which `names`
        // alone could not show.
        EXPECT_EQ(documents.has_value(), !c.listed.isEmpty());
        for (const OutboxDocument& document : documents.value_or(QList<OutboxDocument>{})) {
            EXPECT_EQ(document.workerID, worker);
            EXPECT_EQ(document.sessionID, std::nullopt);
            EXPECT_EQ(document.byteSize, QFileInfo(path(document.filename)).size());
            EXPECT_EQ(document.modifiedAt, Date::fromUnixSeconds(double(kModified)));
        }
    }
}

TEST_F(OutboxFolderTest, PhoneListingLeavesOutInlineFilesOnlyWhenAlreadySurfaced)
{
    const WorkSessionID session = WorkSessionID::random();
    // The rows pair the inline rule with the surfaced names. `summary.md` of 1,000 bytes
    // disappears once surfaced, but at 300,000 bytes it is over the 262,144 limit, does not count
    // as inline and stays. `scan.pdf` has no artifact type, so surfacing it changes nothing.
    // `report.json` goes as a machine copy beside `report.md`, but not beside `report.pdf`, which
    // is not a readable document.
    const struct {
        const char* label;
        QList<std::pair<QString, qint64>> files;
        QSet<QString> surfaced;
        QStringList listed;
    } cases[] = {
        {"readable report hides its JSON", {{u"report.md"_s, 100}, {u"report.json"_s, 10}}, {}, {u"report.md"_s}},
        {"a PDF has no companion", {{u"report.pdf"_s, 100}, {u"report.json"_s, 10}}, {},
         {u"report.json"_s, u"report.pdf"_s}},
        {"small summary not surfaced", {{u"summary.md"_s, 1'000}}, {}, {u"summary.md"_s}},
        {"small summary surfaced", {{u"summary.md"_s, 1'000}}, {u"summary.md"_s}, {}},
        {"large summary not surfaced", {{u"summary.md"_s, 300'000}}, {}, {u"summary.md"_s}},
        {"large summary surfaced", {{u"summary.md"_s, 300'000}}, {u"summary.md"_s}, {u"summary.md"_s}},
        {"surfaced PDF stays", {{u"scan.pdf"_s, 10}}, {u"scan.pdf"_s}, {u"scan.pdf"_s}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        QDir(root.path()).removeRecursively();
        QDir().mkpath(root.path());
        for (const auto& [name, size] : c.files)
            write(name, size);
        const std::optional<QList<OutboxDocument>> documents =
            outboxDocuments(root.path(), session, std::nullopt, c.surfaced);
        EXPECT_EQ(names(documents), c.listed);
        for (const OutboxDocument& document : documents.value_or(QList<OutboxDocument>{}))
            EXPECT_EQ(document.sessionID, session);
    }
}

TEST_F(OutboxFolderTest, LinksAreNeverListedAndAreLoggedOncePerFolder)
{
    // A real, readable file outside the outbox: if links were followed, `report.pdf` would look
    // like an ordinary deliverable.
    QFile host(elsewhere.filePath(u"secret.pdf"_s));
    ASSERT_TRUE(host.open(QIODevice::WriteOnly));
    host.write("host file");
    host.close();
    QDir().mkpath(elsewhere.filePath(u"docs"_s));
    write(u"real.pdf"_s);
    link(host.fileName(), u"report.pdf"_s);
    link(elsewhere.filePath(u"docs"_s), u"folder"_s);
    link(elsewhere.filePath(u"missing.pdf"_s), u"dangling.pdf"_s);

    // The capture has to start before the first listing, because the message for a folder is
    // logged once per process. The fresh temporary path has not been listed before.
    quillmar::tests::LogCapture log("com.quillmar.core.outbox");
    EXPECT_EQ(names(workerOutboxDocuments(root.path(), std::nullopt, std::nullopt)), QStringList{u"real.pdf"_s});
    EXPECT_EQ(names(outboxDocuments(root.path(), std::nullopt, std::nullopt, {})), QStringList{u"real.pdf"_s});
    const std::optional<QList<OutboxFileFacts>> facts = outboxFolderFacts(root.path());
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->size(), 1);
    // The three links are one to a file, one to a folder and one dangling. Three listings ran
    // above, yet one line is expected.
    EXPECT_EQ(log.lines.filter(u"outbox: skipped 3 linked entries in "_s + root.path()).size(), 1)
        << log.lines.join(u'\n').toStdString();

    // A folder of links alone counts as empty.
    QDir(root.path()).remove(u"real.pdf"_s);
    EXPECT_FALSE(folderHasEntries(root.path()));
}

TEST_F(OutboxFolderTest, MissingOrUnreadableFoldersGiveNothing)
{
    EXPECT_EQ(outboxFolderFacts(path(u"missing"_s)), std::nullopt);
    EXPECT_EQ(workerOutboxDocuments(path(u"missing"_s), std::nullopt, std::nullopt), std::nullopt);
    EXPECT_FALSE(folderHasEntries(path(u"missing"_s)));

    write(u"locked/report.pdf"_s);
    // Write permission alone takes away the right to list the folder or reach its entries.
    ASSERT_TRUE(QFile::setPermissions(path(u"locked"_s), QFileDevice::WriteOwner));
    // The superuser is not held back by permission bits, so the folder would still be listed and
    // these expectations would fail.
    if (::geteuid() != 0) {
        EXPECT_EQ(outboxDocuments(path(u"locked"_s), std::nullopt, std::nullopt, {}), std::nullopt);
        EXPECT_FALSE(folderHasEntries(path(u"locked"_s)));
    }
    // Gives the rights back so that the temporary directory can be removed with its contents.
    QFile::setPermissions(path(u"locked"_s), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

TEST_F(OutboxFolderTest, OnlyHiddenEntriesCountAsEmptyAndAFolderCountsAsAnEntry)
{
    write(u".DS_Store"_s);
    write(u".draft.md"_s);
    EXPECT_FALSE(folderHasEntries(root.path()));
    // Even an empty folder is an entry here, although the document listings leave folders out.
    QDir().mkpath(path(u"drafts"_s));
    EXPECT_TRUE(folderHasEntries(root.path()));
}

TEST_F(OutboxFolderTest, TheArtifactScanKeepsOnlyInlineShowableRegularFiles)
{
    write(u"report.md"_s, 1'000);
    write(u"report.pdf"_s);
    write(u"big.md"_s, 300'000);
    // The name passes the extension test, so this folder can be left out only for not being a
    // regular file; the same goes for the FIFO below.
    QDir().mkpath(path(u"x.md"_s));
    write(u"knowledge-metrics.json"_s);
    write(u".notes.md"_s);
    // The target is an empty regular file with a showable extension, so nothing but the link
    // itself keeps `linked.md` out of the scan.
    QFile host(elsewhere.filePath(u"secret.md"_s));
    ASSERT_TRUE(host.open(QIODevice::WriteOnly));
    host.close();
    link(host.fileName(), u"linked.md"_s);
    ASSERT_EQ(::mkfifo(QFile::encodeName(path(u"pipe.md"_s)).constData(), 0600), 0);

    // Comparing the whole map proves both that `report.md` is kept with its date and that none of
    // the other entries slips in.
    EXPECT_EQ(OutboxArtifactScan::scan(root.path()),
              (QMap<QString, Date>{{u"report.md"_s, Date::fromUnixSeconds(double(kModified))}}));
    // A missing folder gives an empty map here, not an absent value as in the document listings.
    EXPECT_TRUE(OutboxArtifactScan::scan(path(u"missing"_s)).isEmpty());
}

TEST_F(OutboxFolderTest, TheFactsOfOneEntryNeverFollowALink)
{
    write(u"report.md"_s, 42);
    QDir().mkpath(path(u"folder.md"_s));
    // The target is a regular file of the same folder, so following the link would make
    // `isRegularFile` true and fail the check below.
    link(path(u"report.md"_s), u"alias.md"_s);
    const Date modified = Date::fromUnixSeconds(double(kModified));

    EXPECT_EQ(outboxFileFacts(path(u"report.md"_s)), (OutboxFileFacts{u"report.md"_s, 42, modified, true}));
    // A missing entry still carries the name from its path, with the fallback size, date and kind.
    EXPECT_EQ(outboxFileFacts(path(u"missing.md"_s)), (OutboxFileFacts{u"missing.md"_s, 0, Date::distantPast(), false}));
    EXPECT_FALSE(outboxFileFacts(path(u"folder.md"_s)).isRegularFile);
    EXPECT_FALSE(outboxFileFacts(path(u"alias.md"_s)).isRegularFile);
    EXPECT_EQ(outboxFileFacts(path(u"alias.md"_s)).name, u"alias.md"_s);
}

TEST_F(OutboxFolderTest, ACardIsReadOnlyFromARegularFileWithinTheCap)
{
    using Outcome = OutboxCardRead::Outcome;
    // Stands for a host file that must not reach the chat; `report.md` below links to it.
    QFile host(elsewhere.filePath(u"id_ed25519"_s));
    ASSERT_TRUE(host.open(QIODevice::WriteOnly));
    host.write("PRIVATE KEY");
    host.close();
    // The cases read with a cap of 64 bytes, so these two files sit exactly at the cap and one
    // byte past it.
    write(u"at-cap.md"_s, 64);
    write(u"past-cap.md"_s, 65);
    QFile text(path(u"notes.md"_s));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    // The bytes C3 A9 are the UTF-8 form of `é`, so six bytes must come back as five characters.
    text.write("caf\xC3\xA9\n");
    text.close();
    QFile binary(path(u"binary.md"_s));
    ASSERT_TRUE(binary.open(QIODevice::WriteOnly));
    // FF and FE cannot occur in valid UTF-8; the card must be refused, not shown with replacement
    // characters.
    binary.write("\xFF\xFEnot text");
    binary.close();
    link(host.fileName(), u"report.md"_s);
    QDir().mkpath(path(u"folder.md"_s));
    // Opened without blocking: a FIFO with no writer is refused at once.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path(u"pipe.md"_s)).constData(), 0600), 0);

    const struct {
        QString name;
        Outcome outcome;
        QString text;
    } cases[] = {
        {u"notes.md"_s, Outcome::text, u"caf\u00E9\n"_s},
        {u"at-cap.md"_s, Outcome::text, QString(64, u'x')},
        {u"past-cap.md"_s, Outcome::tooLarge, {}},
        {u"binary.md"_s, Outcome::unreadable, {}},
        {u"report.md"_s, Outcome::unreadable, {}},
        {u"folder.md"_s, Outcome::unreadable, {}},
        {u"pipe.md"_s, Outcome::unreadable, {}},
        {u"missing.md"_s, Outcome::unreadable, {}},
        {u"../outside.md"_s, Outcome::unreadable, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const OutboxCardRead read = readOutboxCard(root.path(), c.name, 64);
        EXPECT_EQ(read.outcome, c.outcome);
        // The text is checked for the refused cases too: it must stay empty, even for the file
        // past the cap, whose first bytes could be read.
        EXPECT_EQ(read.text, c.text);
    }
}

} // namespace
