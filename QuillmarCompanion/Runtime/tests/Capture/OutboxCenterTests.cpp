// The outbox centre over real case folders in a private Application Support: what the walk
// lists and leaves out (hidden entries, folders, planted links), the titles and the deleted
// mark, the two sorts, the deletions and their sentences, and a deletion that can never leave
// the case's outbox.

#include "QuillmarCompanion/Runtime/Capture/OutboxCenter.h"

#include "DeliverFixture.h"
#include "QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <list>
#include <stdexcept>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;

// A fixed modification time in Unix seconds, so the order by date and the expected timestamps do
// not depend on when the tests run.
constexpr qint64 kToday = 1'790'000'000;
// 365 days of 86,400 s are 31,536,000 s, which gives 1,758,464,000.
constexpr qint64 kYearAgo = kToday - 365 * 86'400;

// Each test gets its own folder and centre. A test arranges files on disk first and then calls
// refreshNow. What cases() returns is a snapshot, so a later change on disk shows up after the
// next refresh or deletion.
class OutboxCenterTest : public ::testing::Test {
protected:
    // Must stay declared before the centre, which takes its path while the members are initialised
    // in order. Destruction runs the other way, so the centre is gone before the folder is
    // removed.
    QTemporaryDir folder;
    OutboxCenter centre{folder.path()};

    [[nodiscard]] QString root() const { return folder.path() + u"/Quillmar/Workspaces"; }
    [[nodiscard]] QString caseFolder(const WorkSessionID& id) const { return root() + u'/' + id.description(); }
    [[nodiscard]] QString outbox(const WorkSessionID& id) const { return caseFolder(id) + u"/outbox"; }

    // Writes 10 bytes at the given modification time; the size and total checks below build on
    // that 10. Callers pass paths whose folders do not exist yet.
    static void writeFile(const QString& path, qint64 modified = kToday)
    {
        DeliverFixture::writeFile(path, 10, modified);
    }
    // Returns void because ASSERT_TRUE needs it. A failed open leaves only this helper, and the
    // calling test goes on.
    void writeContract(const WorkSessionID& id, const QByteArray& bytes) const
    {
        // makeCase creates just the outbox, so the inbox has to be made before the file can be
        // opened.
        QDir().mkpath(caseFolder(id) + u"/inbox");
        QFile out(caseFolder(id) + u"/inbox/_contract.json");
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
    }
    // A case with one file in its outbox.
    WorkSessionID makeCase(qint64 modified = kToday) const
    {
        const WorkSessionID id = WorkSessionID::random();
        writeFile(outbox(id) + u"/report.pdf", modified);
        return id;
    }
    // Looks a case up by id, since its position depends on the sort, and returns null when it is
    // not listed. The pointer leads to a copy kept in m_kept, so it stays valid and unchanged when
    // a later refresh or deletion replaces the centre's list. Call it again to see the new state.
    [[nodiscard]] const OutboxCase* listed(const WorkSessionID& id) const
    {
        for (const OutboxCase& outboxCase : centre.cases())
            if (outboxCase.id == id)
                return &m_kept.emplace_back(outboxCase);
        return nullptr;
    }
    static QStringList names(const OutboxCase& outboxCase)
    {
        QStringList out;
        for (const OutboxDeliverable& file : outboxCase.files)
            out.append(file.name);
        return out;
    }

private:
    // A std::list because appending never moves its elements; with a container that reallocates, a
    // second listed() call could invalidate the pointer from the first. Mutable because listed()
    // is const.
    mutable std::list<OutboxCase> m_kept;
};

