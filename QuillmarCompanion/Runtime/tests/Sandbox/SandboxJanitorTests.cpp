// The sandbox janitors over a started runtime and real Podman on a manual clock: which
// containers the disk janitor and the orphan reaper remove and which they keep, the reaper's
// clocks, the offline marking at start-up and at a turn's end, and the phone's clean-up; a
// failing engine of the test's own for removals that fail and passes that overlap.

#include "RemovalFixture.h"

#include "QuillmarCompanion/Runtime/Sandbox/SandboxService.h"
#include "QuillmarCompanion/Runtime/Status/StatusService.h"
#include "QuillmarCompanion/Runtime/Support/TurnEndChain.h"

#include "adapters/Sandbox/ContainerRuntimeProvider.h"
#include "protocol/Messages/Payload.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::runWithin;
using Sweep = ISandboxJanitors::Sweep;

// Bound given to each runWithin call below. Podman commands and the scripted engine's sleep take
// real time, which the tests' manual clock does not measure.
constexpr std::chrono::seconds kPass{120};

// Containers and workers are set up separately here: container() makes a real container without a
// worker, and boxedWorker() lists a worker without making its container. A test can therefore
// leave out either side and see how the janitors judge the mismatch.
class JanitorTest : public PodmanRuntimeTest {
protected:
    void SetUp() override
    {
        PodmanRuntimeTest::SetUp();
        // A skip or fatal failure in the base SetUp returns from that function alone, so without
        // this check the lines below would go on with a fixture that is not ready.
        if (IsSkipped() || HasFatalFailure())
            return;
        // Podman is registered under the docker kind, and the same status goes into both engine
        // slots. The slots are set separately, so a test that swaps or removes the engine has to
        // change both.
        const sandbox::ContainerEngineStatus engine{sandbox::ContainerEngine::docker, m_podman};
        sandbox().setContainerEngine(engine);
        sandbox().setDockerEngine(engine);
    }

    SandboxService& sandbox() const { return hub->sandbox(); }

    // The run's prefix keeps these names apart from other containers on the same Podman, and lets
    // a test refer to its containers by short suffixes.
    QString name(const char* suffix) const { return m_run + u'-' + QLatin1String(suffix); }

    // "--label key=value" for each label.
    static QStringList labelArguments(const sandbox::ContainerLabels& labels)
    {
        QStringList arguments;
        // Each label becomes two arguments: key a with value b gives "--label" and "a=b". The +
        // binds tighter than <<, so key, sign and value arrive as one string.
        for (auto it = labels.cbegin(); it != labels.cend(); ++it)
            arguments << u"--label"_s << it.key() + u'=' + it.value();
        return arguments;
    }
    // The labels come from the service itself, so these containers carry what the janitors look
    // for without the test repeating the label keys.
    sandbox::ContainerLabels owned() const { return sandbox().ownerLabels(SandboxService::OwnedKind::worker); }

    // A running container of the image; `stopped`: created and never started.
    void container(const char* suffix, const sandbox::ContainerLabels& labels, bool stopped = false,
                   const QString& image = QString())
    {
        // A running box needs -d, or "podman run" would stay attached to it. "create" starts
        // nothing and takes no such flag, which gives a container that exists but does not run.
        const QStringList arguments = QStringList{stopped ? u"create"_s : u"run"_s}
                                      + (stopped ? QStringList() : QStringList{u"-d"_s}) + QStringList{u"--name"_s, name(suffix)}
                                      + labelArguments(labels) + QStringList{image.isEmpty() ? m_image : image};
        const auto [code, error] = podman(arguments, 60000);
        ASSERT_EQ(code, 0) << error.toStdString();
    }

    // Looks at stopped containers too (-a). The name filter is a regular expression, so ^ and $
    // keep longer names that contain this one from matching. A podman call that exits non-zero
    // gives false, as an absent container does.
    [[nodiscard]] bool exists(const char* suffix) const
    {
        const auto [code, names] = podmanOutput(
            {u"ps"_s, u"-a"_s, u"--filter"_s, u"name=^"_s + name(suffix) + u"$"_s, u"--format"_s, u"{{.Names}}"_s});
        return code == 0 && names.trimmed() == name(suffix);
    }

