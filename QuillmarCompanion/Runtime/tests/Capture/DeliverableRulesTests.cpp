// The deliverable readers, the plan set-aside, the work-tree size and the job-matching text
// rules, over real folders where they read the disk.

#include "QuillmarCompanion/Runtime/Support/FileStems.h"
#include "QuillmarCompanion/Runtime/Capture/DeliverableReaders.h"
#include "QuillmarCompanion/Runtime/Support/JobMatching.h"
#include "QuillmarCompanion/Runtime/Support/PlanFiles.h"

#include "RuntimeFixture.h"

#include "QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;

// Two temporary folders made afresh for each test: `root` holds what the code under test reads,
// `elsewhere` holds the targets of links that lead out of it.
class DeliverableRulesTest : public ::testing::Test {
protected:
    QString path(const QString& name) const { return root.filePath(name); }
    // Parent folders are made as needed, so a name may hold a path such as "tree/src/b.cpp". A
    // failed ASSERT returns from this helper only; the calling test carries on with the failure
    // recorded. The file is closed, and so flushed, when `out` goes out of scope.
    void write(const QString& name, const QByteArray& bytes = "0123456789") const
    {
        QDir().mkpath(QFileInfo(path(name)).absolutePath());
        QFile out(path(name));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
    }
    // The target is stored exactly as given, so callers pass absolute paths; only `name` is
    // resolved against `root`.
    void link(const QString& target, const QString& name) const
    {
        QDir().mkpath(QFileInfo(path(name)).absolutePath());
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path(name)).constData()), 0);
    }

    QTemporaryDir root;
    QTemporaryDir elsewhere;
};

TEST_F(DeliverableRulesTest, FileStemsAreTheRegularVisibleFilesReachedWithoutALink)
{
    write(u"out/notes.md"_s);
    write(u"out/.hidden.md"_s);
    write(u"out/archive.tar.gz"_s);
    write(u"out/Report.Final.MD"_s);
    QDir().mkpath(path(u"out/drafts"_s));
    QFile host(elsewhere.filePath(u"secret.pdf"_s));
    ASSERT_TRUE(host.open(QIODevice::WriteOnly));
    host.close();
    QDir().mkpath(elsewhere.filePath(u"folder"_s));
    link(host.fileName(), u"out/report.pdf"_s);
    link(elsewhere.filePath(u"folder"_s), u"out/summary"_s);

    // Only the last suffix is cut and the rest is lower-cased: "archive.tar.gz" gives
    // "archive.tar" and "Report.Final.MD" gives "report.final". The hidden file, the drafts folder
    // and both links give nothing, although one link leads to a real file.
    EXPECT_EQ(fileStems(path(u"out"_s)), (QSet<QString>{u"notes"_s, u"archive.tar"_s, u"report.final"_s}));
    EXPECT_TRUE(fileStems(path(u"missing"_s)).isEmpty());
}