TEST_F(OutboxCenterTest, TheWalkListsRegularFilesByTheirPathBelowTheOutboxAndNothingElse)
{
    const WorkSessionID id = WorkSessionID::random();
    writeFile(outbox(id) + u"/summary.md", kToday);
    // Ten seconds older than summary.md, so the newest-first order puts it second. Its listed name
    // keeps the subfolder.
    writeFile(outbox(id) + u"/reports/q1.pdf", kToday - 10);
    writeFile(outbox(id) + u"/.DS_Store");
    writeFile(outbox(id) + u"/.hidden/inside.pdf");
    QDir().mkpath(outbox(id) + u"/empty");
    // Links to a file and to a folder outside the outbox are never listed.
    QTemporaryDir outside;
    writeFile(outside.path() + u"/secret.txt");
    ASSERT_TRUE(QFile::link(outside.path() + u"/secret.txt", outbox(id) + u"/linked.txt"));
    ASSERT_TRUE(QFile::link(outside.path(), outbox(id) + u"/linked-folder"));
    // Neither a folder that is no session id, nor a case with hidden files only, nor a case
    // folder or outbox that is a link makes a case.
    writeFile(root() + u"/notes/outbox/todo.pdf");
    const WorkSessionID hiddenOnly = WorkSessionID::random();
    writeFile(outbox(hiddenOnly) + u"/.DS_Store");
    const WorkSessionID linkedCase = WorkSessionID::random();
    // The link leads to the case that is listed, so a walk that followed it would show the same
    // files again under a second id, and the count of one case below would fail.
    ASSERT_TRUE(QFile::link(caseFolder(id), caseFolder(linkedCase)));
    const WorkSessionID linkedOutbox = WorkSessionID::random();
    // The case folder itself is real here and just its outbox is a link, so this covers a separate
    // check from the linked case folder above.
    QDir().mkpath(caseFolder(linkedOutbox));
    ASSERT_TRUE(QFile::link(outbox(id), outbox(linkedOutbox)));

    // An empty index means no live names and no tombstones. The walk is finished when the call
    // returns, so the results can be read at once.
    centre.refreshNow({});

    ASSERT_EQ(centre.cases().size(), 1);
    const OutboxCase& only = centre.cases().constFirst();
    EXPECT_EQ(only.id, id);
    EXPECT_EQ(names(only), (QStringList{u"summary.md"_s, u"reports/q1.pdf"_s}));
    EXPECT_EQ(only.files.at(1).url, QUrl::fromLocalFile(outbox(id) + u"/reports/q1.pdf"));
    EXPECT_EQ(only.files.at(1).size, 10);
    EXPECT_EQ(only.files.at(1).modifiedAt, Date::fromUnixSeconds(double(kToday - 10)));
    EXPECT_EQ(centre.totalFileCount(), 2);
    // Two listed files of 10 bytes each. The hidden and linked files would raise this if they were
    // counted.
    EXPECT_EQ(centre.totalBytes(), 20);
    EXPECT_EQ(only.totalBytes(), 20);
}

TEST_F(OutboxCenterTest, TitlesComeFromTheLiveSessionElseTheContractAndOnlyATombstoneMarksDeleted)
{
    // One case on disk together with what the index knows of it. The last two fields are the
    // expected listing.
    struct Row {
        const char* what;
        bool live;
        bool tombstoned;
        std::optional<QByteArray> contract;
        QString title;
        bool isDeleted;
    };
    const QByteArray named = R"({"definition":{"name":"Invoices"}})";
    // A live session wins over both the tombstone and the contract, for the title and for the
    // mark. "Deleted case" is merely the fallback title: without a tombstone isDeleted stays false
    // even then. The oversized contract is the 34 bytes of the named one plus 1,048,576 spaces.
    // Trailing spaces are valid JSON, so its size alone is the reason it is ignored.
    const QList<Row> rows{
        {"live and tombstoned", true, true, named, u"Live name"_s, false},
        {"no session, no tombstone, no contract", false, false, std::nullopt, u"Deleted case"_s, false},
        {"tombstoned with a named contract", false, true, named, u"Invoices"_s, true},
        {"tombstoned, contract not JSON", false, true, QByteArray("{not json"), u"Deleted case"_s, true},
        {"name not a string", false, false, QByteArray(R"({"definition":{"name":7}})"), u"Deleted case"_s, false},
        {"definition not an object", false, false, QByteArray(R"({"definition":"Invoices"})"), u"Deleted case"_s,
         false},
        {"contract over 1 MiB", false, false, named + QByteArray(1024 * 1024, ' '), u"Deleted case"_s, false},
    };
    SessionNameIndex index;
    QList<WorkSessionID> ids;
    for (const Row& row : rows) {
        // Every row has its own case, and ids keeps the order of rows, so the loop after the
        // refresh can pair them by index.
        const WorkSessionID id = makeCase();
        ids.append(id);
        if (row.live)
            index.names.insert(id, u"Live name"_s);
        if (row.tombstoned)
            index.tombstoned.insert(id);
        if (row.contract)
            writeContract(id, *row.contract);
    }
    // A contract that is a link is not read.
    const WorkSessionID linked = makeCase();
    writeContract(ids.at(2), named);
    QDir().mkpath(caseFolder(linked) + u"/inbox");
    // The target is a readable contract that titles its own case "Invoices". If the link were
    // followed, the linked case would get that title too, instead of the fallback expected at the
    // end.
    ASSERT_TRUE(QFile::link(caseFolder(ids.at(2)) + u"/inbox/_contract.json",
                            caseFolder(linked) + u"/inbox/_contract.json"));

    centre.refreshNow(index);

    for (qsizetype at = 0; at < rows.size(); ++at) {
        SCOPED_TRACE(rows.at(at).what);
        const OutboxCase* found = listed(ids.at(at));
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->title, rows.at(at).title);
        EXPECT_EQ(found->isDeleted, rows.at(at).isDeleted);
    }
    ASSERT_NE(listed(linked), nullptr);
    EXPECT_EQ(listed(linked)->title, u"Deleted case"_s);
}