    // Lists a worker whose settings place it in the named container on the docker:local backend.
    // Nothing is started, and the name need not belong to an existing container.
    void boxedWorker(const QString& workerName, const QString& containerName, bool finished = false)
    {
        Worker worker = workerWith(workerName, {{u"backend"_s, u"docker:local"_s}, {u"containerName"_s, containerName}});
        worker.setFinished(finished);
        list(worker);
    }

    // Reads the worker afresh from the directory, so a status changed by a janitor shows in the
    // result. ASSERT macros cannot be used in a function that returns a value, so an unknown name
    // records a failure and gives a default Worker.
    Worker listedWorker(const QString& workerName) const
    {
        for (const Worker& worker : hub->directory().workers()) {
            if (worker.name == workerName)
                return worker;
        }
        ADD_FAILURE() << "no worker " << workerName.toStdString();
        return {};
    }

    [[nodiscard]] std::optional<QString> statusLine() const { return hub->status().statusMessage(); }
    // Moves the manual clock alone; grace and spacing periods pass without real waiting.
    void later(double seconds) { clock.advanceSeconds(seconds); }
};

// The clock does not move in this test, so the orphan can disappear at once only because a forced
// sweep skips the reaper's grace.
TEST_F(JanitorTest, onlyTheOwnersLabelledContainersAreTouchedAndAForcedCleanUpTakesThemAtOnce)
{
    // The image family's name catches a user's own container; another owner's label is not ours.
    ASSERT_EQ(podman({u"tag"_s, m_image, u"quillmar/agent:claude"_s}, 60000).first, 0);
    // Neither of the user's containers carries a label, so a janitor that went by the image name
    // would take them. One runs and one is stopped, which puts both janitors to the test.
    container("users", {}, false, u"quillmar/agent:claude"_s);
    container("users-stopped", {}, true, u"quillmar/agent:claude"_s);
    // Has the owner label, but with a foreign value: matching on the label's key alone would
    // wrongly claim it.
    container("other-owner", {{u"io.quillmar.owner"_s, u"00000000-0000-0000-0000-00000000BEEF"_s}}, true);
    container("orphan", owned());
    container("stopped", owned(), true);
    // A failed ASSERT inside container() leaves only that helper, so the test has to stop itself
    // here.
    if (HasFatalFailure())
        return;

    // The outcome is read from the containers, the status line and the clocks, so the reply is
    // dropped.
    const DeviceReply noReply = [](Payload) -> QCoro::Task<void> { co_return; };
    runWithin(hub->handleInbound(Payload::ContainerCleanupRequestCase{}, DeviceID::random(), noReply), kPass);

    EXPECT_FALSE(exists("orphan"));
    EXPECT_FALSE(exists("stopped"));
    for (const char* kept : {"users", "users-stopped", "other-owner"})
        EXPECT_TRUE(exists(kept)) << kept;
    // The reaper ran first and took both: nothing was left for the disk janitor.
    EXPECT_EQ(statusLine(), u"Cleaned up 2 abandoned containers."_s);
    EXPECT_TRUE(sandbox().unownedContainersSince().isEmpty());
    // The disk janitor's time is set even though it found nothing to delete, which shows that the
    // clean-up request ran it as well as the reaper.
    EXPECT_EQ(sandbox().lastSandboxReclaimAt(), clock.now());
    podman({u"rmi"_s, u"--force"_s, u"quillmar/agent:claude"_s}, 60000);
}

