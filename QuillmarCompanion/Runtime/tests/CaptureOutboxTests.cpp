// The case outbox listing, the start-up's rescan of owned outboxes and the install check
// report, over real folders under the runtime's Application Support.

#include "QuillmarCompanion/Runtime/Automation/AutomationPorts.h"
#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Status/StatusService.h"

#include "DeliverFixture.h"

#include "QtPrinters.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::runWithin;

// The constructor body runs after DeliverFixture has composed the runtime, so the stores are
// opened on the runtime that the tests use. A test that replaces the runtime works with a new
// capture service from then on.
class CaptureOutboxTest : public ::testing::Test, protected DeliverFixture {
protected:
    CaptureOutboxTest() { openStores(); }

    // The id is random, so two calls give two separate cases even for one owner. The owner is the
    // part that matters to the rescan test, where a foreign device id keeps a case out of the
    // list.
    WorkSession openSession(const DeviceID& owner)
    {
        return sessions->sessionOrCreate(WorkSessionID::random(), u"Case"_s, owner, std::nullopt, {}, clock.now());
    }
    // Ties the worker to the case in memory only. A test still has to hand it to listWorkers
    // before a refresh can name it as an author.
    Worker workerIn(const QString& name, const WorkSessionID& session)
    {
        Worker worker = makeWorker(name);
        worker.setSessionID(session);
        return worker;
    }
    // The optional folder is dereferenced without a test, so call this only while the runtime has
    // an Application Support folder.
    QString outbox(const WorkSessionID& session) const { return *capture().sessionOutboxFolder(session); }
    // Keeps the order of the service's list, so comparing the result also checks the sorting. A
    // case without an entry gives an empty list too; tests that must tell a missing entry from an
    // empty one ask contains() instead.
    QStringList listed(const WorkSessionID& session) const
    {
        QStringList names;
        for (const OutboxDocument& document : capture().outboxDocumentsBySession().value(session))
            names.append(document.filename);
        return names;
    }
};