TEST_F(DeliverableRulesTest, ContractOutputLabelsByLowerCasedId)
{
    // Ids are lower-cased before they become keys, so "A" and "a" collide and the later label,
    // "two", wins. Bad input comes in two grades: an output without a label or a string id adds no
    // entry, while an output that is not an object empties the whole result, even the valid "a"
    // before it.
    const struct {
        const char* label;
        std::optional<QByteArray> contract;
        QMap<QString, QString> labels;
    } cases[] = {
        {"label and a slot without one",
         R"({"definition":{"outputs":[{"id":"Summary","label":"Summary memo"},{"id":"data"}]}})",
         {{u"summary"_s, u"Summary memo"_s}}},
        {"a later id replaces", R"({"definition":{"outputs":[{"id":"A","label":"one"},{"id":"a","label":"two"}]}})",
         {{u"a"_s, u"two"_s}}},
        {"a label without an id", R"({"definition":{"outputs":[{"label":"Orphan"},{"id":7,"label":"x"}]}})", {}},
        {"definition missing", R"({"outputs":[{"id":"a","label":"b"}]})", {}},
        {"top level an array", R"([{"definition":{}}])", {}},
        {"outputs not a list", R"({"definition":{"outputs":{"id":"a","label":"b"}}})", {}},
        {"an output not an object", R"({"definition":{"outputs":[{"id":"a","label":"b"},"c"]}})", {}},
        {"not JSON", "{definition", {}},
        {"no file", std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case starts without the previous case's contract; otherwise "no file" would read
        // the one written for "not JSON".
        QFile::remove(path(u"_contract.json"_s));
        if (c.contract)
            write(u"_contract.json"_s, *c.contract);
        EXPECT_EQ(contractOutputLabels(root.path()), c.labels);
    }

    // A contract reached through a link is not read.
    QFile::remove(path(u"_contract.json"_s));
    // This contract is valid and would give a → b if it were followed, so an empty result can only
    // come from the link.
    QFile real(elsewhere.filePath(u"_contract.json"_s));
    ASSERT_TRUE(real.open(QIODevice::WriteOnly));
    real.write(R"({"definition":{"outputs":[{"id":"a","label":"b"}]}})");
    real.close();
    link(real.fileName(), u"_contract.json"_s);
    EXPECT_TRUE(contractOutputLabels(root.path()).isEmpty());
}

TEST_F(DeliverableRulesTest, OutputFilenamesKeepOrderAndDuplicatesWithReportMdAsDefault)
{
    // Only the id and the filename vary between slots; the other arguments are fixed because these
    // cases don't depend on them.
    const auto slot = [](const QString& id, std::optional<QString> filename) {
        return JobContract::Slot(id, std::nullopt, JobContract::SlotKind::document, std::nullopt, true, std::nullopt,
                                 std::nullopt, std::nullopt, std::nullopt, std::move(filename));
    };
    JobContract contract;
    // The slot without a filename is passed over and "a.md" is kept twice, in slot order. The
    // report.md default appears only when no slot names a file, whether there are slots or none.
    contract.outputs = {slot(u"a"_s, u"a.md"_s), slot(u"n"_s, std::nullopt), slot(u"b"_s, u"b.csv"_s),
                        slot(u"c"_s, u"a.md"_s)};
    EXPECT_EQ(contract.outputFilenames(), (QStringList{u"a.md"_s, u"b.csv"_s, u"a.md"_s}));
    contract.outputs = {slot(u"n"_s, std::nullopt)};
    EXPECT_EQ(contract.outputFilenames(), QStringList{u"report.md"_s});
    contract.outputs = {};
    EXPECT_EQ(contract.outputFilenames(), QStringList{u"report.md"_s});
}

TEST_F(DeliverableRulesTest, ARefusedPlanReplacesTheOlderOneAndIsLogged)
{
    write(u"outbox/quillmar-plan.json"_s, "new plan");
    write(u"outbox/quillmar-plan.refused.json"_s, "old plan");
    // The capture has to exist before the call, or the line would be logged with nothing there to
    // note it.
    RuntimeLogCapture log;
    setAsideRefusedPlan(path(u"outbox/quillmar-plan.json"_s), u"this computer would not apply it"_s);

    EXPECT_FALSE(QFile::exists(path(u"outbox/quillmar-plan.json"_s)));
    QFile refused(path(u"outbox/quillmar-plan.refused.json"_s));
    ASSERT_TRUE(refused.open(QIODevice::ReadOnly));
    // The refused name was already taken by "old plan", so reading "new plan" shows that the
    // set-aside overwrites and does not stop at an existing file.
    EXPECT_EQ(refused.readAll(), "new plan");
    // Comparing the whole list also proves that one line was logged and no more. It names the
    // plan's original path, not the refused one.
    EXPECT_EQ(log.lines, QStringList{u"info planner: a plan was not applied (this computer would not apply it) \u2014 "_s +
                                     path(u"outbox/quillmar-plan.json"_s)});
}

TEST_F(DeliverableRulesTest, ARefusedPlanInAReadOnlyFolderLeavesOnlyTheLogLine)
{
    // Permission bits don't hold root back, so the rename would succeed and the case could not be
    // set up.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    write(u"locked/quillmar-plan.json"_s, "plan");
    // Without write permission on the folder no entry in it can be renamed or made. The execute
    // bit stays so that the files inside can still be reached.
    ASSERT_TRUE(QFile::setPermissions(path(u"locked"_s), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    RuntimeLogCapture log;
    setAsideRefusedPlan(path(u"locked/quillmar-plan.json"_s), u"no steps could be made of it"_s);
    // Write permission comes back before the checks, so the temporary folder can be deleted
    // whatever they find.
    QFile::setPermissions(path(u"locked"_s), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    EXPECT_TRUE(QFile::exists(path(u"locked/quillmar-plan.json"_s)));
    EXPECT_FALSE(QFile::exists(path(u"locked/quillmar-plan.refused.json"_s)));
    EXPECT_EQ(log.lines, QStringList{u"info planner: a plan was not applied (no steps could be made of it) \u2014 "_s +
                                     path(u"locked/quillmar-plan.json"_s)});
}

TEST_F(DeliverableRulesTest, WorkTreeSizeCountsVisibleRegularFilesWithoutFollowingLinks)
{
    EXPECT_EQ(workTreeSize(path(u"missing"_s)), std::nullopt);
    QDir().mkpath(path(u"empty/sub"_s));
    write(u"empty/zero.txt"_s, "");
    // A tree holding only an empty folder and a zero-byte file has no size at all, the same answer
    // as for a missing folder, and not 0.
    EXPECT_EQ(workTreeSize(path(u"empty"_s)), std::nullopt);

    write(u"tree/a.txt"_s, QByteArray(10, 'a'));
    write(u"tree/.hidden"_s, QByteArray(1'000, 'h'));
    write(u"tree/.git/objects/blob"_s, QByteArray(500, 'g'));
    write(u"tree/src/b.cpp"_s, QByteArray(7, 'b'));
    QFile outside(elsewhere.filePath(u"big.bin"_s));
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    outside.write(QByteArray(4'000, 'x'));
    outside.close();
    link(outside.fileName(), u"tree/link-to-file"_s);
    link(elsewhere.path(), u"tree/link-out"_s);
    link(path(u"tree"_s), u"tree/src/loop"_s);
    // 10 bytes of a.txt plus 7 of src/b.cpp. The hidden file's 1,000, the 500 under .git and the
    // 4,000 behind the links would each change the sum, and src/loop points back at the tree, so
    // following it would walk in circles.
    EXPECT_EQ(workTreeSize(path(u"tree"_s)), 17);

    // The tree itself reached through a link counts nothing either.
    link(path(u"tree"_s), u"tree-link"_s);
    EXPECT_EQ(workTreeSize(path(u"tree-link"_s)), std::nullopt);
}

TEST_F(DeliverableRulesTest, WorkTreeSizeStopsAfterTheFileLimit)
{
    QDir().mkpath(path(u"many"_s));
    // Each file holds one byte, so the size equals the number of files counted, and the result
    // doesn't depend on the order in which the folder is walked. The 25 files above the limit must
    // not show in it.
    for (int i = 0; i < kWorkTreeFileLimit + 25; ++i) {
        QFile out(path(u"many/f"_s + QString::number(i)));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("x", 1);
    }
    EXPECT_EQ(workTreeSize(path(u"many"_s)), kWorkTreeFileLimit);
}

TEST(JobMatching, RequestMatchScore)
{
    // 3 is equality once case and outer blanks are ignored, 2 is one text beginning the other in
    // either direction, and 1 is the name's words found in another order. A blank request or name
    // scores 0 and does not count as contained in everything. A line break between two words does
    // not match a space.
    const struct {
        QString request;
        QString name;
        int score;
    } cases[] = {
        {u"  Weekly Report\t"_s, u"weekly report"_s, 3},
        {u"weekly"_s, u"Weekly Report"_s, 2},
        {u"weekly report please"_s, u"Weekly Report"_s, 2},
        {u"please do the report weekly"_s, u"weekly report"_s, 1},
        {u"report"_s, u"weekly summary"_s, 0},
        {u""_s, u"weekly"_s, 0},
        {u"weekly"_s, u" \t "_s, 0},
        {u"weekly\nreport"_s, u"weekly report"_s, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QString(c.request + u" | " + c.name).toStdString());
        EXPECT_EQ(requestMatchScore(c.request, c.name), c.score);
    }
}

TEST(JobMatching, BriefAfterName)
{
    // The brief is what follows the matched name, less a joining word or mark: "on" and "about"
    // go, and so does the dash in "report - for Q3", but the "for" after it stays. An empty name
    // in the list is passed over. With no name found, a leading "about" is still cut while "To the
    // board" stays whole. A request that is only the name leaves an empty brief.
    const struct {
        QString request;
        QStringList names;
        QString brief;
    } cases[] = {
        {u"run Weekly Report on the Q3 numbers"_s, {u"weekly report"_s, u"Finance"_s}, u"the Q3 numbers"_s},
        {u"Finance: weekly report about costs"_s, {u""_s, u"weekly report"_s, u"Finance"_s}, u"costs"_s},
        {u"  about the budget  "_s, {u"Payroll"_s}, u"the budget"_s},
        {u"To the board"_s, {}, u"To the board"_s},
        {u"report - for Q3"_s, {u"report"_s}, u"for Q3"_s},
        {u"report"_s, {u"REPORT"_s}, u""_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request.toStdString());
        EXPECT_EQ(briefAfterName(c.request, c.names), c.brief);
    }
}

} // namespace
} // namespace quillmar::runtime::tests