// Seven labelled containers, six of them with a different reason to stay. Only "unowned" has none,
// so it alone gets a clock and is removed when its grace ends.
TEST_F(JanitorTest, theReaperKeepsWhatIsOwnedMadeParkedOrTornDownAndWaitsOutTheGrace)
{
    // A removed worker's container is in the middle of its tear-down when the reaper looks.
    boxedWorker(u"Deleted"_s, name("deleted"));
    // The worker is removed before a container of that name exists. The name stays among the
    // recently deleted ones, so the container made below looks like one whose tear-down is still
    // going on.
    runWithin(supervision().removeWorker(listedWorker(u"Deleted"_s).id), kPass);
    ASSERT_TRUE(supervision().recentlyDeletedContainers().contains(name("deleted")));
    // Only "parked" is created without being started. The QByteArrayView compares the text;
    // comparing the bare char pointers would compare addresses.
    for (const char* suffix : {"owned", "finished", "by-name", "parked", "pending", "deleted", "unowned"})
        container(suffix, owned(), QByteArrayView(suffix) == "parked");
    if (HasFatalFailure())
        return;
    boxedWorker(u"Owner"_s, name("owned"));
    // A finished worker still owns its container as far as the reaper is concerned.
    boxedWorker(u"Done"_s, name("finished"), true);
    // A worker known by its name alone, whose container carries the name's container-safe form.
    list(workerWith(m_run + u" By Name"_s, {}));
    sandbox().addParkedContainer(name("parked"));
    // No worker is listed for this name; the pending entry alone marks the container as one being
    // started.
    sandbox().pendingSandboxNames().insert(name("pending"), sandbox::ContainerEngine::docker);

    const Date firstSeen = clock.now();
    runWithin(sandbox().reapOrphanContainers(Sweep::periodic), kPass);
    // The first pass removes nothing and only notes when it saw the container. The kept ones are
    // absent from the map, so no grace runs against them.
    EXPECT_EQ(sandbox().unownedContainersSince(), (QHash<QString, Date>{{name("unowned"), firstSeen}}));
    // One second short of the 900 second grace. This pass must leave the first-seen time alone, or
    // the grace would start again with each sweep and never run out.
    later(899);
    runWithin(sandbox().reapOrphanContainers(Sweep::periodic), kPass);
    EXPECT_TRUE(exists("unowned"));
    EXPECT_EQ(sandbox().unownedContainersSince().value(name("unowned")), firstSeen);
    // 899 + 1 = 900 seconds since the first sighting: reaching the grace exactly is enough for
    // removal.
    later(1);
    {
        RuntimeLogCapture log;
        runWithin(sandbox().reapOrphanContainers(Sweep::periodic), kPass);
        EXPECT_EQ(log.lines.filter(u"orphan reaper: removed 1 container(s) with no worker: "_s + name("unowned")).size(), 1);
    }
    EXPECT_FALSE(exists("unowned"));
    EXPECT_EQ(statusLine(), u"Cleaned up 1 abandoned container."_s);
    for (const char* kept : {"owned", "finished", "by-name", "parked", "pending", "deleted"})
        EXPECT_TRUE(exists(kept)) << kept;
    // The entry goes together with the container, so a later container of the same name would
    // start with a fresh clock.
    EXPECT_TRUE(sandbox().unownedContainersSince().isEmpty());

    // The disk janitor keeps the parked one too; everything else it sees runs.
    runWithin(sandbox().reclaimStoppedContainers(Sweep::forced), kPass);
    // "parked" is the one container here that does not run, so it is the one the forced disk pass
    // could have taken.
    EXPECT_TRUE(exists("parked"));
}

// Separates two cases that both yield no containers: without an engine nothing is known and the
// clocks stay, while an engine that lists nothing of ours proves the containers gone and clears
// them.
TEST_F(JanitorTest, theReapersClocksFollowWhatItFindsAndNoEngineLeavesThemAlone)
{
    container("first", owned());
    container("second", owned());
    if (HasFatalFailure())
        return;
    runWithin(sandbox().reapOrphanContainers(Sweep::periodic), kPass);
    EXPECT_EQ(sandbox().unownedContainersSince().size(), 2);

    // No engine known: the clocks stay as they are.
    sandbox().setContainerEngine(std::nullopt);
    sandbox().setDockerEngine(std::nullopt);
    // Forced on purpose: with an engine this sweep would remove both containers regardless of
    // their grace, so their survival shows that none was used.
    runWithin(sandbox().reapOrphanContainers(Sweep::forced), kPass);
    EXPECT_EQ(sandbox().unownedContainersSince().size(), 2);
    EXPECT_TRUE(exists("first"));

    // Nothing of ours listed: the clocks are cleared.
    for (const char* suffix : {"first", "second"})
        ASSERT_EQ(podmanSettled({u"rm"_s, u"--force"_s, name(suffix)}).first, 0);
    const sandbox::ContainerEngineStatus engine{sandbox::ContainerEngine::docker, m_podman};
    sandbox().setContainerEngine(engine);
    sandbox().setDockerEngine(engine);
    runWithin(sandbox().reapOrphanContainers(Sweep::periodic), kPass);
    EXPECT_TRUE(sandbox().unownedContainersSince().isEmpty());
}