TEST_F(CaptureOutboxTest, TheAuthorIsTheCasesOnlyWorkerAndSurfacedFilesAreLeftOut)
{
    // One case gets a single worker and the other gets two, so the same refresh has to name an
    // author in the first and leave it open in the second.
    const WorkSession solo = openSession(identity->id);
    const WorkSession pair = openSession(identity->id);
    const Worker alone = workerIn(u"alone"_s, solo.id);
    const Worker first = workerIn(u"first"_s, pair.id);
    const Worker second = workerIn(u"second"_s, pair.id);
    listWorkers({alone, first, second});
    EXPECT_TRUE(outbox(solo.id).endsWith(u"/Quillmar/Workspaces/"_s + solo.id.description() + u"/outbox"_s));
    writeFile(outbox(solo.id) + u"/report.pdf"_s, 2048);
    writeFile(outbox(pair.id) + u"/summary.md"_s, 1'000);
    writeFile(outbox(pair.id) + u"/notes.md"_s, 1'000);
    writeFile(outbox(pair.id) + u"/figures.xlsx"_s, 10);
    // Only the second worker has surfaced summary.md, yet the file drops out of the list of the
    // whole case.
    surfacing->surfaced.insert(second.id, {u"summary.md"_s});

    EXPECT_TRUE(capture().refreshSessionOutbox(solo.id));
    EXPECT_TRUE(capture().refreshSessionOutbox(pair.id));

    const QList<OutboxDocument> soloDocuments = capture().outboxDocumentsBySession().value(solo.id);
    ASSERT_EQ(soloDocuments.size(), 1);
    // The date is the default of writeFile. The worker is filled in although the file itself
    // carries no author: it is the one worker listed for this case.
    EXPECT_EQ(soloDocuments.first(),
              (OutboxDocument{solo.id, alone.id, u"report.pdf"_s, 2048, Date::fromUnixSeconds(1'700'000'000)}));
    // The files were written as summary, notes, figures with the same date, so the expected order
    // does not come from the order of writing.
    EXPECT_EQ(listed(pair.id), (QStringList{u"figures.xlsx"_s, u"notes.md"_s}));
    for (const OutboxDocument& document : capture().outboxDocumentsBySession().value(pair.id)) {
        // With two workers in the case the author stays empty, even though one of them is known to
        // have surfaced another file.
        EXPECT_EQ(document.workerID, std::nullopt);
        EXPECT_EQ(document.sessionID, pair.id);
    }
}

TEST_F(CaptureOutboxTest, OnlyAChangedListIsStoredAndAnnounced)
{
    const WorkSession session = openSession(identity->id);
    // The spy has to exist before the first refresh, because it counts only signals sent after it
    // was connected.
    QSignalSpy changed(&capture(), &CaptureOutboxService::outboxDocumentsBySessionChanged);

    // Nothing there, nothing stored.
    EXPECT_FALSE(capture().refreshSessionOutbox(session.id));
    writeFile(outbox(session.id) + u"/report.pdf"_s);
    EXPECT_TRUE(capture().refreshSessionOutbox(session.id));
    // Nothing on disk has changed since the last refresh, so the answer is false and the count
    // below stays at 1.
    EXPECT_FALSE(capture().refreshSessionOutbox(session.id));
    EXPECT_EQ(changed.size(), 1);

    // A file written again with a new date replaces the list.
    writeFile(outbox(session.id) + u"/report.pdf"_s, 10, 1'700'000'100);
    // The size is still 10 bytes and the name is the same; the date alone, 100 seconds later,
    // makes the list differ.
    EXPECT_TRUE(capture().refreshSessionOutbox(session.id));
    EXPECT_EQ(changed.size(), 2);

    // The outbox disappears: the entry goes once.
    ASSERT_TRUE(QDir(outbox(session.id)).removeRecursively());
    // Removing an entry counts as a change, so this refresh answers true. The next one finds
    // neither folder nor entry and answers false.
    EXPECT_TRUE(capture().refreshSessionOutbox(session.id));
    EXPECT_FALSE(capture().outboxDocumentsBySession().contains(session.id));
    EXPECT_FALSE(capture().refreshSessionOutbox(session.id));
    // The three signals are the first listing, the new date and the removal. The three refreshes
    // that answered false added none.
    EXPECT_EQ(changed.size(), 3);
}

TEST_F(CaptureOutboxTest, TheSnapshotCarriesTheListAndTheListingPortTellsThePhonesOfChanges)
{
    const WorkSession session = openSession(identity->id);
    writeFile(outbox(session.id) + u"/brief.pdf"_s);
    // Through this port the refresh is a task without a checked result, so its effect is read from
    // the snapshots that reach the broadcaster.
    const std::shared_ptr<IOutboxListing> listing = capture().listing();

    runWithin(listing->refreshSessionOutbox(session.id));
    ASSERT_EQ(broadcaster->snapshots.size(), 1);
    ASSERT_TRUE(broadcaster->snapshots.last().outboxDocuments);
    EXPECT_EQ(broadcaster->snapshots.last().outboxDocuments->size(), 1);
    EXPECT_EQ(broadcaster->snapshots.last().outboxDocuments->first().filename, u"brief.pdf"_s);

    // The folder is unchanged, so no second snapshot goes out and the count stays at 1.
    runWithin(listing->refreshSessionOutbox(session.id));
    EXPECT_EQ(broadcaster->snapshots.size(), 1);
}

TEST_F(CaptureOutboxTest, TheStartupRescanListsOnlyTheCasesThisMacOwns)
{
    const WorkSession mine = openSession(identity->id);
    // A random device id stands for another machine as the owner.
    const WorkSession theirs = openSession(DeviceID::random());
    writeFile(outbox(mine.id) + u"/a.pdf"_s);
    writeFile(outbox(theirs.id) + u"/b.pdf"_s);

    // Both outboxes hold a file on this disk, so ownership is the only thing that can separate the
    // two cases.
    runWithin(capture().rescanOwnedOutboxes());

    EXPECT_EQ(listed(mine.id), QStringList{u"a.pdf"_s});
    EXPECT_FALSE(capture().outboxDocumentsBySession().contains(theirs.id));
}

TEST_F(CaptureOutboxTest, ASessionOutboxHasFilesWhenAnythingVisibleLiesInIt)
{
    const WorkSession session = openSession(identity->id);
    // Nothing has been written for this case yet, and the answer is a plain false.
    EXPECT_FALSE(capture().sessionOutboxHasFiles(session.id));
    // Both names begin with a dot. Two such files together still leave the outbox without files;
    // the first ordinary name turns the answer.
    writeFile(outbox(session.id) + u"/.DS_Store"_s);
    writeFile(outbox(session.id) + u"/.draft.md"_s);
    EXPECT_FALSE(capture().sessionOutboxHasFiles(session.id));
    writeFile(outbox(session.id) + u"/report.pdf"_s);
    EXPECT_TRUE(capture().sessionOutboxHasFiles(session.id));

    // Without Application Support nothing is found and nothing is stored.
    runtime = compose(QString());
    // report.pdf still lies in the folder used before, so the false answers come from the newly
    // composed runtime and not from a missing file.
    EXPECT_FALSE(runtime->capture().sessionOutboxHasFiles(session.id));
    EXPECT_FALSE(runtime->capture().refreshSessionOutbox(session.id));
}

TEST_F(CaptureOutboxTest, TheInstallCheckSentenceForEachResult)
{
    // The table pins how a share becomes a percentage: held between 0 and 1, multiplied by 100 and
    // rounded. So 0.874 gives 87.4 and then 87, 1.7 gives 100, -0.3 gives 0, and NaN counts as 0.
    // The value 0.125 is exact in binary, so 12.5 is a true half and shows that halves go up to
    // 13.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    const QString accuracy = u"% field accuracy on reference documents."_s;
    const struct {
        const char* label;
        InstallEvalResult::Status status;
        double overall;
        std::optional<QString> reason;
        QString sentence;
    } cases[] = {
        {"0.874", InstallEvalResult::Status::completed, 0.874, {}, u"Install check: 87"_s + accuracy},
        {"above one", InstallEvalResult::Status::completed, 1.7, {}, u"Install check: 100"_s + accuracy},
        {"negative", InstallEvalResult::Status::completed, -0.3, {}, u"Install check: 0"_s + accuracy},
        {"half rounds up", InstallEvalResult::Status::completed, 0.125, {}, u"Install check: 13"_s + accuracy},
        {"NaN", InstallEvalResult::Status::completed, nan, {}, u"Install check: 0"_s + accuracy},
        {"infinity", InstallEvalResult::Status::completed, infinity, {}, u"Install check: 100"_s + accuracy},
        {"minus infinity", InstallEvalResult::Status::completed, -infinity, {}, u"Install check: 0"_s + accuracy},
        {"failed without reason", InstallEvalResult::Status::failed, 0.9, {}, u"Install check failed: unknown error."_s},
        {"reason with full stop", InstallEvalResult::Status::failed, 0, u"No worker."_s,
         u"Install check failed: No worker.."_s},
    };
    for (const auto& c : cases) {
        // The rows share one assertion, so the label is what tells which row failed.
        SCOPED_TRACE(c.label);
        InstallEvalResult result;
        result.solutionID = u"invoices"_s;
        result.status = c.status;
        // Set for failed rows as well: the 0.9 of the row without a reason must not show up in its
        // sentence.
        result.overallAccuracy = c.overall;
        result.failureReason = c.reason;
        EXPECT_EQ(CaptureOutboxService::installEvalSentence(result), c.sentence);
    }
}

TEST_F(CaptureOutboxTest, TheInstallCheckReportSetsTheStatusLineAndGoesToThePhonesWhole)
{
    // The status is left at its default, for which the sentence of a completed check is expected
    // below.
    InstallEvalResult result;
    result.solutionID = u"invoices"_s;
    result.overallAccuracy = 0.5;
    InstallEvalResult::Fixture fixture;
    fixture.fixture = u"text-invoice"_s;
    fixture.accuracy = 0.5;
    // One match out of two agrees with the accuracy of 0.5 set above.
    fixture.matched = 1;
    fixture.total = 2;
    result.fixtures = {fixture};

    runWithin(capture().reportInstallEval(result));

    EXPECT_EQ(status().statusMessage(), u"Install check: 50% field accuracy on reference documents."_s);
    // The comparison covers the whole result with its fixture entry, while the status line shows
    // just the overall share.
    EXPECT_EQ(broadcaster->installEvalResults, QList<InstallEvalResult>{result});
}

// Being an AutomationOutputSource besides an adapter is what sets this class apart from the plain
// stub, which has no output to give.
class OutputAdapter final : public AgentAdapterStub, public AutomationOutputSource {
public:
    // The exchange returns the held text and empties the field in one step, so a second call gets
    // nullopt until a test fills it again.
    std::optional<QString> takePendingAutomationOutput() override { return std::exchange(output, std::nullopt); }
    std::optional<QString> output;
};

TEST_F(CaptureOutboxTest, PendingAutomationOutputIsHandedOutOnce)
{
    // The test keeps its own pointer to the adapter so that it can put in new output after the
    // fleet has been given it.
    const auto external = std::make_shared<OutputAdapter>();
    external->output = u"```result {\"ok\":true}```"_s;
    const WorkerID evaluator = WorkerID::random();
    const WorkerID plain = WorkerID::random();
    fleet().setAdapters({{evaluator, AttachedRuntime{external}}, {plain, AttachedRuntime{std::make_shared<AgentAdapterStub>()}}});

    EXPECT_EQ(capture().pendingAutomationOutput(evaluator), u"```result {\"ok\":true}```"_s);
    // The first call took the text away, so asking again at once finds nothing.
    EXPECT_EQ(capture().pendingAutomationOutput(evaluator), std::nullopt);
    external->output = u"again"_s;
    EXPECT_EQ(capture().pendingAutomationOutput(evaluator), u"again"_s);
    // A worker whose adapter is no output source and a worker that is not attached at all both
    // answer nullopt, without an error.
    EXPECT_EQ(capture().pendingAutomationOutput(plain), std::nullopt);
    EXPECT_EQ(capture().pendingAutomationOutput(WorkerID::random()), std::nullopt);
}

} // namespace
} // namespace quillmar::runtime::tests