TEST_F(OutboxCenterTest, DeletedCasesComeFirstThenTheNewestAndEqualDatesKeepTheirOrder)
{
    const WorkSessionID liveToday = makeCase(kToday);
    // A year older than liveToday yet expected first, which shows that the deleted mark outranks
    // the date.
    const WorkSessionID deletedOld = makeCase(kYearAgo);
    const WorkSessionID liveOld = makeCase(kYearAgo);
    // Five seconds older than the report.pdf beside it. It gives the case a second file, so the
    // order of files within a case is checked as well.
    writeFile(outbox(liveOld) + u"/older.pdf", kYearAgo - 5);
    SessionNameIndex index;
    index.names.insert(liveToday, u"Today"_s);
    index.names.insert(liveOld, u"Old"_s);
    index.tombstoned.insert(deletedOld);

    centre.refreshNow(index);

    ASSERT_EQ(centre.cases().size(), 3);
    EXPECT_EQ(centre.cases().at(0).id, deletedOld);
    EXPECT_EQ(centre.cases().at(1).id, liveToday);
    EXPECT_EQ(centre.cases().at(2).id, liveOld);
    EXPECT_EQ(names(centre.cases().at(2)), (QStringList{u"report.pdf"_s, u"older.pdf"_s}));

    // The sorts on their own: ties keep their order, the distant past (no date) goes last.
    const auto file = [](const char* name, Date at) { return OutboxDeliverable{{}, QString::fromLatin1(name), 0, at}; };
    const Date day = Date::fromUnixSeconds(double(kToday));
    // "b" stands before "a" with the same date, so a sort that fell back to names, or was not
    // stable, would swap them. "undated" comes first in the input to prove that it is moved to the
    // end.
    QList<OutboxDeliverable> files{file("undated", Date::distantPast()), file("b", day), file("a", day),
                                   file("newest", Date::fromUnixSeconds(double(kToday + 1)))};
    OutboxCenter::sortFiles(files);
    QStringList order;
    for (const OutboxDeliverable& each : files)
        order.append(each.name);
    EXPECT_EQ(order, (QStringList{u"newest"_s, u"b"_s, u"a"_s, u"undated"_s}));

    const auto outboxCase = [&](const char* title, bool deleted, Date newest) {
        return OutboxCase{WorkSessionID::random(), QString::fromLatin1(title), deleted, {file("f", newest)}};
    };
    // All four share one date and the deleted ones come last in the input. The sort has to lift
    // them to the front while keeping the order inside each pair.
    QList<OutboxCase> cases{outboxCase("first tie", false, day), outboxCase("second tie", false, day),
                            outboxCase("deleted tie 1", true, day), outboxCase("deleted tie 2", true, day)};
    OutboxCenter::sortCases(cases);
    QStringList titles;
    for (const OutboxCase& each : cases)
        titles.append(each.title);
    EXPECT_EQ(titles, (QStringList{u"deleted tie 1"_s, u"deleted tie 2"_s, u"first tie"_s, u"second tie"_s}));
}