// Follows the disk janitor's spacing from the start-up pass through two periodic ones. The clock
// is moved to either side of the limit, and the containers show whether a pass really ran.
TEST_F(JanitorTest, theDiskJanitorIsSpacedAndCountsWhatItDeleted)
{
    container("stopped-1", owned(), true);
    container("running", owned());
    if (HasFatalFailure())
        return;
    // The start-up's own pass ran once the engines were known; a periodic one waits out the
    // spacing after it.
    EXPECT_NE(sandbox().lastSandboxReclaimAt(), Date::distantPast());
    // No time has passed on the manual clock since the start-up pass, so this call returns without
    // deleting.
    runWithin(sandbox().reclaimStoppedContainers(Sweep::periodic), kPass);
    EXPECT_TRUE(exists("stopped-1"));
    later(601);
    runWithin(sandbox().reclaimStoppedContainers(Sweep::periodic), kPass);
    EXPECT_FALSE(exists("stopped-1"));
    EXPECT_TRUE(exists("running"));
    EXPECT_EQ(statusLine(), u"Reclaimed 1 finished sandbox container."_s);

    container("stopped-2", owned(), true);
    container("stopped-3", owned(), true);
    if (HasFatalFailure())
        return;
    // Exactly 600 seconds after the last pass is still too early; 601 is enough. The refused call
    // must not move the time of the last pass, or the single second added next would not suffice.
    // The reaper's grace differs: it is over at exactly 900.
    later(600);
    runWithin(sandbox().reclaimStoppedContainers(Sweep::periodic), kPass);
    EXPECT_TRUE(exists("stopped-2"));
    later(1);
    runWithin(sandbox().reclaimStoppedContainers(Sweep::periodic), kPass);
    EXPECT_FALSE(exists("stopped-2"));
    EXPECT_FALSE(exists("stopped-3"));
    // The count covers this pass alone: two, not three with the earlier "stopped-1".
    EXPECT_EQ(statusLine(), u"Reclaimed 2 finished sandbox containers."_s);
}

