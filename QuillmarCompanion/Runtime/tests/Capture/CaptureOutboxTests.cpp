// The case outbox listing, a deletion through the outbox centre, the start-up's rescan of
// owned outboxes and the install check report, over real folders under the runtime's
// Application Support.

#include "QuillmarCompanion/Runtime/Ports/AutomationPorts.h"
#include "QuillmarCompanion/Runtime/Capabilities/CapabilityHost.h"
#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Sandbox/SandboxService.h"
#include "QuillmarCompanion/Runtime/Status/StatusService.h"
#include "QuillmarCompanion/Runtime/Supervision/SupervisionService.h"

#include "DeliverFixture.h"

#include "QtPrinters.h"
#include "support/RecordingOutboxCentre.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <limits>
#include <utility>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::runWithin;

// Opens the stores at once, so each test can create cases straight away. The tests share a
// pattern: write files into a case's outbox, ask the service to refresh, then compare its list,
// the signals it sent or the snapshots that went to the phones.
class CaptureOutboxTest : public ::testing::Test, protected DeliverFixture {
protected:
    CaptureOutboxTest() { openStores(); }

    // Each call makes a new case, as the identifier is random. The owner decides whether the
    // start-up rescan treats the case as this computer's own.
    WorkSession openSession(const DeviceID& owner)
    {
        return sessions->sessionOrCreate(WorkSessionID::random(), u"Case"_s, owner, std::nullopt, {}, clock.now());
    }
    // Only builds the value. The service learns of the worker when the test passes it to
    // listWorkers().
    Worker workerIn(const QString& name, const WorkSessionID& session)
    {
        Worker worker = makeWorker(name);
        worker.setSessionID(session);
        return worker;
    }
    // The dereference holds only while the runtime has an Application Support folder. The test
    // that composes a runtime without one does not call this helper afterwards.
    QString outbox(const WorkSessionID& session) const { return *capture().sessionOutboxFolder(session); }
    // Gives an empty list both for a case without an entry and for an entry without documents.
    // Tests that need the difference ask the map with contains().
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
    const WorkSession solo = openSession(identity->id);
    const WorkSession pair = openSession(identity->id);
    const Worker alone = workerIn(u"alone"_s, solo.id);
    const Worker first = workerIn(u"first"_s, pair.id);
    const Worker second = workerIn(u"second"_s, pair.id);
    // One case has a single worker and the other has two, so a file's author can be told only in
    // the first. In the second the worker is left empty and not guessed.
    listWorkers({alone, first, second});
    EXPECT_TRUE(outbox(solo.id).endsWith(u"/Quillmar/Workspaces/"_s + solo.id.description() + u"/outbox"_s));
    writeFile(outbox(solo.id) + u"/report.pdf"_s, 2048);
    writeFile(outbox(pair.id) + u"/summary.md"_s, 1'000);
    writeFile(outbox(pair.id) + u"/notes.md"_s, 1'000);
    writeFile(outbox(pair.id) + u"/figures.xlsx"_s, 10);
    // Only the second worker has surfaced the file, yet it disappears from the list of the whole
    // case, since a surfaced file is left out whichever of the case's workers it belongs to.
    surfacing->surfaced.insert(second.id, {u"summary.md"_s});

    EXPECT_TRUE(capture().refreshSessionOutbox(solo.id));
    EXPECT_TRUE(capture().refreshSessionOutbox(pair.id));

    const QList<OutboxDocument> soloDocuments = capture().outboxDocumentsBySession().value(solo.id);
    ASSERT_EQ(soloDocuments.size(), 1);
    // The date is the one writeFile() gives a file when the test names none, so the entry can be
    // compared whole.
    EXPECT_EQ(soloDocuments.first(),
              (OutboxDocument{solo.id, alone.id, u"report.pdf"_s, 2048, Date::fromUnixSeconds(1'700'000'000)}));
    // The files were written in the opposite order and come back sorted by name.
    EXPECT_EQ(listed(pair.id), (QStringList{u"figures.xlsx"_s, u"notes.md"_s}));
    for (const OutboxDocument& document : capture().outboxDocumentsBySession().value(pair.id)) {
        EXPECT_EQ(document.workerID, std::nullopt);
        EXPECT_EQ(document.sessionID, pair.id);
    }
}

TEST_F(CaptureOutboxTest, OnlyAChangedListIsStoredAndAnnounced)
{
    const WorkSession session = openSession(identity->id);
    // Counts the announcements over the whole test: one when the file appears, one when its date
    // changes and one when the folder goes. The refreshes that return false in between must add
    // none.
    QSignalSpy changed(&capture(), &CaptureOutboxService::outboxDocumentsBySessionChanged);

    // Nothing there, nothing stored.
    EXPECT_FALSE(capture().refreshSessionOutbox(session.id));
    writeFile(outbox(session.id) + u"/report.pdf"_s);
    EXPECT_TRUE(capture().refreshSessionOutbox(session.id));
    // Returns false because the list read from disk equals the stored one. The return value and
    // the signal go together, so a caller can use it to decide whether the phones need to hear.
    EXPECT_FALSE(capture().refreshSessionOutbox(session.id));
    EXPECT_EQ(changed.size(), 1);

    // A file written again with a new date replaces the list.
    writeFile(outbox(session.id) + u"/report.pdf"_s, 10, 1'700'000'100);
    EXPECT_TRUE(capture().refreshSessionOutbox(session.id));
    EXPECT_EQ(changed.size(), 2);

    // The outbox disappears: the entry goes once.
    ASSERT_TRUE(QDir(outbox(session.id)).removeRecursively());
    EXPECT_TRUE(capture().refreshSessionOutbox(session.id));
    // The entry itself is removed, not left behind as an empty list, and so the next refresh has
    // nothing to compare and returns false.
    EXPECT_FALSE(capture().outboxDocumentsBySession().contains(session.id));
    EXPECT_FALSE(capture().refreshSessionOutbox(session.id));
    EXPECT_EQ(changed.size(), 3);
}

TEST_F(CaptureOutboxTest, TheSnapshotCarriesTheListAndTheListingPortTellsThePhonesOfChanges)
{
    const WorkSession session = openSession(identity->id);
    writeFile(outbox(session.id) + u"/brief.pdf"_s);
    // The port through which other services ask for a refresh. Unlike the direct call, which
    // returns whether the list changed, it also sends a snapshot to the phones when it did.
    const std::shared_ptr<IOutboxListing> listing = capture().listing();

    runWithin(listing->refreshSessionOutbox(session.id));
    // Stops the test if nothing was sent, as the lines below read the last snapshot and look into
    // its optional list.
    ASSERT_EQ(broadcaster->snapshots.size(), 1);
    ASSERT_TRUE(broadcaster->snapshots.last().outboxDocuments);
    EXPECT_EQ(broadcaster->snapshots.last().outboxDocuments->size(), 1);
    EXPECT_EQ(broadcaster->snapshots.last().outboxDocuments->first().filename, u"brief.pdf"_s);

    runWithin(listing->refreshSessionOutbox(session.id));
    // The second refresh finds the same list and sends nothing, so repeated requests cause no
    // traffic to the phones.
    EXPECT_EQ(broadcaster->snapshots.size(), 1);
}

TEST_F(CaptureOutboxTest, ADeletionThroughTheOutboxCentreRemovesTheFileAndTellsThePhones)
{
    const WorkSession session = openSession(identity->id);
    writeFile(outbox(session.id) + u"/report.pdf"_s);
    writeFile(outbox(session.id) + u"/kept.pdf"_s);
    // Lists both files before the deletion, so the second snapshot counted at the end can come
    // only from the deletion.
    runWithin(capture().listing()->refreshSessionOutbox(session.id));
    ASSERT_EQ(broadcaster->snapshots.size(), 1);

    const OutboxDeliverable report{QUrl::fromLocalFile(outbox(session.id) + u"/report.pdf"_s), u"report.pdf"_s, 10,
                                   Date::fromUnixSeconds(1'700'000'000)};
    // The call is given the file and no case. The case's list is brought up to date all the same,
    // which the checks on the remaining file and on the second snapshot show.
    runWithin(runtime->supervision().deleteOutboxDeliverable(report));

    EXPECT_FALSE(QFileInfo::exists(outbox(session.id) + u"/report.pdf"_s));
    EXPECT_EQ(listed(session.id), QStringList{u"kept.pdf"_s});
    ASSERT_EQ(broadcaster->snapshots.size(), 2);
    ASSERT_TRUE(broadcaster->snapshots.last().outboxDocuments);
    EXPECT_EQ(broadcaster->snapshots.last().outboxDocuments->size(), 1);
}

TEST_F(CaptureOutboxTest, TheStartupRescanListsOnlyTheCasesThisMacOwns)
{
    const WorkSession mine = openSession(identity->id);
    // A random device stands for another computer. Its case lies in the same store and its folder
    // on the same disk, so only the owner keeps it out of the rescan.
    const WorkSession theirs = openSession(DeviceID::random());
    writeFile(outbox(mine.id) + u"/a.pdf"_s);
    writeFile(outbox(theirs.id) + u"/b.pdf"_s);

    runWithin(capture().rescanOwnedOutboxes());

    EXPECT_EQ(listed(mine.id), QStringList{u"a.pdf"_s});
    // Asks for the entry and not for its documents, because a case that was skipped must have
    // none, not even an empty one.
    EXPECT_FALSE(capture().outboxDocumentsBySession().contains(theirs.id));
}

TEST_F(CaptureOutboxTest, ASessionOutboxHasFilesWhenAnythingVisibleLiesInIt)
{
    const WorkSession session = openSession(identity->id);
    EXPECT_FALSE(capture().sessionOutboxHasFiles(session.id));
    // Names with a leading dot count as hidden, so folder metadata or a hidden draft does not make
    // the outbox look filled.
    writeFile(outbox(session.id) + u"/.DS_Store"_s);
    writeFile(outbox(session.id) + u"/.draft.md"_s);
    EXPECT_FALSE(capture().sessionOutboxHasFiles(session.id));
    writeFile(outbox(session.id) + u"/report.pdf"_s);
    EXPECT_TRUE(capture().sessionOutboxHasFiles(session.id));

    // Without Application Support nothing is found and nothing is stored.
    runtime = compose(QString());
    // report.pdf is still on disk at this point. The answer is false because the service cannot
    // work out the folder, not because the folder is empty.
    EXPECT_FALSE(runtime->capture().sessionOutboxHasFiles(session.id));
    EXPECT_FALSE(runtime->capture().refreshSessionOutbox(session.id));
}

TEST_F(CaptureOutboxTest, TheInstallCheckSentenceForEachResult)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // Begins with the percent sign, so each row below adds it directly to the rounded number.
    const QString accuracy = u"% field accuracy on reference documents."_s;
    // The share is brought into the range 0 to 1, multiplied by 100 and rounded: 0.874 gives 87
    // and 1.7 gives 100. NaN counts as 0, while infinity goes to the nearer end of the range.
    // 0.125 is exact in binary, so its 12.5 is a true half and shows that halves go up to 13. A
    // failed result ignores its accuracy, even 0.9, and ends in its own full stop after the
    // reason.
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
        SCOPED_TRACE(c.label);
        InstallEvalResult result;
        result.solutionID = u"invoices"_s;
        result.status = c.status;
        result.overallAccuracy = c.overall;
        result.failureReason = c.reason;
        EXPECT_EQ(CaptureOutboxService::installEvalSentence(result), c.sentence);
    }
}

TEST_F(CaptureOutboxTest, TheInstallCheckReportSetsTheStatusLineAndGoesToThePhonesWhole)
{
    // The status is not set here. The sentence expected below is that of a completed check, so the
    // test also relies on completed being the default.
    InstallEvalResult result;
    result.solutionID = u"invoices"_s;
    result.overallAccuracy = 0.5;
    InstallEvalResult::Fixture fixture;
    fixture.fixture = u"text-invoice"_s;
    fixture.accuracy = 0.5;
    fixture.matched = 1;
    fixture.total = 2;
    result.fixtures = {fixture};

    runWithin(capture().reportInstallEval(result));

    EXPECT_EQ(status().statusMessage(), u"Install check: 50% field accuracy on reference documents."_s);
    // Compares the entire result, the fixture's 1 of 2 matches included, whereas the status line
    // carries only the overall figure.
    EXPECT_EQ(broadcaster->installEvalResults, QList<InstallEvalResult>{result});
}

// Both an agent and a source of automation output. The fleet is handed it as an agent, so the
// service has to find out for itself whether an adapter offers the second interface.
class OutputAdapter final : public StubAgent, public AutomationOutputSource {
public:
    // Takes the value and leaves nothing behind in one step, which is what makes a second request
    // come back empty.
    std::optional<QString> takePendingAutomationOutput() override { return std::exchange(output, std::nullopt); }
    std::optional<QString> output;
};

TEST_F(CaptureOutboxTest, PendingAutomationOutputIsHandedOutOnce)
{
    // The test keeps its own shared pointer, so it can put new output into the adapter after the
    // fleet has received it.
    const auto external = std::make_shared<OutputAdapter>();
    external->output = u"```result {\"ok\":true}```"_s;
    const WorkerID evaluator = WorkerID::random();
    const WorkerID plain = WorkerID::random();
    fleet().setAdapters({{evaluator, AttachedRuntime{external}}, {plain, AttachedRuntime{std::make_shared<StubAgent>()}}});

    EXPECT_EQ(capture().pendingAutomationOutput(evaluator), u"```result {\"ok\":true}```"_s);
    EXPECT_EQ(capture().pendingAutomationOutput(evaluator), std::nullopt);
    external->output = u"again"_s;
    EXPECT_EQ(capture().pendingAutomationOutput(evaluator), u"again"_s);
    // A worker whose adapter is a plain agent and a worker the fleet does not know both give an
    // empty answer, not an error.
    EXPECT_EQ(capture().pendingAutomationOutput(plain), std::nullopt);
    EXPECT_EQ(capture().pendingAutomationOutput(WorkerID::random()), std::nullopt);
}

// Renderers for one solution; each restyle recorded as "restyle <template> <folder> <container
// or none> <engine or none>", answered with `outcome`.
class FakeRestyler final : public IDocumentRestyler {
public:
    // The log is a shared handle, and the outbox centre in the fixture writes to the same one. The
    // order of the entries therefore shows the order of calls across both objects.
    explicit FakeRestyler(CallLog log) : log(std::move(log)) {}
    std::optional<DocumentRenderer> renderer(const std::optional<QString>& solutionID) const override
    {
        // Logged before the decision, so a test sees that a renderer was asked for even when the
        // answer is none.
        log->append(u"renderer "_s + solutionID.value_or(u"none"_s));
        if (solutionID != u"resume-studio"_s)
            return std::nullopt;
        return DocumentRenderer{u"resume-studio"_s, u"quillmar/agent:resume"_s, u"resume-render"_s, u"resume.json"_s,
                                u"resume.pdf"_s, u"design"_s};
    }
    // The arguments are taken by value because a coroutine may still need them after the caller's
    // own variables are gone.
    QCoro::Task<RestyleOutcome> restyle(QString templateName, QString outboxFolder, DocumentRenderer renderer,
                                        std::optional<QString> containerName,
                                        std::optional<sandbox::ContainerRuntimeProvider> provider) override
    {
        // Gives for instance "restyle modern <folder> writer-box Docker /usr/bin/docker
        // resume.pdf". The engine and its path are read without a check, so a provider passed in
        // must carry both.
        log->append(u"restyle "_s + templateName + u' ' + outboxFolder + u' ' + containerName.value_or(u"none"_s)
                    + u' '
                    + (provider ? sandbox::container_engine::displayName(*provider->engineStatus.engine) + u' '
                                      + *provider->engineStatus.executablePath
                                : u"none"_s)
                    + u' ' + renderer.output);
        // Without a provider the answer is a refusal, whatever `outcome` holds. The tests can thus
        // tell from the sentence alone whether an engine reached the restyler.
        co_return provider ? outcome
                           : RestyleOutcome::refused(u"Quillmar can\u2019t reach a container engine on this computer, so it "
                                                     u"can\u2019t re-render your document."_s);
    }
    CallLog log;
    RestyleOutcome outcome = RestyleOutcome::rendered(u"modern"_s, u"Your r\u00e9sum\u00e9 now uses the modern design."_s);
};

class RerenderTest : public ::testing::Test, protected DeliverFixture {
protected:
    RerenderTest()
    {
        // The restyler and the centre have to be in the environment before the runtime is composed
        // from it, and the stores are opened afterwards on that new runtime.
        Environment environment = deliverEnvironment();
        environment.documentRestyler = restyler;
        environment.outboxCenter = centre;
        runtime = composeRuntime(std::move(environment));
        openStores();
    }

    // An absent solution or backend leaves its key out of the metadata. The container name is set
    // in every case, so a worker without a backend still has one, and a test can show that the
    // name alone does not make it a container worker.
    Worker caseWorker(const QString& name, const std::optional<QString>& solution, const std::optional<QString>& backend)
    {
        Worker worker = makeWorker(name);
        if (solution)
            worker = withMetadata(worker, u"solutionID"_s, *solution);
        if (backend)
            worker = withMetadata(worker, u"backend"_s, *backend);
        return withMetadata(worker, u"containerName"_s, name + u"-box"_s);
    }
    // The case stores only the workers' identifiers. A worker named here but not passed to
    // listWorkers() is known to the case and missing from the list.
    WorkSession caseOf(const QString& solution, const QList<Worker>& workers)
    {
        QList<WorkerID> ids;
        for (const Worker& worker : workers)
            ids.append(worker.id);
        return sessions->sessionOrCreate(WorkSessionID::random(), u"R\u00e9sum\u00e9 for Ada"_s, identity->id, solution,
                                         ids, clock.now());
    }
    // Through the session commands' capability, as the phone's request reaches it.
    std::optional<QString> rerender(const WorkSessionID& session)
    {
        // Drops whatever earlier cases or setup left in the log, so the expected lists below start
        // with this request's first call.
        calls->clear();
        ICaptureDocuments& documents = *runtime->capabilityHost()->ports().capture;
        return runWithin(documents.rerenderCaseDocument(session, u"modern"_s, clock.now()));
    }
    SandboxService& engines() const { return runtime->sandbox(); }

    // Both are created before the constructor's body runs, which places them in the environment.
    // They take the call log from the base class, which exists by then.
    std::shared_ptr<FakeRestyler> restyler = std::make_shared<FakeRestyler>(calls);
    std::shared_ptr<RecordingOutboxCentre> centre = std::make_shared<RecordingOutboxCentre>(calls);
};

TEST_F(RerenderTest, TheCasesContainerWorkerAndItsEngineReachTheRestylerAndARenderRelistsTheOutboxes)
{
    // Each worker ahead of "writer" misses one condition: "notes" belongs to another solution,
    // "native" has no backend and "gone" is never listed. "sandboxed" would also do but comes
    // later.
    const Worker otherSolution = caseWorker(u"notes"_s, u"meeting-notes"_s, u"docker:local"_s);
    const Worker native = caseWorker(u"native"_s, u"resume-studio"_s, std::nullopt);
    const Worker unlisted = caseWorker(u"gone"_s, u"resume-studio"_s, u"docker:local"_s);
    const Worker docker = caseWorker(u"writer"_s, u"resume-studio"_s, u"docker:local"_s);
    const Worker sandboxed = caseWorker(u"sandboxed"_s, u"resume-studio"_s, u"sandbox:local"_s);
    listWorkers({otherSolution, native, docker, sandboxed});
    const sandbox::ContainerEngineStatus dockerFound{sandbox::ContainerEngine::docker, u"/usr/bin/docker"_s};
    const QString rendered = u"Your r\u00e9sum\u00e9 now uses the modern design."_s;
    const QString noEngine =
        u"Quillmar can\u2019t reach a container engine on this computer, so it can\u2019t re-render your document."_s;

    // A row holds the case's workers, the Docker engine observed, the container and engine
    // expected at the restyler and the sentence returned. In the second row the container is still
    // passed on although no engine was found; in the last two an engine is there but no worker
    // fits, so neither is passed.
    const struct {
        const char* label;
        QList<Worker> workers;
        std::optional<sandbox::ContainerEngineStatus> dockerEngine;
        QString container;
        QString engine;
        QString sentence;
    } cases[] = {
        {"the first listed docker worker of the solution, Docker observed", {otherSolution, native, unlisted, docker, sandboxed},
         dockerFound, u"writer-box"_s, u"Docker /usr/bin/docker"_s, rendered},
        {"that worker without an observed engine", {docker}, std::nullopt, u"writer-box"_s, u"none"_s, noEngine},
        {"only a native worker of the solution", {otherSolution, native}, dockerFound, u"none"_s, u"none"_s, noEngine},
        {"a docker worker of another solution", {otherSolution}, dockerFound, u"none"_s, u"none"_s, noEngine},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Set anew for each row, and cleared in the second, since the sandbox service is shared by
        // all of them.
        engines().setDockerEngine(c.dockerEngine);
        const WorkSession session = caseOf(u"resume-studio"_s, c.workers);
        EXPECT_EQ(rerender(session.id), c.sentence);
        // The renderer is looked up first and the restyler called second. The outbox is refreshed
        // last and only after a successful render, so a refusal leaves no refresh in the log.
        QStringList expected{u"renderer resume-studio"_s, u"restyle modern "_s + *capture().sessionOutboxFolder(session.id)
                                                              + u' ' + c.container + u' ' + c.engine + u" resume.pdf"_s};
        if (c.sentence == rendered)
            expected.append(u"refresh R\u00e9sum\u00e9 for Ada"_s);
        EXPECT_EQ(*calls, expected);
    }
}

TEST_F(RerenderTest, ACaseWithoutARendererOrUnknownGetsItsAnswerWithoutAnyContainerLookedFor)
{
    const Worker docker = caseWorker(u"writer"_s, u"meeting-notes"_s, u"docker:local"_s);
    listWorkers({docker});
    engines().setDockerEngine(sandbox::ContainerEngineStatus{sandbox::ContainerEngine::docker, u"/usr/bin/docker"_s});

    EXPECT_EQ(rerender(caseOf(u"meeting-notes"_s, {docker}).id),
              u"This case doesn\u2019t produce a document Quillmar knows how to re-render."_s);
    // The log ends after the renderer lookup: the restyler is not called, although a Docker worker
    // and an engine are both at hand.
    EXPECT_EQ(*calls, QStringList{u"renderer meeting-notes"_s});
    // An unknown case gives no sentence at all, unlike a known case without a renderer, and not
    // even the renderer is looked up.
    EXPECT_EQ(rerender(WorkSessionID::random()), std::nullopt);
    EXPECT_TRUE(calls->isEmpty()) << calls->join(u'\n').toStdString();
    const WorkSession known = caseOf(u"resume-studio"_s, {docker});
    // The case was created and its solution has a renderer, so the empty answer comes from the
    // missing session store alone.
    stores().setSessions(nullptr);
    EXPECT_EQ(rerender(known.id), std::nullopt);
    EXPECT_TRUE(calls->isEmpty()) << calls->join(u'\n').toStdString();
}

TEST_F(CaptureOutboxTest, ABoxedWorkersOutboxIsFoundFromItsRecord)
{
    // Sets each folder's time explicitly, because folders created one right after the other would
    // differ by chance. The nanoseconds are zero, so two folders given the same second are exactly
    // equal in age.
    const auto dated = [this](const QString& name, qint64 modified) {
        const QString path = staging() + u'/' + name;
        QDir().mkpath(path);
        const timespec times[2] = {{time_t(modified), 0}, {time_t(modified), 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    };
    dated(u"box-1__outbox"_s, 1'000);
    dated(u"report-writer-aaaaa__outbox"_s, 2'000);
    dated(u"report-writer-1a2b3__outbox"_s, 9'000);
    // The newest folder of all, but an inbox. It would win if only the name key and the date were
    // looked at.
    dated(u"report-writer-zzzzz__inbox"_s, 9'500);
    dated(u"tie-aaaaa__outbox"_s, 3'000);
    dated(u"tie-bbbbb__outbox"_s, 3'000);
    const Worker boxed = withMetadata(makeWorker(u"Report Writer!"_s), u"containerName"_s, u"box-1"_s);
    // Its record names a container that has no folder here, so the search has to fall back on the
    // worker's name.
    const Worker gone = withMetadata(makeWorker(u"Report Writer!"_s), u"containerName"_s, u"box-9"_s);
    const Worker named = makeWorker(u"Report Writer!"_s);
    // The name is also the beginning of "report-writer-...", so matching on the start of a folder
    // name alone would hand it another worker's outbox.
    const Worker report = makeWorker(u"report"_s);
    const Worker tie = makeWorker(u"Tie"_s);
    const QList<Worker> workers{boxed, gone, named, report, tie};
    // Reduces the result to the folder's own name, and to an empty string when nothing is found.
    const auto found = [&](const Worker& worker) {
        return capture().workerOutboxFolder(worker.id, workers).value_or(QString()).section(u'/', -1);
    };

    // The container's own folder even when others are newer; without it, the newest of the
    // name key's folders.
    EXPECT_EQ(found(boxed), u"box-1__outbox"_s);
    // "Report Writer!" becomes the key "report-writer". Of its two outboxes the one dated 9'000
    // wins over the one dated 2'000.
    EXPECT_EQ(found(gone), u"report-writer-1a2b3__outbox"_s);
    EXPECT_EQ(found(named), u"report-writer-1a2b3__outbox"_s);
    // Of two equally new, the one listed first.
    const QStringList listed = QDir(staging()).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
    // The unsorted order is up to the file system, so the expected folder is worked out from the
    // same listing and not written down as a fixed name.
    EXPECT_EQ(found(tie), listed.indexOf(u"tie-aaaaa__outbox"_s) < listed.indexOf(u"tie-bbbbb__outbox"_s)
                              ? u"tie-aaaaa__outbox"_s
                              : u"tie-bbbbb__outbox"_s);
    // "report" takes no other worker's folder, and an unknown worker finds none.
    EXPECT_EQ(capture().workerOutboxFolder(report.id, workers), std::nullopt);
    EXPECT_EQ(capture().workerOutboxFolder(WorkerID::random(), workers), std::nullopt);
}

} // namespace
} // namespace quillmar::runtime::tests