TEST_F(OutboxCenterTest, ChangesAreAnnouncedOnlyWhenTheCasesOrTheStatusDiffer)
{
    int announced = 0;
    QObject context;
    // Registered before the case is made, so the first refresh counts as a change from no cases to
    // one. No event loop runs in this test, so the callback has to come during refreshNow itself.
    centre.observe(&context, [&] { ++announced; });
    const WorkSessionID id = makeCase();
    centre.refreshNow({});
    centre.refreshNow({});
    EXPECT_EQ(announced, 1);
    SessionNameIndex named;
    named.names.insert(id, u"Named"_s);
    // Nothing changed on disk. The new name alone turns the title from "Deleted case" into
    // "Named", and that is enough for a second announcement.
    centre.refreshNow(named);
    EXPECT_EQ(announced, 2);
}

TEST_F(OutboxCenterTest, DeletingAllCountsTheFailuresAndNeverRemovesAFolder)
{
    struct Row {
        const char* what;
        int broken; // how many of the three files become folders before the deletion
        std::optional<QString> status;
    };
    const QList<Row> rows{
        {"all removed", 0, std::nullopt},
        {"one fails", 1, u"Could not delete 1 file in Case."_s},
        {"two fail", 2, u"Could not delete 2 files in Case."_s},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const WorkSessionID id = WorkSessionID::random();
        for (const char* name : {"a.pdf", "b.pdf", "c.pdf"})
            writeFile(outbox(id) + u'/' + QLatin1StringView(name));
        centre.refreshNow({});
        ASSERT_NE(listed(id), nullptr);
        // A copy taken while all three are still regular files, so it goes on naming them after
        // some have been replaced. The title is set because the status sentence quotes it from the
        // case passed in.
        OutboxCase outboxCase = *listed(id);
        outboxCase.title = u"Case"_s;
        // A listed file made a folder meanwhile: the folder and what it holds stay.
        for (int at = 0; at < row.broken; ++at) {
            const QString path = outboxCase.files.at(at).url.toLocalFile();
            // The file has to go first, because a folder of the same name cannot be created beside
            // it.
            ASSERT_TRUE(QFile::remove(path));
            writeFile(path + u"/inner.pdf");
        }

        // Deletes what it can and counts the rest. With two broken entries, one file is removed
        // and two fail. The call also lists the outboxes again, which the checks below rely on.
        centre.deleteAllNow(outboxCase, {});

        EXPECT_EQ(centre.status(), row.status);
        EXPECT_TRUE(QFileInfo(outbox(id)).isDir());
        // With all files removed the case disappears from the listing although its outbox folder
        // remains. Otherwise each folder now holds one inner.pdf, which the new walk lists, so the
        // number of files equals the number of broken entries.
        if (row.broken == 0)
            EXPECT_EQ(listed(id), nullptr);
        else
            EXPECT_EQ(listed(id)->files.size(), row.broken);
    }
    // A case with no files clears the status.
    centre.deleteAllNow(OutboxCase{WorkSessionID::random(), u"Empty"_s, false, {}}, {});
    // The last row left its sentence about two files behind, so an empty status here shows that it
    // was cleared.
    EXPECT_EQ(centre.status(), std::nullopt);
}

TEST_F(OutboxCenterTest, DeletingAllRemovesOnlyTheCasesOwnListedFiles)
{
    const WorkSessionID mine = makeCase();
    const WorkSessionID other = makeCase();
    centre.refreshNow({});
    OutboxCase forged = *listed(mine);
    forged.title = u"Mine"_s;
    // A file that really is listed, but for another case. Being listed somewhere must not be
    // enough: deletion is bound to the outbox of the case it is asked for. Both files are called
    // report.pdf, so the name cannot tell them apart either.
    forged.files.append(listed(other)->files.constFirst());

    centre.deleteAllNow(forged, {});

    // The case's own file is still removed; one refused entry does not stop the others.
    EXPECT_EQ(centre.status(), u"Could not delete 1 file in Mine."_s);
    EXPECT_FALSE(QFileInfo::exists(outbox(mine) + u"/report.pdf"));
    EXPECT_TRUE(QFileInfo::exists(outbox(other) + u"/report.pdf"));
}