// Six workers, one per case: running, parked, stopped, without a container, finished, and not in a
// container at all. Only the stopped and the vanished one may go offline.
TEST_F(JanitorTest, workersWhoseContainerIsGoneAreMarkedOfflineInOneSnapshot)
{
    container("up", owned());
    container("parked", owned(), true);
    container("stopped", owned(), true);
    if (HasFatalFailure())
        return;
    boxedWorker(u"Up"_s, name("up"));
    boxedWorker(u"Parked"_s, name("parked"));
    boxedWorker(u"Stopped"_s, name("stopped"));
    boxedWorker(u"Vanished"_s, name("vanished"));
    boxedWorker(u"Done"_s, name("done"), true);
    list(workerWith(u"Native"_s, {}));
    // Parking is what spares this worker: its container is as stopped as the one of "Stopped".
    sandbox().addParkedContainer(name("parked"));

    // An engine that does not answer marks nobody.
    const sandbox::ContainerEngineStatus silent{sandbox::ContainerEngine::docker, u"/bin/false"_s};
    // /bin/false fails without output. Taking that for an empty listing would mark workers offline
    // whose containers still run.
    sandbox().setContainerEngine(silent);
    sandbox().setDockerEngine(silent);
    // Snapshots may have been sent already during set-up, so the checks below compare with this
    // count instead of with zero.
    const qsizetype before = snapshotsSent();
    runWithin(sandbox().markContainerlessWorkersOffline(), kPass);
    EXPECT_EQ(snapshotsSent(), before);
    const sandbox::ContainerEngineStatus engine{sandbox::ContainerEngine::docker, m_podman};
    sandbox().setContainerEngine(engine);
    sandbox().setDockerEngine(engine);

    RuntimeLogCapture log;
    runWithin(sandbox().markContainerlessWorkersOffline(), kPass);
    // Two workers change but one snapshot goes out: the marks are gathered before sending.
    EXPECT_EQ(snapshotsSent(), before + 1);
    const QStringList marked = log.lines.filter(u"fleet: marked 2 worker(s) offline \u2014 their containers are gone: "_s);
    ASSERT_EQ(marked.size(), 1);
    // Each name is looked for by itself, so the test does not depend on the order in which the
    // workers are logged.
    EXPECT_TRUE(marked[0].contains(name("stopped")) && marked[0].contains(name("vanished"))) << marked[0].toStdString();
    for (const auto& [worker, offline] : {std::pair{"Up", false}, std::pair{"Parked", false}, std::pair{"Stopped", true},
                                          std::pair{"Vanished", true}, std::pair{"Done", false}, std::pair{"Native", false}}) {
        EXPECT_EQ(listedWorker(QString::fromUtf8(worker)).status == WorkerStatus::offline, offline) << worker;
    }
    // Already offline: nothing changes, nothing is sent.
    runWithin(sandbox().markContainerlessWorkersOffline(), kPass);
    EXPECT_EQ(snapshotsSent(), before + 1);

    // At a turn's end: the worker whose container vanished since is marked through its slot.
    ASSERT_EQ(podmanSettled({u"rm"_s, u"--force"_s, name("up")}).first, 0);
    const Worker up = listedWorker(u"Up"_s);
    // The step is fetched from its slot in the turn-end chain, so this covers its registration
    // there as well as its effect.
    const std::shared_ptr<ITurnEndStep> step = supervision().turnEnd().step(TurnEndSlot::markContainerlessWorkersOffline);
    EXPECT_EQ(step->name(), u"markContainerlessWorkersOffline"_s);
    runWithin(step->run(up.id, WorkerEvent{}), kPass);
    EXPECT_EQ(listedWorker(u"Up"_s).status, WorkerStatus::offline);
    // One more snapshot for the one worker that changed; those already offline add none.
    EXPECT_EQ(snapshotsSent(), before + 2);
}

TEST_F(JanitorTest, providersFollowTheEnginePictureAndVersionFilesAreNamedPerEngine)
{
    const QList<sandbox::ContainerRuntimeProvider> podmanOnly = sandbox().containerRuntimeProviders();
    // Both slots hold the same engine, which must give one provider and not two, or its containers
    // would be handled twice.
    ASSERT_EQ(podmanOnly.size(), 1);
    EXPECT_EQ(podmanOnly[0].engineStatus.executablePath, m_podman);
    // The status says docker, yet the provider has to use Podman's network flags for this
    // executable.
    EXPECT_EQ(podmanOnly[0].commands.boxNetworkFlags, sandbox::ContainerCommands::podman().boxNetworkFlags);
    const sandbox::ContainerEngineStatus apple{sandbox::ContainerEngine::appleContainer, u"/usr/local/bin/container"_s};
    // Only the first slot changes. The docker slot still holds Podman, so there are now two
    // providers, with the container engine in front.
    sandbox().setContainerEngine(apple);
    const QList<sandbox::ContainerRuntimeProvider> both = sandbox().containerRuntimeProviders();
    ASSERT_EQ(both.size(), 2);
    EXPECT_EQ(both[0].engineStatus, apple);
    sandbox().setContainerEngine(std::nullopt);
    sandbox().setDockerEngine(std::nullopt);
    EXPECT_TRUE(sandbox().containerRuntimeProviders().isEmpty());

    // The engine is passed as an argument, so the file names do not depend on the slots just
    // emptied.
    const QString base = dataSupport() + u"/Quillmar/"_s;
    EXPECT_EQ(sandbox().agentImageVersionFile(sandbox::ContainerEngine::appleContainer), base + u"agent-image-version"_s);
    EXPECT_EQ(sandbox().agentImageVersionFile(sandbox::ContainerEngine::docker), base + u"agent-image-version-docker"_s);
    EXPECT_EQ(sandbox().agentImageVersionFile(sandbox::ContainerEngine::colima), base + u"agent-image-version-colima"_s);
}

