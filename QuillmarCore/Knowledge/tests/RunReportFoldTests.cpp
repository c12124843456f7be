// The run-report rules (which files are reports, the pages they give, the run pages pruned)
// and the page store's writes they rely on, over real folders.

#include "QuillmarCore/Knowledge/KnowledgeSurfacing.h"
#include "QuillmarCore/Knowledge/QKFFormat.h"
#include "QuillmarCore/Knowledge/QKFStore.h"
#include "QuillmarCore/Knowledge/RunReportFold.h"

#include "QtPrinters.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace quillmar;
using namespace quillmar::knowledge;
using namespace Qt::StringLiterals;

namespace {

// The first six rejected rows each meet one rule, and the last two meet more than one or show how
// the suffix is read. A file of exactly 65536 bytes passes and one byte more is refused. Names and
// extensions match in any case, and just the last suffix counts, so archive.tar.GZ is reported as
// .gz.
TEST(RunReportFold, skipReasonsComeInTheirOrder)
{
    const struct {
        const char16_t* name;
        qint64 bytes;
        // An empty optional means the file is accepted; otherwise it holds the exact text given as
        // the reason.
        std::optional<QString> why;
    } cases[] = {
        {u"notes.md", 65536, std::nullopt},
        {u"Notes.MARKDOWN", 1, std::nullopt},
        {u"log.txt", 10, std::nullopt},
        {u"notes.md", 65537, u"over 64 KB"_s},
        {u"notes.md", 0, u"empty"_s},
        {u"NOTEPAD.MD", 10, u"Quillmar's own file"_s},
        {u"handoff.md", 10, u"Quillmar's own file"_s},
        {u"memory.md", 10, u"Quillmar's own file"_s},
        {u"report.pdf", 10, u"not a text report (.pdf)"_s},
        // The extension decides before the size.
        {u"README", 0, u"not a text report (.none)"_s},
        {u"archive.tar.GZ", 10, u"not a text report (.gz)"_s},
    };
    // The name is streamed into the failure message, since a loop over a table would not otherwise
    // show which row failed.
    for (const auto& c : cases)
        EXPECT_EQ(RunReportFold::skipReason(QString::fromUtf16(c.name), c.bytes), c.why) << QString::fromUtf16(c.name).toStdString();
}

// Runs one plan over six candidates, of which one becomes a page. A content counts as folded in
// two ways: an earlier candidate in the same plan had it, or the callback says that its page
// exists.
TEST(RunReportFold, aPlanNamesPagesByContentAndFoldsEachContentOnce)
{
    // The blank lines and indent matter: the page name is hashed from these raw bytes, while the
    // page body is expected trimmed. Hashing the trimmed text would give another name.
    const QByteArray findings = "\n  Findings: the cache is cold.\n\n";
    const QString name = u"run-"_s + QString::fromLatin1(QCryptographicHash::hash(findings, QCryptographicHash::Sha256).toHex().left(12));
    // The third entry passes its length because the literal ends in a zero byte, and 0xff can't
    // occur in UTF-8. The blank entry has four bytes, so it gets past the size rule and is refused
    // for its content. The PDF is refused by its name, so its content can stay empty.
    const QList<RunReportFold::Candidate> candidates = {
        {u"findings.md"_s, findings.size(), findings},
        {u"copy.txt"_s, findings.size(), findings},
        {u"bad.md"_s, 3, QByteArray("\xff\xfe\x00", 3)},
        {u"blank.md"_s, 4, "\n \t\n"},
        {u"old.md"_s, 3, "old"},
        {u"report.pdf"_s, 3, {}},
    };
    const QString oldName = u"run-"_s + QString::fromLatin1(QCryptographicHash::hash("old", QCryptographicHash::Sha256).toHex().left(12));
    // The callback stands in for the page store and knows just the page of old.md, so that
    // candidate is refused although nothing else in the plan shares its content.
    const RunReportFold::Plan plan =
        RunReportFold::plan(candidates, u"2026-03-04"_s, [&](const QString& page) { return page == oldName; });
    ASSERT_EQ(plan.pages.size(), 1);
    // The title is the file name without its extension, then the day passed in. The source keeps
    // the full name, and it is that of the first candidate with this content, not of copy.txt.
    EXPECT_EQ(plan.pages[0], (RunReportFold::Page{name, u"findings \u2014 2026-03-04"_s,
                                                  u"Findings: the cache is cold."_s, u"findings.md"_s}));
    // Skipped files are listed in candidate order, with the reasons from the name and size rules
    // next to those found while planning.
    EXPECT_EQ(plan.skipped, (QList<RunReportFold::Skipped>{{u"copy.txt"_s, u"already folded"_s},
                                                         {u"bad.md"_s, u"not UTF-8 text, or empty"_s},
                                                         {u"blank.md"_s, u"not UTF-8 text, or empty"_s},
                                                         {u"old.md"_s, u"already folded"_s},
                                                         {u"report.pdf"_s, u"not a text report (.pdf)"_s}}));
}

// There are 32 run pages here: run-00 to run-30, 100 seconds apart, and run-unreadable. Keeping
// the newest thirty leaves run-01 to run-30, so two names come back.
TEST(RunReportFold, onlyRunPagesPastTheNewestThirtyArePruned)
{
    QList<std::pair<QString, Date>> pages;
    const Date base = Date::fromDateTime(QDateTime(QDate(2026, 1, 1), QTime(0, 0), QTimeZone::utc()));
    for (int i = 0; i < 31; ++i)
        pages.append({u"run-%1"_s.arg(i, 2, 10, QChar(u'0')), base.addingSeconds(100.0 * i)});
    // Older than every run page, but not a run page.
    pages.append({u"architecture"_s, base.addingSeconds(-1000)});
    // The earliest possible date makes this page older than the other run pages, so it is pruned
    // even though it was appended last.
    pages.append({u"run-unreadable"_s, Date::distantPast()});
    EXPECT_EQ(RunReportFold::prunableRunPages(pages), (QStringList{u"run-00"_s, u"run-unreadable"_s}));
    // The first thirty entries are run pages exactly at the limit, so nothing is pruned.
    EXPECT_EQ(RunReportFold::prunableRunPages(pages.mid(0, 30)), QStringList{});
}

// The same instant falls on two days: 23:30 UTC is 00:30 on the next day in a zone 3600 seconds
// ahead.
TEST(RunReportFold, theDayStampIsTheDayInTheGivenZone)
{
    const Date late = Date::fromDateTime(QDateTime(QDate(2026, 3, 4), QTime(23, 30), QTimeZone::utc()));
    EXPECT_EQ(RunReportFold::dayStamp(late, QTimeZone::utc()), u"2026-03-04"_s);
    EXPECT_EQ(RunReportFold::dayStamp(late, QTimeZone(3600)), u"2026-03-05"_s);
}

// Writes over an existing page, then checks the result through the readers used elsewhere, so that
// writer and parsers must agree on quoting, times and section layout.
TEST(QKFStoreWrites, aWrittenPageReadsBackKeepsForeignFieldsAndIsLogged)
{
    QTemporaryDir folder;
    const QKFStore store = QKFStore::open(folder.path());
    const Date at = Date::fromDateTime(QDateTime(QDate(2026, 3, 4), QTime(10, 0), QTimeZone::utc()));
    const QString path = u"projects/bot-x/knowledge/run-abc"_s;
    EXPECT_FALSE(store.pageExists(path));
    // A field another writer added stays when the page is written again.
    QDir().mkpath(store.root() + u"/projects/bot-x/knowledge"_s);
    {
        // The inner scope closes the file, which flushes it to disk before writePage has to find
        // the old fields.
        QFile old(store.root() + u"/projects/bot-x/knowledge/run-abc.md"_s);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("---\ntitle: old\nowner: \"someone: else\"\n---\nold body\n");
    }
    // The page path is given without an extension, and the returned path is relative to the store
    // root with .md added.
    EXPECT_EQ(store.writePage(u"knowledge"_s, path, u"notes \u2014 2026-03-04"_s, u"Report from \"ada\" \u00b7 x"_s,
                              {u"run-report"_s, u"source:notes.md"_s}, at, {{u"Report"_s, u"line one\nline two"_s}}),
              u"projects/bot-x/knowledge/run-abc.md"_s);
    EXPECT_TRUE(store.pageExists(path));
    const std::optional<QString> text = store.readPage(path);
    ASSERT_TRUE(text);
    const QMap<QString, QString> fields = QKFFormat::frontmatter(*text).value();
    EXPECT_EQ(fields.value(u"type"_s), u"knowledge"_s);
    EXPECT_EQ(fields.value(u"title"_s), u"notes \u2014 2026-03-04"_s);
    // The quotes inside the description must survive being written as a field and parsed back; the
    // title and the owner do the same for a dash and a colon.
    EXPECT_EQ(fields.value(u"description"_s), u"Report from \"ada\" \u00b7 x"_s);
    EXPECT_EQ(fields.value(u"owner"_s), u"someone: else"_s);
    // The time has no fraction of a second, so it can equal the parsed text exactly.
    EXPECT_EQ(QKFFormat::parseTimestamp(fields.value(u"timestamp"_s)), at);
    const KnowledgeSurfacing::Page shown = KnowledgeSurfacing::parsePage(*text, u"fallback"_s);
    // The section title becomes a second-level heading, and neither the fields nor the old body
    // show up in the markdown.
    EXPECT_EQ(shown.markdown, u"## Report\nline one\nline two"_s);

    store.appendLog(QKFLogAction::creation, u"notes"_s, u"projects/bot-x/knowledge/run-abc.md"_s, at);
    QFile log(store.root() + u"/log.md"_s);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    // Just the end of the log is compared, so whatever stands before the new entry doesn't matter.
    // The link target starts with a slash and counts from the store root.
    EXPECT_TRUE(log.readAll().endsWith(
        "- **Creation** [2026-03-04T10:00:00Z] \u2014 [notes](/projects/bot-x/knowledge/run-abc.md)\n"_ba));
}

// Tries two ways out of the store, a linked folder and a path with parent steps. Both must throw
// and leave the link's target untouched.
TEST(QKFStoreWrites, aPageIsNeverWrittenThroughALinkOrOutsideTheStore)
{
    QTemporaryDir folder;
    QTemporaryDir elsewhere;
    const QKFStore store = QKFStore::open(folder.path());
    QDir().mkpath(store.root() + u"/projects"_s);
    // The link points to a real folder, so a write that followed it could succeed; a dangling link
    // would prove less. Its parent folder has to be made first or symlink fails.
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere.path()).constData(),
                        QFile::encodeName(store.root() + u"/projects/bot-x"_s).constData()),
              0);
    EXPECT_THROW((void)store.writePage(u"knowledge"_s, u"projects/bot-x/knowledge/run-1"_s, u"t"_s, u"d"_s, {},
                                       Date::distantPast(), {}),
                 KnowledgeError);
    // The first parent step cancels projects and the second climbs above the root.
    EXPECT_THROW((void)store.writePage(u"knowledge"_s, u"projects/../../run-1"_s, u"t"_s, u"d"_s, {},
                                       Date::distantPast(), {}),
                 KnowledgeError);
    // A folder created on the way to the page would also make this fail, so the refusal has to
    // come before any directory is made behind the link.
    EXPECT_TRUE(QDir(elsewhere.path()).isEmpty());
    EXPECT_FALSE(QFile::exists(folder.path() + u"/run-1.md"_s));
}

} // namespace