TEST_F(OutboxCenterTest, ADeletionRemovesOnlyAListedRegularFileOfTheOutbox)
{
    QTemporaryDir outside;
    const QString target = outside.path() + u"/target.txt";
    writeFile(target);
    const WorkSessionID id = makeCase();
    writeFile(outbox(id) + u"/gone.pdf");
    writeFile(outbox(id) + u"/swapped.pdf");
    writeFile(outbox(id) + u"/kept.pdf");
    centre.refreshNow({});
    // Taken before the files are tampered with, so it still describes gone.pdf and swapped.pdf as
    // the regular files they were when listed.
    const OutboxCase before = *listed(id);
    const auto deliverable = [&](const QString& name) {
        for (const OutboxDeliverable& file : before.files)
            if (file.name == name)
                return file;
        // The lambda returns a value, so ASSERT macros cannot be used in it. GoogleTest reports
        // the exception as a failure of the test.
        throw std::runtime_error("not listed");
    };
    // Removed meanwhile; swapped for a link to a file outside.
    ASSERT_TRUE(QFile::remove(outbox(id) + u"/gone.pdf"));
    // QFile::link does not overwrite an existing file, so the name has to be freed first.
    ASSERT_TRUE(QFile::remove(outbox(id) + u"/swapped.pdf"));
    ASSERT_TRUE(QFile::link(target, outbox(id) + u"/swapped.pdf"));

    struct Row {
        const char* what;
        OutboxDeliverable deliverable;
        QString status;
    };
    const QList<Row> rows{
        {"removed meanwhile", deliverable(u"gone.pdf"_s), u"Could not delete gone.pdf: "_s},
        {"swapped for a link", deliverable(u"swapped.pdf"_s), u"Could not delete swapped.pdf: "_s},
        {"outside the workspaces", OutboxDeliverable{QUrl::fromLocalFile(target), u"target.txt"_s, 10, {}},
         u"Could not delete target.txt: "_s},
        {"climbing out of the outbox",
         OutboxDeliverable{QUrl::fromLocalFile(outbox(id) + u"/../../../../" + outside.path() + u"/target.txt"),
                           u"up.txt"_s, 10, {}},
         u"Could not delete up.txt: "_s},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        centre.deleteDeliverableNow(row.deliverable, {});
        ASSERT_TRUE(centre.status());
        // Only the start of the sentence is compared, because the reason after the colon differs
        // from row to row.
        EXPECT_TRUE(centre.status()->startsWith(row.status)) << centre.status()->toStdString();
        EXPECT_TRUE(QFileInfo::exists(target));
    }
    // The deletion refuses the link itself as well, not just the file it points to.
    EXPECT_TRUE(QFileInfo(outbox(id) + u"/swapped.pdf").isSymLink());

    // A success clears the failure left before it, and the listing follows.
    centre.deleteDeliverableNow(deliverable(u"kept.pdf"_s), {});
    EXPECT_EQ(centre.status(), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(outbox(id) + u"/kept.pdf"));
    // report.pdf comes from makeCase. The swapped entry is still on disk, but as a link it is no
    // longer listed.
    EXPECT_EQ(names(*listed(id)), QStringList{u"report.pdf"_s});
}

TEST_F(OutboxCenterTest, NoApplicationSupportOrNoWorkspacesListsNothing)
{
    // An empty path stands for having no Application Support: there is no workspaces root, and a
    // refresh simply leaves the list empty.
    OutboxCenter without{QString()};
    without.refreshNow({});
    EXPECT_TRUE(without.cases().isEmpty());
    EXPECT_EQ(without.workspacesRoot(), std::nullopt);
    // Here the folder exists but nothing has been created below it, so a missing workspaces folder
    // also gives an empty list.
    centre.refreshNow({});
    EXPECT_TRUE(centre.cases().isEmpty());
    const WorkSessionID id = WorkSessionID::random();
    // The address is worked out from the id alone, with no such folder on disk. It uses the id in
    // upper case and ends in a slash, which matters because QUrl treats paths with and without one
    // as different.
    EXPECT_EQ(centre.caseFolder(id), QUrl::fromLocalFile(root() + u'/' + id.description().toUpper() + u'/'));
}

} // namespace
} // namespace quillmar::runtime::tests