// An engine program of the test's own: it lists one container of ours and refuses every
// removal; a listing takes a moment, so passes overlap.
class FailingEngineTest : public ::testing::Test, protected RemovalFixture {
protected:
    void SetUp() override
    {
        engines.live = true;
        ASSERT_TRUE(startHub());
        const QString path = folder.filePath(u"engine"_s);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // "ps" prints name, image and state separated by tabs; the doubled backslashes leave \t
        // and \n for the shell's printf to expand. Any other command, removal included, writes an
        // error and exits with 1.
        file.write("#!/bin/sh\n"
                   "case \"$1\" in\n"
                   "  ps) sleep 0.3; printf 'orphan-1\\tquillmar/agent:1\\tUp 1 minute\\n' ;;\n"
                   "  *) echo 'Error: container is in use' >&2; exit 1 ;;\n"
                   "esac\n");
        // The script has to be written out and closed before it is run, and a new file needs the
        // owner's execute bit added.
        file.close();
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
        const sandbox::ContainerEngineStatus engine{sandbox::ContainerEngine::docker, path};
        sandbox().setContainerEngine(engine);
        sandbox().setDockerEngine(engine);
    }
    SandboxService& sandbox() const { return hub->sandbox(); }
};

TEST_F(FailingEngineTest, aFailedRemovalIsNotCountedAndKeepsItsClockAndPassesRunOneAtATime)
{
    const Date firstSeen = clock.now();
    // This pass only starts the clock of orphan-1; its call is cleared from the log so that the
    // checks below count the forced pass alone.
    runWithin(sandbox().reapOrphanContainers(Sweep::periodic), kPass);
    calls->clear();
    // With the clock moved, an entry that was dropped and noted again would read firstSeen plus 5
    // seconds and fail the comparison below.
    clock.advanceSeconds(5);
    runWithin(sandbox().reapOrphanContainers(Sweep::forced), kPass);
    EXPECT_EQ(calls->filter(u"run engine rm --force orphan-1"_s).size(), 1);
    // With nothing removed there is no message at all, not one that counts zero.
    EXPECT_EQ(hub->status().statusMessage(), std::nullopt);
    EXPECT_EQ(sandbox().unownedContainersSince(), (QHash<QString, Date>{{u"orphan-1"_s, firstSeen}}));

    // Two unforced passes at once: the second returns at once, so the engine lists once.
    calls->clear();
    // A QCoro task runs as soon as it is called, up to its first suspension. The first pass is
    // therefore already waiting for the slow listing when the second one is started.
    QCoro::Task<void> first = sandbox().reapOrphanContainers(Sweep::periodic);
    QCoro::Task<void> second = sandbox().reapOrphanContainers(Sweep::periodic);
    runWithin(std::move(second), kPass);
    runWithin(std::move(first), kPass);
    EXPECT_EQ(calls->filter(u"run engine ps"_s).size(), 1);
    // A forced pass during another waits for it, then lists again.
    calls->clear();
    QCoro::Task<void> periodic = sandbox().reapOrphanContainers(Sweep::periodic);
    QCoro::Task<void> forced = sandbox().reapOrphanContainers(Sweep::forced);
    runWithin(std::move(forced), kPass);
    runWithin(std::move(periodic), kPass);
    EXPECT_EQ(calls->filter(u"run engine ps"_s).size(), 2);
    // The one removal attempt belongs to the forced pass: orphan-1 was first seen 5 seconds ago,
    // so the periodic pass leaves it in its grace.
    EXPECT_EQ(calls->filter(u"run engine rm"_s).size(), 1);
}

// An engine program of the test's own that lists the containers of a listing file with the
// state texts Docker and Podman print, and removes whatever it is told to.
class ListingEngineTest : public ::testing::Test, protected RemovalFixture {
protected:
    void SetUp() override
    {
        engines.live = true;
        ASSERT_TRUE(startHub());
        m_listing = folder.filePath(u"listing"_s);
        const QString path = folder.filePath(u"engine"_s);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The script reads the listing file anew at each "ps", so a test can write it after the
        // engine is registered. Other commands do nothing and exit with 0, so each removal counts
        // as done.
        file.write("#!/bin/sh\n"
                   "case \"$1\" in\n"
                   "  ps) cat '" + m_listing.toUtf8() + "' ;;\n"
                   "  *) ;;\n"
                   "esac\n");
        file.close();
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
        const sandbox::ContainerEngineStatus engine{sandbox::ContainerEngine::docker, path};
        sandbox().setContainerEngine(engine);
        sandbox().setDockerEngine(engine);
    }
    SandboxService& sandbox() const { return hub->sandbox(); }

    // Opening with WriteOnly replaces the previous listing, and the QFile closes on return, so the
    // script sees the complete text afterwards.
    void writeListing(const QByteArray& text) const
    {
        QFile file(m_listing);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    QString m_listing;
};

// 17 states in 3 roles make 51 boxes in one listing. Eight states count as stopped, and only their
// free boxes may go, so 8 removals are expected.
TEST_F(ListingEngineTest, theDiskJanitorTakesOnlyStoppedBoxesNoStartIsUnderWayForAndNoneParked)
{
    // Each state the engines print, for a box left alone, one whose start is under way (a
    // spawn between the engine's create and its start) and a parked one.
    struct Case {
        const char* state;
        // Whether a free box in this state must be removed. Paused, changing, unknown and empty
        // states count as not stopped, so in doubt a box stays.
        bool stopped;
    };
    const Case cases[] = {
        {"exited", true},       {"Exited (137) 4 seconds ago", true},
        {"stopped", true},      {"dead", true},
        {"created", true},      {"Created", true},
        {"configured", true},   {"initialized", true},
        {"running", false},     {"Up 2 minutes", false},
        {"paused", false},      {"Up 2 minutes (Paused)", false},
        {"restarting", false},  {"stopping", false},
        {"removing", false},    {"unknown", false},
        {"", false},
    };
    enum class Role { free, starting, parked };
    QByteArray listing;
    QStringList expected;
    for (qsizetype i = 0; i < qsizetype(std::size(cases)); ++i) {
        for (const auto& [role, suffix] : {std::pair{Role::free, "free"}, std::pair{Role::starting, "starting"},
                                          std::pair{Role::parked, "parked"}}) {
            const QString box = u"box-"_s + QString::number(i) + u'-' + QLatin1String(suffix);
            // Same three tab-separated columns as a real listing. For the empty state the line
            // ends right after the second tab, so the box has a name but no state text.
            listing += box.toUtf8() + "\tquillmar/agent:1\t" + cases[i].state + '\n';
            // A box between create and start prints the same state as an abandoned one; only the
            // pending name tells them apart.
            if (role == Role::starting)
                sandbox().pendingSandboxNames().insert(box, sandbox::ContainerEngine::docker);
            if (role == Role::parked)
                sandbox().addParkedContainer(box);
            // Filled in listing order. For i = 1, "Exited (137) 4 seconds ago", box-1-free is
            // expected, while box-1-starting and box-1-parked are not.
            if (role == Role::free && cases[i].stopped)
                expected << u"run engine rm -f "_s + box;
        }
    }
    writeListing(listing);

    // Forced, because the clock has not moved since start-up and a periodic pass would be held
    // back by the spacing.
    runWithin(sandbox().reclaimStoppedContainers(Sweep::forced), kPass);
    // Compares the whole list, so an extra, missing or reordered removal fails. The disk janitor
    // uses "rm -f" and the reaper "rm --force", so a removal by the reaper would also show up
    // here.
    EXPECT_EQ(calls->filter(u"run engine rm"_s), expected);
    EXPECT_EQ(hub->status().statusMessage(),
              u"Reclaimed "_s + QString::number(expected.size()) + u" finished sandbox containers."_s);
}

} // namespace
} // namespace quillmar::runtime::tests
