// The worker image pipeline of the sandbox service over an engine program written by the
// test: a "docker" script whose images are marker files, whose builds can be held at a gate
// or made to fail, and which notes every run. The readiness waits and their one shared
// build, the base image's version file, the pack floors, the recipe stamps, the staged
// derived context, the build flag the phones hear, and the refusal of a sandboxed spawn.

#include "HubFixture.h"

#include "QuillmarCompanion/Runtime/Launch/LaunchService.h"
#include "QuillmarCompanion/Runtime/Ports/IGateways.h"
#include "QuillmarCompanion/Runtime/Sandbox/BuildContext.h"
#include "QuillmarCompanion/Runtime/Sandbox/SandboxService.h"
#include "QuillmarCompanion/Runtime/Status/StatusService.h"

#include "QuillmarCore/Sandbox/ImageBakeCoordinator.h"
#include "QuillmarCore/Sandbox/RecipeImageBake.h"

#include "adapters/Egress/EgressProxy.h"
#include "adapters/Egress/EgressResolver.h"
#include "adapters/Sandbox/ContainerRuntimeProvider.h"

#include "adapters/Sandbox/tests/PodmanFixture.h"
#include "adapters/Sandbox/tests/RootFileSystem.h"

#include "QuillmarCore/Egress/EgressPolicy.h"
#include "QuillmarCore/tests/support/ScriptedHttpServer.h"

#include "models/Foundation/Clock.h"
#include "models/Foundation/Paths.h"
#include "models/Foundation/UserDefaults.h"
#include "models/Runtime/RuntimePack.h"

#include "LogCapture.h"
#include "QtPrinters.h"
#include "TaskWait.h"
#include "support/LaunchOwnerFakes.h"
#include "support/FakeRuntimeFacts.h"

#include <gtest/gtest.h>
#include <qcoro/qcorotimer.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace quillmar::runtime::tests {
namespace {

using quillmar::tests::LogCapture;
using quillmar::tests::runWithin;
using Engine = sandbox::ContainerEngine;

// The log captures below are opened on this category. Their lines are compared whole, with the
// level in front ("critical image: …", "info image: …"), so changing a message's level in the
// service breaks a test just as changing its wording does.
constexpr const char* kImageLogCategory = "com.quillmar.companion.runtime";
// The image that the base build is tagged with. In the script's state folder its marker is
// quillmar_agent_claude, and in the bake coordinator its key is
// "docker|base|quillmar/agent:claude".
const QString kImageTestsBase = u"quillmar/agent:claude"_s;

// "image inspect" answers from marker files (with no entrypoint and a shell for its command
// when asked for them), "build" waits while the gate file (or the tag's own "gate-<tag>")
// exists, fails
// with a control character in its error while the fail file exists, and otherwise makes the
// marker; a held build's step ("exec") waits while "gate-held" exists and its "commit" makes
// the marker; every run is noted in "runs".
const QByteArray kImageEngineScript = R"SH(#!/bin/sh
state="$(dirname "$0")/state"
printf '%s\n' "$*" >> "$state/runs"
marker() { printf '%s' "$1" | tr '/:' '__'; }
for last; do :; done
case "$1" in
image)
  if [ "$2" = inspect ]; then
    [ -e "$state/images/$(marker "$last")" ] || exit 1
    [ "$3" = --format ] && printf 'null\t["/bin/sh"]\n'
    exit 0
  fi
  exit 0;;
exec)
  while [ -e "$state/gate-held" ]; do sleep 0.05; done
  exit 0;;
commit) touch "$state/images/$(marker "$last")"; exit 0;;
builder) exit 0;;
build)
  tag=""; prev=""
  for a in "$@"; do [ "$prev" = "-t" ] && tag="$a"; prev="$a"; done
  while [ -e "$state/gate" ] || [ -e "$state/gate-$(marker "$tag")" ]; do sleep 0.05; done
  if [ -e "$state/fail" ]; then printf 'step 3 failed\001: no space' >&2; exit 1; fi
  touch "$state/images/$(marker "$tag")"
  exit 0;;
esac
exit 0
)SH";

// A test steers the engine through files in bin/state and reads back what it did from the same
// place, since the script finds that folder from its own path. Members are destroyed in reverse
// order, so the sandbox service, declared last, goes before the status service and fakes it is
// bound to, and the temporary root goes last of them.
class SandboxImages : public ::testing::Test {
public:
    void SetUp() override
    {
        // One call makes bin, state and images. The script appends to state/runs at each start and
        // touches markers in state/images, and it creates neither folder itself.
        ASSERT_TRUE(QDir().mkpath(m_root.filePath(u"bin/state/images"_s)));
        QFile script(m_root.filePath(u"bin/docker"_s));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(kImageEngineScript);
        // Closed before the service can start it: the bytes have to be on disk, and Linux refuses
        // to execute a file that is still open for writing.
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The build context: the base Dockerfile, two packs and a fixed version.
        for (const QString& file : {u"containers/agent-shim/Dockerfile"_s, u"containers/agent-docs/Dockerfile"_s,
                                    u"containers/agent-math/Dockerfile"_s, u"containers/agent-b/Dockerfile"_s})
            write(context() + u'/' + file, "FROM scratch\n");
        // This is the version a successful base build records. A recorded "v2" therefore reads as
        // current in the tests below, and "v1" as old.
        setContextVersion("v2");

        // Has to come before the binding below, which takes the service's pointer; until this call
        // that pointer is null.
        freshService();
        status.ports().runtimeFacts.bind(
            std::make_shared<ForwardedRuntimeFacts>(sandbox.get(), std::make_shared<quillmar::runtime::tests::FakeRuntimeFacts>()));
    }

    // Makes a new service over the same folders. What is on disk (image markers, version file,
    // stamps) carries over, while what the service held in memory, such as the engines it has
    // already ensured, starts empty. The broadcaster, status service, identity and tokens are the
    // fixture's own and keep what they gathered before.
    void freshService()
    {
        SandboxService::Deps deps;
        deps.applicationSupport = m_root.filePath(u"support"_s);
        deps.agentBuildContext = context();
        deps.derivedImagesBase = m_root.filePath(u"private"_s);
        // Reads the fixture's field at each call instead of copying it now, so a test can move the
        // disk across a floor after the service exists by assigning to free.
        deps.freeSpace = [this] { return free; };
        // Reads the path out of deps, so it has to stand before the move in the next statement.
        ASSERT_TRUE(QDir().mkpath(*deps.derivedImagesBase));
        sandbox = std::make_unique<SandboxService>(std::move(deps));
        sandbox->ports().broadcaster.bind(broadcaster);
        sandbox->ports().status.bind(status);
        sandbox->ports().identity.bind(identity);
        sandbox->ports().ingestTokens.bind(tokens);
    }

    [[nodiscard]] QString context() const { return m_root.filePath(u"context"_s); }
    // Path of one of the script's control or record files: "gate", "gate-<marker>", "gate-held",
    // "fail", "runs", or a marker under "images/".
    [[nodiscard]] QString state(const QString& name) const { return m_root.filePath(u"bin/state/"_s + name); }
    // Makes the parent folders and truncates what was there. The file is closed when the helper
    // returns, so the engine script or the service can read it straight away. A failed assertion
    // returns from this helper alone; the calling test is marked failed but runs on.
    static void write(const QString& path, const QByteArray& bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    void setContextVersion(const QByteArray& version) { write(context() + u"/.context-version"_s, version); }
    // Has to name the file exactly as the script's marker() does, with slash and colon both turned
    // into underscores: localhost/quillmar/base:bookworm becomes localhost_quillmar_base_bookworm.
    // The script tests for existence alone, so the file is empty.
    void haveImage(const QString& image) { write(state(u"images/"_s + QString(image).replace(u'/', u'_').replace(u':', u'_')), ""); }
    // Holds the script's "build" command for every tag. A held build polls the file, so removing
    // it lets the build go on within about 50 ms. Steps run with "exec" don't look at this gate;
    // they have "gate-held".
    void setGate(bool closed)
    {
        if (closed)
            write(state(u"gate"_s), "");
        else
            QFile::remove(state(u"gate"_s));
    }
    // The file stays until something removes it, so later builds in the same test fail too. The
    // script looks at it after the gates, which means a build already waiting at a gate fails as
    // well if this is set before the gate opens.
    void setFailing() { write(state(u"fail"_s), ""); }
    // The engine's runs of one kind ("build", "image inspect", …).
    [[nodiscard]] QStringList runs(const QString& prefix = {}) const
    {
        QFile file(state(u"runs"_s));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList all = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
        // The anchor matters: "run" must pick out lines that begin with that command, not those
        // that merely contain the word somewhere in a path or an argument. Escaping keeps
        // characters in the prefix literal.
        return prefix.isEmpty() ? all : all.filter(QRegularExpression(u"^"_s + QRegularExpression::escape(prefix)));
    }
    // The engine kind can be left out to stand for a provider without one, while the program is
    // the script in both cases.
    [[nodiscard]] sandbox::ContainerRuntimeProvider provider(std::optional<Engine> engine = Engine::docker) const
    {
        // The pipeline around a build, over the engine's own builder: Docker's held builds are
        // tried against a real dockerd by the box network tests.
        sandbox::ContainerCommands commands = sandbox::ContainerCommands::forEngine(engine, m_root.filePath(u"bin/docker"_s));
        // With this off a build is a single "build -f …" run, which is what most tests count and
        // what the gate and fail files act on. Left on, the same build would show up as run, exec
        // and commit instead.
        commands.buildsInHolder = false;
        return sandbox::ContainerRuntimeProvider(sandbox::ContainerEngineStatus{engine, m_root.filePath(u"bin/docker"_s)},
                                                 process::CommandRunner::live(), commands);
    }
    // "(none)" stands for no message at all, so a test can tell silence from a sentence with one
    // comparison.
    [[nodiscard]] QString statusLine() const { return status.statusMessage().value_or(u"(none)"_s); }
    // Gives an equal value for the same stamp at each call, so a test can call it again to
    // compare. The parts are used in different places: the recipe id "web" in the sentences people
    // read, the tag in log lines, and the tag's last part "r-web" in file and folder names.
    [[nodiscard]] sandboxrules::DerivedRecipeImage recipe(const QString& stamp = QString(64, u'a')) const
    {
        sandboxrules::DerivedRecipeImage derived;
        derived.tag = u"quillmar/agent:r-web"_s;
        derived.recipeID = u"web"_s;
        derived.stamp = stamp;
        derived.dockerfile = u"FROM quillmar/agent:claude\nRUN true\n"_s;
        return derived;
    }
    // For a build whose waiter has already gone: there is no task left to await, so the
    // coordinator is polled by key. A key that doesn't match reads as idle at once, so callers
    // should check a result of the build afterwards.
    void waitUntilIdle(const QString& key)
    {
        runWithin([](SandboxService* service, QString key) -> QCoro::Task<void> {
            while (service->imageBakes().isBaking(key))
                co_await QCoro::sleepFor(std::chrono::milliseconds(20));
        }(sandbox.get(), key));
    }

    // Declared first and so removed last, once the service working inside it has been destroyed.
    QTemporaryDir m_root;
    // The default, 100 GB counted as 10^9 bytes, is above both floors the tests touch (4 GB and 60
    // GB). No value means the capacity is unknown, and then a build goes ahead.
    std::optional<qint64> free = 100'000'000'000;
    ManualClock clock;
    // Has to be declared before the defaults, whose initialiser asks it for a path; the status
    // service further down in turn needs the clock and the defaults.
    QTemporaryDir m_defaultsFolder;
    UserDefaults defaults{m_defaultsFolder.filePath(u"defaults.ini"_s)};
    CallLog calls = std::make_shared<QStringList>();
    std::shared_ptr<FakeBroadcaster> broadcaster = std::make_shared<FakeBroadcaster>(calls);
    std::shared_ptr<FakeIdentity> identity = std::make_shared<FakeIdentity>();
    std::shared_ptr<RecordingGateways> tokens = std::make_shared<RecordingGateways>();
    StatusService status{StatusService::Deps{.basics = {clock, defaults}}};
    // Empty until freshService fills it, and replaced whenever a test calls that again.
    std::unique_ptr<SandboxService> sandbox;
};

TEST_F(SandboxImages, twoLaunchesShareOneBaseBuildAndLaterLaunchesRunNothing)
{
    setGate(true);
    // The lambda object is gone at the end of this statement while its coroutine is still
    // suspended. It therefore captures nothing and takes the fixture as a parameter, which lives
    // in the coroutine's frame. The other coroutines in these tests are written the same way.
    auto both = [](SandboxImages* test) -> QCoro::Task<std::pair<bool, bool>> {
        // A QCoro task starts when it is called, so both waits are under way before the sleep; the
        // second finds the first one's build and joins it.
        auto first = test->sandbox->awaitBaseImage(kImageTestsBase, test->provider());
        auto second = test->sandbox->awaitBaseImage(kImageTestsBase, test->provider());
        co_await QCoro::sleepFor(std::chrono::milliseconds(300));
        // Held at the gate: the phones were told a build runs, and the flag says so.
        EXPECT_TRUE(test->sandbox->agentImageBuildInProgress());
        EXPECT_EQ(test->statusLine(), u"Setting up your sandbox image (one-time \u2014 building it from the app's build context over the local base image)\u2026"_s);
        // Opened here, inside the coroutine: the two waits below can't finish while the script is
        // held, so opening it after them would never happen.
        test->setGate(false);
        const bool a = co_await std::move(first);
        const bool b = co_await std::move(second);
        co_return std::pair{a, b};
    }(this);
    EXPECT_EQ(runWithin(std::move(both)), std::pair(true, true));
    const QStringList builds = runs(u"build -f"_s);
    // Asserted, not merely expected, because the lines below index the first entry.
    ASSERT_EQ(builds.size(), 1);
    // The labelled build of the base Dockerfile, then prunes that select by the owner label.
    EXPECT_TRUE(builds[0].contains(u"--label io.quillmar.owner="_s + identity->id.description()));
    EXPECT_TRUE(builds[0].contains(u"io.quillmar.kind=image"_s));
    EXPECT_TRUE(builds[0].contains(u"containers/agent-shim/Dockerfile -t quillmar/agent:claude"_s));
    for (const QString& prune : runs(u"image prune"_s) + runs(u"builder prune"_s))
        EXPECT_TRUE(prune.contains(u"label=io.quillmar.owner="_s + identity->id.description())) << prune.toStdString();
    EXPECT_EQ(runs(u"image prune"_s).size(), 1);
    EXPECT_EQ(statusLine(), u"Sandbox image ready."_s);
    // Read back from disk: the context's version, written once the build had succeeded.
    EXPECT_EQ(sandbox->readAgentImageVersion(Engine::docker), u"v2"_s);
    EXPECT_TRUE(sandbox->didEnsureAgentImage().contains(Engine::docker));

    // Counts every engine run, not just builds. The third wait must not even inspect the image; it
    // is answered from the engines already ensured.
    const qsizetype before = runs().size();
    EXPECT_TRUE(runWithin(sandbox->awaitBaseImage(kImageTestsBase, provider())));
    EXPECT_EQ(runs().size(), before);
    // The flag cleared and the phones heard it after the build.
    runWithin(QCoro::sleepFor(std::chrono::milliseconds(50)));
    // The status goes out through the event loop after the waits have ended, hence the short sleep
    // before these checks.
    EXPECT_FALSE(sandbox->agentImageBuildInProgress());
    ASSERT_GE(broadcaster->statuses.size(), 2);
    EXPECT_EQ(broadcaster->statuses.first().imageBuildInProgress, true);
    // A status may leave the field out when nothing is building, so absent and false both count as
    // down.
    EXPECT_FALSE(broadcaster->statuses.last().imageBuildInProgress.value_or(false));
}

TEST_F(SandboxImages, aCancelledWaitIsRefusedWhileTheBuildFinishesAndRecordsItsVersion)
{
    setGate(true);
    async::CancellationSource stop;
    // The source is passed by value and still cancels the token handed to the wait, as copies
    // share one state. The sleep lets the build reach the gate first, so that the wait is
    // cancelled in the middle of a build and not before one.
    auto cancelled = [](SandboxImages* test, async::CancellationSource stop) -> QCoro::Task<bool> {
        auto wait = test->sandbox->awaitBaseImage(kImageTestsBase, test->provider(), stop.token());
        co_await QCoro::sleepFor(std::chrono::milliseconds(200));
        stop.cancel();
        co_return co_await std::move(wait);
    }(this, stop);
    // Still early enough. The coroutine above has run only as far as its sleep; the cancel, and
    // the line it logs, come when runWithin turns the event loop.
    LogCapture log(kImageLogCategory);
    EXPECT_FALSE(runWithin(std::move(cancelled)));
    EXPECT_EQ(statusLine(), u"Your sandbox image is still building \u2014 launch again once it's ready."_s);
    EXPECT_TRUE(log.lines.contains(u"critical image: stopped waiting for the quillmar/agent:claude base build \u2014 "
                                   "the build continues, this launch is refused"_s));
    // The script is still at the gate, so there is nothing to record yet: giving up on the wait
    // must not count as a finished build.
    EXPECT_EQ(sandbox->readAgentImageVersion(Engine::docker), std::nullopt);

    setGate(false);
    // The key is engine, kind and image joined by bars. If its format changed, this would return
    // at once and the version check below would fail.
    waitUntilIdle(u"docker|base|quillmar/agent:claude"_s);
    // Nobody was waiting any more, so the version was recorded by the build itself and not by the
    // launch that asked for it.
    EXPECT_EQ(sandbox->readAgentImageVersion(Engine::docker), u"v2"_s);
    const qsizetype before = runs().size();
    EXPECT_TRUE(runWithin(sandbox->awaitBaseImage(kImageTestsBase, provider())));
    EXPECT_EQ(runs().size(), before);
}

// Each case on a fresh service: whether the image is there, the version recorded, the free
// space, whether the build fails; what the base build answers and says, and whether it built.
TEST_F(SandboxImages, baseImageDecisions)
{
    // "answer" is whether a launch may go on, which is not the same as having built: an old image
    // that can't be updated still answers true, a missing one that can't be built answers false.
    struct Case {
        const char* name;
        bool exists;
        std::optional<QByteArray> recorded;
        std::optional<qint64> free;
        bool fails;
        bool answer;
        QString status;
        bool builds;
    };
    const QString lowOld = u"Low disk (<4 GB free) \u2014 running on your current sandbox image; free space to update it."_s;
    // The two cases expecting "(none)" stand first on purpose: the status service outlives each
    // case, so a sentence from an earlier one could still be showing. The floor is 4'000'000'000
    // bytes inclusive: 3'999'999'999 refuses and 4'000'000'000 builds. A current version never
    // gets that far, so one free byte is enough. In the failing cases the engine's error carries a
    // control character after "failed", which is gone from the expected sentence.
    const QList<Case> cases{
        {"current version", true, "v2", 1, false, true, u"(none)"_s, false},
        {"current version with spaces and a line break", true, "  v2 \n", 1, false, true, u"(none)"_s, false},
        {"old version, just under the floor", true, "v1", 3'999'999'999, false, true, lowOld, false},
        {"old version, at the floor", true, "v1", 4'000'000'000, false, true, u"Sandbox image ready."_s, true},
        {"no version recorded", true, std::nullopt, 5'000'000'000, false, true, u"Sandbox image ready."_s, true},
        {"a version file too large", true, QByteArray(10 * 1024, 'v'), 5'000'000'000, false, true,
         u"Sandbox image ready."_s, true},
        {"missing, capacity unknown", false, std::nullopt, std::nullopt, false, true, u"Sandbox image ready."_s, true},
        {"missing, under the floor", false, std::nullopt, 3'999'999'999, false, false,
         u"Low disk (<4 GB free) \u2014 free up space, then spawn again to build the sandbox image."_s, false},
        {"missing, build fails", false, std::nullopt, std::nullopt, true, false,
         u"Couldn't build the sandbox image: step 3 failed: no space"_s, true},
        {"old image, build fails", true, "v1", std::nullopt, true, true,
         u"Couldn't update the sandbox image (step 3 failed: no space) \u2014 running on your current one."_s, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh run of the service over a clean engine and version file.
        QDir(state(u"images"_s)).removeRecursively();
        // The script's touch doesn't make folders, so the images folder has to be put back before
        // the next build.
        QDir().mkpath(state(u"images"_s));
        // Removing "runs" lets each case count from zero, and removing "fail" undoes an earlier
        // failing case. The version file's path can be asked of the previous service, as both work
        // in the same support folder.
        for (const QString& file : {state(u"runs"_s), state(u"fail"_s), sandbox->agentImageVersionFile(Engine::docker)})
            QFile::remove(file);
        // Without a new service, an engine ensured by an earlier case would still be listed, and
        // the cases that answer false expect it not to be.
        freshService();
        if (c.exists)
            haveImage(kImageTestsBase);
        if (c.recorded)
            write(sandbox->agentImageVersionFile(Engine::docker), *c.recorded);
        if (c.fails)
            setFailing();
        free = c.free;
        // Kept for the cases that build nothing or fail, where the file must still read as it did
        // before the call.
        const std::optional<QString> before = sandbox->readAgentImageVersion(Engine::docker);
        EXPECT_EQ(runWithin(sandbox->ensureAgentImage(kImageTestsBase, provider())), c.answer);
        EXPECT_EQ(statusLine(), c.status);
        EXPECT_EQ(runs(u"build -f"_s).size(), c.builds ? 1 : 0);
        // An engine is remembered whenever the launch may go on, including on an old image after a
        // failed update, and not otherwise.
        EXPECT_EQ(sandbox->didEnsureAgentImage().contains(Engine::docker), c.answer);
        // Only a successful build moves the record. After a failed update it stays at "v1", so the
        // image still counts as old.
        EXPECT_EQ(sandbox->readAgentImageVersion(Engine::docker),
                  c.builds && !c.fails ? std::optional<QString>(u"v2"_s) : before);
    }
}

TEST_F(SandboxImages, aVersionFileThatIsALinkReadsAsNone)
{
    const QString target = m_root.filePath(u"elsewhere"_s);
    // The target holds the very version that would count as current, so reading none can only come
    // from the link and not from the content.
    write(target, "v2");
    const QString file = sandbox->agentImageVersionFile(Engine::docker);
    // Creating a link doesn't make its parent folders.
    QDir().mkpath(QFileInfo(file).absolutePath());
    ASSERT_TRUE(QFile::link(target, file));
    EXPECT_EQ(sandbox->readAgentImageVersion(Engine::docker), std::nullopt);
}

// A base image made on this computer that is missing is said with the command that makes it,
// and nothing is built; once it is there, the build runs.
TEST_F(SandboxImages, aMissingLocalBaseIsSaidWithTheCommandThatMakesIt)
{
    // The base is named through an ARG default, so the service has to resolve ${BASE_IMAGE} before
    // it can look for the image. The fixture's usual "FROM scratch" names nothing to look for.
    write(context() + u"/containers/agent-shim/Dockerfile"_s,
          "ARG BASE_IMAGE=localhost/quillmar/base:bookworm\nFROM ${BASE_IMAGE}\nRUN true\n");
    EXPECT_FALSE(runWithin(sandbox->awaitBaseImage(kImageTestsBase, provider())));
    EXPECT_TRUE(runs(u"build -f"_s).isEmpty());
    // The command carries this installation's own id twice, once for each way of making the base,
    // so that it can be pasted as it stands.
    EXPECT_EQ(statusLine(), u"The sandbox's base image localhost/quillmar/base:bookworm isn't on this computer \u2014 "
                            u"make it with scripts/make-sandbox-base "_s
                                + identity->id.description()
                                + u" (where this computer can't reach the Node.js packages, "
                                  u"scripts/make-sandbox-base --node-from-this-computer "_s
                                + identity->id.description() + u"), then start again.");

    haveImage(u"localhost/quillmar/base:bookworm"_s);
    // The same service is asked again: the refusal was not remembered, and making the image is
    // enough to get the build.
    EXPECT_TRUE(runWithin(sandbox->awaitBaseImage(kImageTestsBase, provider())));
    EXPECT_EQ(runs(u"build -f"_s).size(), 1);
}

TEST_F(SandboxImages, packDockerfileTakesOnlyCleanTagsWithAFile)
{
    // The tag becomes part of a path, so a dot, a slash or an empty tag gives nothing. With two
    // colons the part after the last one counts: "a:b" leads to agent-b, which the fixture creates
    // for this case. "transcribe" is a clean tag, but the context has no folder for it.
    const QList<std::pair<QString, std::optional<QString>>> cases{
        {u"quillmar/agent:docs"_s, context() + u"/containers/agent-docs/Dockerfile"_s},
        {u"quillmar/agent:a:b"_s, context() + u"/containers/agent-b/Dockerfile"_s},
        {u"quillmar/agent:"_s, std::nullopt},
        {u"quillmar/agent:a.b"_s, std::nullopt},
        {u"quillmar/agent:a/b"_s, std::nullopt},
        {u"quillmar/agent:transcribe"_s, std::nullopt},
    };
    for (const auto& [image, expected] : cases)
        EXPECT_EQ(sandbox->packDockerfile(image), expected) << image.toStdString();
}

TEST_F(SandboxImages, packFloorsAndBuilds)
{
    // One byte under the 60 GB floor of the math pack. The docs pack is built further down with
    // the same amount free, so the floor belongs to the pack and not to pack builds in general.
    free = 59'999'999'999;
    LogCapture log(kImageLogCategory);
    const QString math = u"quillmar/agent:math"_s;
    // Taking the value out of the optional is fine for docs and math, as SetUp writes both
    // Dockerfiles.
    EXPECT_FALSE(runWithin(sandbox->awaitPackImage(math, *sandbox->packDockerfile(math), provider())));
    EXPECT_EQ(statusLine(), u"Low disk (<60 GB free) \u2014 free up space, then launch again to build the "
                            "quillmar/agent:math runtime."_s);
    EXPECT_TRUE(log.lines.contains(u"critical image: refused the quillmar/agent:math pack build \u2014 under the 60 GB floor"_s));
    EXPECT_TRUE(runs(u"build -f"_s).isEmpty());

    const QString docs = u"quillmar/agent:docs"_s;
    EXPECT_TRUE(runWithin(sandbox->awaitPackImage(docs, *sandbox->packDockerfile(docs), provider())));
    EXPECT_EQ(statusLine(), u"quillmar/agent:docs runtime ready."_s);
    ASSERT_EQ(runs(u"build -f"_s).size(), 1);
    EXPECT_TRUE(runs(u"build -f"_s)[0].contains(u"containers/agent-docs/Dockerfile -t quillmar/agent:docs"_s));
    // Present now: used as it is, nothing built again.
    EXPECT_TRUE(runWithin(sandbox->awaitPackImage(docs, *sandbox->packDockerfile(docs), provider())));
    EXPECT_EQ(runs(u"build -f"_s).size(), 1);

    // With the capacity unknown the floor no longer stops the math pack. Otherwise the low-disk
    // refusal would come first and the failing build would never be reached.
    free = std::nullopt;
    setFailing();
    EXPECT_FALSE(runWithin(sandbox->awaitPackImage(math, *sandbox->packDockerfile(math), provider())));
    EXPECT_TRUE(statusLine().startsWith(u"Couldn't build the quillmar/agent:math runtime: "_s)) << statusLine().toStdString();
}

TEST_F(SandboxImages, aPackImageAskedForFromAWindowIsBuiltOnceOverTheBaseAsALaunchWouldBuildIt)
{
    const QString engine = m_root.filePath(u"bin/docker"_s);
    // A launch brings its provider along, but a window names only an engine kind, so the service
    // has to know the program for that kind beforehand. Kinds not set here answer noEngine, as the
    // Apple one does below.
    sandbox->setDockerEngine(sandbox::ContainerEngineStatus{Engine::docker, engine});
    const QString docs = u"quillmar/agent:docs"_s;
    const auto imageState = [this](const QString& image, Engine kind = Engine::docker) {
        return runWithin(sandbox->packImageState(image, kind));
    };
    // The agent image itself is not a pack, although it shares the packs' name prefix.
    EXPECT_EQ(imageState(kImageTestsBase), PackImageState::notPack);
    EXPECT_EQ(imageState(u"busybox:latest"_s), PackImageState::notPack);
    EXPECT_EQ(imageState(docs, Engine::appleContainer), PackImageState::noEngine);
    EXPECT_EQ(imageState(docs), PackImageState::buildable);
    // A pack by its name, but with no Dockerfile in the context; that is told apart from one that
    // simply hasn't been built yet.
    EXPECT_EQ(imageState(u"quillmar/agent:transcribe"_s), PackImageState::unbuildable);
    EXPECT_EQ(sandbox->packImageBuildCommand(docs, Engine::docker),
              u"docker build -t quillmar/agent:docs -f "_s + context() + u"/containers/agent-docs/Dockerfile "_s + context());
    EXPECT_EQ(sandbox->packImageBuildCommand(u"quillmar/agent:transcribe"_s, Engine::docker), std::nullopt);

    // Asked twice and launched once while it builds: one build of the base, one of the pack,
    // each a held build (its steps in a holder box, the holder committed as the image).
    for (const QString& file : {u"containers/agent-shim/Dockerfile"_s, u"containers/agent-docs/Dockerfile"_s})
        write(context() + u'/' + file, "FROM quillmar/test-base\nRUN true\n");
    // Present from the start, so that the builds have a base to run their steps over. The RUN line
    // written above gives each build an "exec" to be held at; the fixture's plain "FROM scratch"
    // has none.
    haveImage(u"quillmar/test-base"_s);
    write(state(u"gate-held"_s), "");
    auto asks = [](SandboxImages* test, QString docs) -> QCoro::Task<std::tuple<bool, bool, bool, PackImageState>> {
        // Unlike awaitPackImage, this also sees to the base image first, so the first step held
        // here belongs to the base and not to the pack.
        auto first = test->sandbox->buildPackImage(docs, Engine::docker);
        // Held at the base's first step, which the pack's build waits on.
        while (test->runs(u"exec"_s).isEmpty())
            co_await QCoro::sleepFor(std::chrono::milliseconds(20));
        // The pack counts as building from the moment it is asked for, even while the engine is
        // still busy with the base under it.
        const PackImageState during = co_await test->sandbox->packImageState(docs, Engine::docker);
        auto second = test->sandbox->buildPackImage(docs, Engine::docker);
        auto launch = test->sandbox->awaitPackImage(docs, *test->sandbox->packDockerfile(docs), test->provider());
        // Released once all three requests are in. Earlier, the later ones might find a finished
        // image and prove nothing about sharing a build.
        QFile::remove(test->state(u"gate-held"_s));
        const bool built = co_await std::move(first);
        const bool again = co_await std::move(second);
        const bool launched = co_await std::move(launch);
        co_return std::tuple{built, again, launched, during};
    }(this, docs);
    EXPECT_EQ(runWithin(std::move(asks)), std::tuple(true, true, true, PackImageState::building));
    // The launch's own provider builds over the engine's builder, the window's holds its build:
    // whichever took the pack built it, once.
    EXPECT_EQ(runs(u"commit"_s).filter(QRegularExpression(u" quillmar/agent:docs$"_s)).size()
                  + runs(u"build -f"_s).filter(u"agent-docs"_s).size(),
              1)
        << runs().join(u'\n').toStdString();
    // The tag is the last argument of a commit, so the end anchor picks out the base alone. One
    // commit means the base was built once, with held steps.
    EXPECT_EQ(runs(u"commit"_s).filter(QRegularExpression(u" quillmar/agent:claude$"_s)).size(), 1);
    // Only the ending is checked, as any of the requests may have been the last to speak.
    EXPECT_TRUE(statusLine().endsWith(u" ready."_s)) << statusLine().toStdString();
    EXPECT_EQ(imageState(docs), PackImageState::built);

    // No Dockerfile: nothing built, the sentence names where it goes and the command.
    EXPECT_FALSE(runWithin(sandbox->buildPackImage(u"quillmar/agent:transcribe"_s, Engine::docker)));
    EXPECT_TRUE(statusLine().contains(u"has no containers/agent-transcribe/Dockerfile"_s)) << statusLine().toStdString();
    EXPECT_TRUE(statusLine().contains(u"docker build -t quillmar/agent:transcribe -f "_s)) << statusLine().toStdString();
    // A failed build says why, and the image can be asked for again.
    setFailing();
    EXPECT_FALSE(runWithin(sandbox->buildPackImage(u"quillmar/agent:math"_s, Engine::docker)));
    EXPECT_TRUE(statusLine().startsWith(u"Couldn't build the quillmar/agent:math runtime: "_s)) << statusLine().toStdString();
    // Neither a marker nor a "building" state is left behind by the failure.
    EXPECT_EQ(imageState(u"quillmar/agent:math"_s), PackImageState::buildable);
}

// The tree's own build context: a Dockerfile for every built-in pack, each over the agent image
// the program builds, installing with the shim's own step from Debian alone (the only hosts a
// pack build reaches), with no download of its own.
TEST(SandboxPackDockerfiles, everyBuiltInPackBuildsOverTheAgentImageFromDebianAlone)
{
    SandboxService::Deps deps;
    // The real source tree, given by the build as a macro, and not a fixture's context. No engine
    // is started here; the Dockerfiles are read as text.
    deps.agentBuildContext = QStringLiteral(QUILLMAR_SOURCE_ROOT);
    const SandboxService service(std::move(deps));
    for (const RuntimePack& pack : RuntimePackCatalog::all()) {
        // The catalog also lists the agent image itself, whose Dockerfile is the base for the
        // others and follows other rules.
        if (pack.image == kImageTestsBase)
            continue;
        SCOPED_TRACE(pack.image.toStdString());
        const std::optional<QString> dockerfile = service.packDockerfile(pack.image);
        ASSERT_TRUE(dockerfile);
        QFile file(*dockerfile);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // Blank lines and comment lines are dropped, so a comment may mention a link without
        // failing the test. A step continued over several lines gives one entry per line, which
        // the joined text below puts together again.
        QStringList steps;
        for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n'))
            if (!line.trimmed().isEmpty() && !line.trimmed().startsWith(u'#'))
                steps.append(line.trimmed());
        // Guards the three fixed positions indexed below.
        ASSERT_GE(steps.size(), 3);
        EXPECT_EQ(steps[0], u"ARG BASE_IMAGE=quillmar/agent:claude"_s);
        EXPECT_EQ(steps[1], u"FROM ${BASE_IMAGE}"_s);
        EXPECT_TRUE(steps[2].startsWith(u"RUN QUILLMAR_SETUP_APT=\""_s)) << steps[2].toStdString();
        const QString all = steps.join(u'\n');
        EXPECT_TRUE(all.contains(u"node /app/dist/shim.js --install-only"_s));
        // A plain, case-sensitive search over the whole text. "http" also covers https, and the
        // trailing space keeps "ADD " and "COPY " to the instructions themselves.
        for (const QString& word : {u"curl"_s, u"wget"_s, u"http"_s, u"QUILLMAR_SETUP_PIP"_s, u"QUILLMAR_SETUP_NPM"_s,
                                    u"ADD "_s, u"COPY "_s})
            EXPECT_FALSE(all.contains(word)) << word.toStdString();
    }
}

TEST_F(SandboxImages, theBuildFlagStaysUpUntilTheLastBuildEnds)
{
    // One gate per tag, named after its image marker, so the two builds can be let go one at a
    // time. The common gate would release both together.
    write(state(u"gate-quillmar_agent_docs"_s), "");
    write(state(u"gate-quillmar_agent_math"_s), "");
    // The checks inside are EXPECT and not ASSERT: a failing ASSERT does a plain return, which a
    // coroutine can't contain.
    const auto run = [](SandboxImages* test) -> QCoro::Task<void> {
        const QString docs = u"quillmar/agent:docs"_s;
        const QString math = u"quillmar/agent:math"_s;
        auto first = test->sandbox->awaitPackImage(docs, *test->sandbox->packDockerfile(docs), test->provider());
        auto second = test->sandbox->awaitPackImage(math, *test->sandbox->packDockerfile(math), test->provider());
        co_await QCoro::sleepFor(std::chrono::milliseconds(300));
        EXPECT_TRUE(test->sandbox->agentImageBuildInProgress());
        // One build ends while the other is still held: the flag stays up.
        QFile::remove(test->state(u"gate-quillmar_agent_docs"_s));
        EXPECT_TRUE(co_await std::move(first));
        // The wait can return slightly before the end of the build has been counted and sent, so
        // the loop gets a moment to run.
        co_await QCoro::sleepFor(std::chrono::milliseconds(50));
        EXPECT_TRUE(test->sandbox->agentImageBuildInProgress());
        QFile::remove(test->state(u"gate-quillmar_agent_math"_s));
        EXPECT_TRUE(co_await std::move(second));
        co_await QCoro::sleepFor(std::chrono::milliseconds(50));
        EXPECT_FALSE(test->sandbox->agentImageBuildInProgress());
    };
    runWithin(run(this));
    // Two packs and no base: awaitPackImage builds just the image it is given.
    EXPECT_EQ(runs(u"build -f"_s).size(), 2);
    // The phones heard "building" when the first began, then once at each end: still
    // building after the first, idle only after the last.
    QList<bool> heard;
    for (const MacRuntimeStatus& sent : broadcaster->statuses)
        heard.append(sent.imageBuildInProgress.value_or(false));
    // Three statuses for two builds. The first start sends true; the second finds the flag already
    // up and sends nothing; the first end sends true again because one build is left; the last end
    // sends false.
    EXPECT_EQ(heard, (QList<bool>{true, true, false}));
}

// Docker's builds run their steps in a holder box that drops its capabilities; where its boxes
// cannot reach the egress proxy (the sandbox host address on the loopback) they say, while
// they run, that their downloads go outside the egress policy and what to set. Podman's go
// through the proxy alone, and without one they fail before anything runs.
TEST_F(SandboxImages, aDownloadingBuildIsHeldToTheProxyOrSaysItIsNot)
{
    const QString docs = u"quillmar/agent:docs"_s;
    // The RUN step is what makes this a build that could download, and what gives the holder box
    // something to execute.
    write(context() + u"/containers/agent-docs/Dockerfile"_s, "FROM quillmar/test-base\nRUN true\n");
    haveImage(u"quillmar/test-base"_s);
    write(state(u"gate-held"_s), "");
    const auto held = [](SandboxImages* test, QString docs) -> QCoro::Task<bool> {
        // Built without the commands argument, unlike the fixture's provider(), so builds keep the
        // engine's default of running their steps in a holder box.
        const sandbox::ContainerRuntimeProvider docker(
            sandbox::ContainerEngineStatus{Engine::docker, test->m_root.filePath(u"bin/docker"_s)},
            process::CommandRunner::live());
        auto build = test->sandbox->awaitPackImage(docs, *test->sandbox->packDockerfile(docs), docker);
        // Waits for the step itself instead of a fixed time: the sentence is checked while the
        // build is surely running, and "exec" stays blocked until the file is removed below.
        while (test->runs(u"exec"_s).isEmpty())
            co_await QCoro::sleepFor(std::chrono::milliseconds(20));
        EXPECT_EQ(test->statusLine(), u"Setting up the quillmar/agent:docs runtime image (one-time \u2014 this takes a few "
                                      "minutes; Docker's boxes don't reach the egress proxy on this computer's loopback, "
                                      "so its downloads use the engine's own network, outside the egress policy, until "
                                      "\u201Ccompanion.sandboxHostAddress\u201D is set to the bridge's gateway)\u2026"_s);
        QFile::remove(test->state(u"gate-held"_s));
        co_return co_await std::move(build);
    };
    EXPECT_TRUE(runWithin(held(this, docs)));
    EXPECT_TRUE(runs(u"build -f"_s).isEmpty());
    // The start of the holder box; the prefix is anchored, so no other command is counted.
    const QStringList holder = runs(u"run"_s);
    ASSERT_EQ(holder.size(), 1);
    EXPECT_TRUE(holder.constFirst().contains(u"--cap-drop ALL"_s) && holder.constFirst().contains(u"no-new-privileges"_s))
        << holder.constFirst().toStdString();
    // The holder is committed once and then removed once, so a finished build leaves no box
    // behind.
    EXPECT_EQ(runs(u"commit"_s).size(), 1);
    EXPECT_EQ(runs(u"rm"_s).size(), 1);
    // The Podman half checks that nothing was started, which it can do only on an empty record.
    QFile::remove(state(u"runs"_s));

    // The same engine script as Podman, with no egress proxy listening.
    ASSERT_TRUE(QFile::copy(m_root.filePath(u"bin/docker"_s), m_root.filePath(u"bin/podman"_s)));
    // The engine kind stays docker and the program's path is what differs from the provider above.
    // The copy lies in the same folder, so it shares the state files, and QFile::copy keeps the
    // permissions that make it executable.
    const sandbox::ContainerRuntimeProvider podman(
        sandbox::ContainerEngineStatus{Engine::docker, m_root.filePath(u"bin/podman"_s)}, process::CommandRunner::live());
    const QString math = u"quillmar/agent:math"_s;
    EXPECT_FALSE(runWithin(sandbox->awaitPackImage(math, *sandbox->packDockerfile(math), podman)));
    EXPECT_EQ(statusLine(), u"Couldn't build the quillmar/agent:math runtime: the egress proxy isn't running, and its "
                            "downloads go through it alone"_s);
    // The refusal comes after the build was announced, so the flag has to be taken down on this
    // path too.
    EXPECT_FALSE(sandbox->agentImageBuildInProgress());
    EXPECT_TRUE(runs(u"build -f"_s).isEmpty());
    EXPECT_TRUE(runs(u"create"_s).isEmpty());
}

TEST_F(SandboxImages, recipeStampsDecideTheBake)
{
    const QString current(64, u'a');
    struct Case {
        const char* name;
        bool exists;
        std::optional<QString> recorded;
        bool bakes;
        QString logged;
    };
    // Image and stamp have to agree. With both current nothing is built; a different or missing
    // stamp rebakes over the existing image; a current stamp without the image bakes as well,
    // since the stamp alone proves nothing.
    const QList<Case> cases{
        {"current stamp", true, current, false, {}},
        {"another stamp", true, QString(64, u'b'), true,
         u"info image: quillmar/agent:r-web exists but a different manifest \u2014 rebaking"_s},
        {"no stamp", true, std::nullopt, true, u"info image: quillmar/agent:r-web exists but no stamp recorded \u2014 rebaking"_s},
        {"no image", false, current, true, u"info image: quillmar/agent:r-web baked and stamped"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One service goes through all the cases, so the answer must come from the engine and the
        // stamp file each time and not from what an earlier case left in memory. These three
        // removals reset just that.
        QFile::remove(state(u"runs"_s));
        QFile::remove(state(u"images/quillmar_agent_r-web"_s));
        QFile::remove(sandbox->bakeStampFile(recipe().tag, Engine::docker));
        if (c.exists)
            haveImage(recipe().tag);
        if (c.recorded) {
            ASSERT_TRUE(sandbox->writeBakeStamp(recipe().tag, Engine::docker, *c.recorded));
        }
        // A new capture for each case, so a line logged by an earlier one can't satisfy this one.
        LogCapture log(kImageLogCategory);
        EXPECT_TRUE(runWithin(sandbox->awaitRecipeImage(recipe(current), provider())));
        EXPECT_EQ(runs(u"build -f"_s).size(), c.bakes ? 1 : 0);
        if (!c.logged.isEmpty()) {
            EXPECT_TRUE(log.lines.contains(c.logged)) << log.lines.join(u'\n').toStdString();
        }
        // The same in each case: either the stamp was already this one, or the bake replaced it.
        EXPECT_EQ(sandbox->readBakeStamp(recipe().tag, Engine::docker), current);
    }
    EXPECT_EQ(statusLine(), u"web runtime ready \u2014 its tools are in the image."_s);
}

TEST_F(SandboxImages, recipeBakeFailuresInstallAtBoot)
{
    LogCapture log(kImageLogCategory);
    // One byte under the 4 GB floor that the base build also has. For a recipe, false doesn't
    // refuse the launch: its tools are installed in the box instead.
    free = 3'999'999'999;
    EXPECT_FALSE(runWithin(sandbox->awaitRecipeImage(recipe(), provider())));
    EXPECT_EQ(statusLine(), u"Low disk (<4 GB free) \u2014 installing web's tools in the box instead of baking them into an image."_s);
    EXPECT_TRUE(runs(u"build -f"_s).isEmpty());

    // Unknown capacity passes the floor, so this time the failing build is reached.
    free = std::nullopt;
    setFailing();
    EXPECT_FALSE(runWithin(sandbox->awaitRecipeImage(recipe(), provider())));
    EXPECT_EQ(statusLine(), u"Couldn't bake the web runtime image (step 3 failed: no space) \u2014 installing its tools "
                            "in the box instead."_s);
    EXPECT_TRUE(log.lines.contains(u"critical image: the web bake failed \u2014 step 3 failed: no space; the box installs "
                                   "at boot instead"_s));
    // No stamp after a failure, so the next launch tries the bake again instead of trusting a
    // half-made image.
    EXPECT_FALSE(sandbox->readBakeStamp(recipe().tag, Engine::docker));
    // The failed bake still told the phones, with the flag already down.
    runWithin(QCoro::sleepFor(std::chrono::milliseconds(50)));
    ASSERT_FALSE(broadcaster->statuses.isEmpty());
    EXPECT_FALSE(broadcaster->statuses.last().imageBuildInProgress.value_or(false));
}

TEST_F(SandboxImages, anEndWithNoBuildRunningStillSendsOneStatusEach)
{
    // Called directly, with no build begun. The flag must stay down, and the two ends must not be
    // merged into one status although both come before the event loop turns.
    sandbox->finishImageBuild();
    sandbox->finishImageBuild();
    runWithin(QCoro::sleepFor(std::chrono::milliseconds(50)));
    EXPECT_FALSE(sandbox->agentImageBuildInProgress());
    EXPECT_EQ(broadcaster->statuses.size(), 2);
}

TEST_F(SandboxImages, anUnwritableStampStillAnswersTrueAndTheNextLaunchRebakes)
{
    // The stamp's path is a folder: the atomic write cannot replace it.
    ASSERT_TRUE(QDir().mkpath(sandbox->bakeStampFile(recipe().tag, Engine::docker)));
    LogCapture log(kImageLogCategory);
    // The image exists, so this launch can use it. The lost stamp costs only the next launch,
    // which can't tell which recipe the image was baked from.
    EXPECT_TRUE(runWithin(sandbox->awaitRecipeImage(recipe(), provider())));
    EXPECT_TRUE(log.lines.contains(u"critical image: baked quillmar/agent:r-web but could NOT record its stamp \u2014 "
                                   "the next launch will rebake it"_s));
    // The success line must not appear next to the critical one.
    EXPECT_TRUE(log.lines.filter(u"baked and stamped"_s).isEmpty());
    EXPECT_TRUE(runWithin(sandbox->awaitRecipeImage(recipe(), provider())));
    // The second wait found the image but no stamp, so it baked again: two builds for two
    // launches.
    EXPECT_EQ(runs(u"build -f"_s).size(), 2);
}

TEST_F(SandboxImages, theDerivedContextIsStagedPrivatelyAndNeverThroughALink)
{
    // A link planted where the Dockerfile goes is replaced, its target left alone.
    const QString folder = m_root.filePath(u"private/derived-images/r-web"_s);
    ASSERT_TRUE(QDir().mkpath(folder));
    // Its content is checked at the end of this half: writing through the planted link would have
    // replaced "mine" with the recipe's Dockerfile.
    const QString victim = m_root.filePath(u"victim"_s);
    write(victim, "mine");
    ASSERT_TRUE(QFile::link(victim, folder + u"/Dockerfile"_s));
    const std::optional<QString> staged = sandbox->stageDerivedBuildContext(recipe());
    ASSERT_EQ(staged, folder + u"/Dockerfile"_s);
    // The new file has taken the link's place; had it been opened for writing instead, the link
    // would still be there.
    EXPECT_FALSE(QFileInfo(*staged).isSymLink());
    QFile file(*staged);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), recipe().dockerfile.toUtf8());
    QFile original(victim);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    EXPECT_EQ(original.readAll(), "mine");

    // A link in place of the tag's folder: nothing is staged, and the bake says so.
    QDir(folder).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(m_root.filePath(u"other"_s)));
    // The folder itself had to be removed above, as a link can't be made over an existing name.
    ASSERT_TRUE(QFile::link(m_root.filePath(u"other"_s), folder));
    EXPECT_EQ(sandbox->stageDerivedBuildContext(recipe()), std::nullopt);
    // Calls the bake directly, past the stamp check and the shared wait, to see what a failed
    // staging turns into: false, with the tools installed in the box.
    EXPECT_FALSE(runWithin(sandbox->bakeRecipeImage(recipe(), provider())));
    EXPECT_EQ(statusLine(), u"Couldn't stage the web image build \u2014 installing its tools in the box instead."_s);
    // Nothing was written into the folder the link points to.
    EXPECT_FALSE(QFileInfo::exists(m_root.filePath(u"other/Dockerfile"_s)));
    EXPECT_FALSE(sandbox->agentImageBuildInProgress());
}

TEST_F(SandboxImages, withoutAFolderGivenTheDerivedContextGoesUnderThePrivateTemporaryFolder)
{
    // No folder for derived images is given, which is the case under test. Staging needs no ports,
    // so none are bound.
    SandboxService::Deps deps;
    deps.applicationSupport = m_root.filePath(u"support"_s);
    SandboxService plain(std::move(deps));
    sandboxrules::DerivedRecipeImage derived = recipe();
    // The private temporary folder is the real one and outlives the test, so a random name keeps
    // runs from meeting each other's files.
    const QString piece = u"r-"_s + QUuid::createUuid().toString(QUuid::Id128).left(12);
    derived.tag = u"quillmar/agent:"_s + piece;
    const std::optional<QString> staged = plain.stageDerivedBuildContext(derived);
    const QString folder = paths::privateTemporaryFolder() + u"/derived-images/"_s + piece;
    EXPECT_EQ(staged, folder + u"/Dockerfile"_s);
    // Nothing in the shared temporary folder.
    EXPECT_FALSE(QFileInfo::exists(QDir::tempPath() + u"/Quillmar/derived-images/"_s + piece));
    // Outside the fixture's root, so it isn't removed with it.
    QDir(folder).removeRecursively();
}

TEST_F(SandboxImages, aProviderWithoutAnEngineUsesNoneAndNoSuffix)
{
    // Characters outside the accepted set are dropped from the tag's last part: "r-we.b!" becomes
    // "r-web" and so shares its file with that tag. Without an engine there is no suffix, while
    // colima adds "-colima", so one recipe can be stamped separately for each of the two.
    EXPECT_EQ(sandbox->bakeStampFile(u"quillmar/agent:r-we.b!"_s, std::nullopt),
              m_root.filePath(u"support/Quillmar/derived-image-r-web"_s));
    EXPECT_EQ(sandbox->bakeStampFile(u"quillmar/agent:r-web"_s, Engine::colima),
              m_root.filePath(u"support/Quillmar/derived-image-r-web-colima"_s));
    setGate(true);
    const auto run = [](SandboxImages* test) -> QCoro::Task<bool> {
        auto wait = test->sandbox->awaitRecipeImage(test->recipe(), test->provider(std::nullopt));
        co_await QCoro::sleepFor(std::chrono::milliseconds(200));
        // "none" takes the engine's place in the key, so recipe bakes are shared here too.
        EXPECT_TRUE(test->sandbox->imageBakes().isBaking(u"none|recipe|quillmar/agent:r-web"_s));
        test->setGate(false);
        co_return co_await std::move(wait);
    };
    EXPECT_TRUE(runWithin(run(this)));
    // The stamp landed at the name without a suffix, the one worked out at the top of this test.
    EXPECT_TRUE(QFileInfo(m_root.filePath(u"support/Quillmar/derived-image-r-web"_s)).isFile());
    // The base wait without an engine builds directly, outside the coordinator.
    EXPECT_TRUE(runWithin(sandbox->awaitBaseImage(kImageTestsBase, provider(std::nullopt))));
    EXPECT_EQ(sandbox->readAgentImageVersion(std::nullopt), u"v2"_s);
    // What is remembered is keyed by engine, so without one there is nothing to remember, although
    // the version was recorded.
    EXPECT_TRUE(sandbox->didEnsureAgentImage().isEmpty());
}

TEST_F(SandboxImages, aRefusedSpawnForgetsItsPendingStateAndGivesBackItsToken)
{
    // Made and bound in this test, which needs real pending launch state to see it cleared.
    LaunchService launch(LaunchService::Deps{.basics = {clock, defaults}});
    sandbox->ports().launch.bind(launch);
    // Three separate records of one pending launch: the engine chosen for it, its display name and
    // its launch hint. The first two are keyed by the name as typed, the hint by its slug, so
    // clearing has to use both forms.
    sandbox->pendingSandboxNames().insert(u"Box One"_s, Engine::docker);
    launch.registrationNotes().displayName.set(u"Box One"_s, u"The Box"_s);
    launch.editPendingLaunchHintByName(
        [](LaunchService::LaunchHintsByName& byName) { byName.insert(Worker::nameSlug(u"Box One"_s), LaunchIntent{}); });
    LogCapture log(kImageLogCategory);
    EXPECT_FALSE(sandbox->refuseSandboxedSpawn(u"Box One"_s, u"image"_s));
    EXPECT_FALSE(sandbox->pendingSandboxNames().contains(u"Box One"_s));
    // take() removes what it returns, so no value here means the refusal had already cleared the
    // note.
    EXPECT_EQ(launch.registrationNotes().displayName.take(u"Box One"_s), std::nullopt);
    EXPECT_TRUE(launch.pendingLaunchHintByName().isEmpty());
    // Given back exactly once, under the name as typed.
    EXPECT_EQ(tokens->ingestReleases, QStringList{u"Box One"_s});
    EXPECT_TRUE(log.lines.contains(u"critical spawn Box One: refused at image \u2014 no reason recorded"_s));
}


// --- On real Podman: the tree's base Dockerfile over a small base of busybox, this machine's
// node and stand-in installers (which fail for "fail-me"), then recipe bakes through the
// shim's install mode. The stand-ins of apt-get (its update) and npm fetch from a package
// host as the real ones do, through the proxy the build's environment names: apt-get from
// deb.debian.org, npm from a host no allow list holds.

QByteArray imageStandInInstaller(const QByteArray& fetches = {}, const QByteArray& when = {})
{
    QByteArray script = "#!/usr/bin/node\n"
                        "const args = process.argv.slice(2);\n"
                        "if (args.includes('fail-me')) { console.error('no package fail-me'); process.exit(1); }\n"
                        "const target = '" + fetches + "';\n"
                        "if (!target || (" + (when.isEmpty() ? QByteArray("false") : "!args.includes('" + when + "')") + ")) process.exit(0);\n"
                        "if (!process.env.http_proxy) { console.error('no proxy'); process.exit(1); }\n"
                        "const proxy = new URL(process.env.http_proxy);\n"
                        "const credentials = Buffer.from(decodeURIComponent(proxy.username) + ':' + "
                        "decodeURIComponent(proxy.password)).toString('base64');\n"
                        "require('http').get({ host: proxy.hostname, port: proxy.port, path: target,\n"
                        "  headers: { 'Proxy-Authorization': 'Basic ' + credentials, Host: new URL(target).host } }, (reply) => {\n"
                        "  let body = '';\n"
                        "  reply.on('data', (piece) => { body += piece; });\n"
                        "  reply.on('end', () => { if (reply.statusCode !== 200) { console.error(target + ': ' + reply.statusCode + ' ' + body); "
                        "process.exit(1); } process.exit(0); });\n"
                        "}).on('error', (error) => { console.error(target + ': ' + error.message); process.exit(1); });\n";
    return script;
}

// The package hosts of the stand-ins, all on this computer's loopback.
class PackageHostNames final : public egressproxy::EgressResolver {
public:
    // The host outside the allow list resolves as well, so that its refusal below comes from the
    // policy and not from a failed lookup. Other names get no address.
    QStringList resolve(const QString& host) override
    {
        if (host == u"deb.debian.org"_s || host == u"npm.example.test"_s)
            return {u"127.0.0.1"_s};
        return {};
    }
};

// The gateways' image-build way out over the real egress proxy: each build's token allowed
// its hosts (here on loopback, at the package server's port), its refusals kept until closed.
class ProxyBuildGateways final : public IGateways {
public:
    // The resolver is set before the proxy is made and the audit callback before it starts
    // listening, so no request can slip past either.
    explicit ProxyBuildGateways(quint16 packagePort) : m_packagePort(packagePort)
    {
        egressproxy::EgressProxy::Options options;
        options.resolver = std::make_shared<PackageHostNames>();
        m_proxy = std::make_unique<egressproxy::EgressProxy>(options);
        // Keeps each refused host once, in the order first seen. The mutex guards the list against
        // closeImageBuildProxy, which takes it away.
        m_proxy->setOnAudit([this](const egressproxy::EgressProxy::AuditEvent& event) {
            QMutexLocker lock(&m_mutex);
            if (!event.allowed && !m_refused.contains(event.host))
                m_refused.append(event.host);
        });
        m_port = m_proxy->start(u"127.0.0.1"_s);
    }
    std::optional<bridgewrap::BridgeWrap::Endpoint> bridgeWrapEndpoint(const QString&) override { return std::nullopt; }
    void releaseEgressToken(const QString&) override {}
    // Each call is noted with its hosts, so a test can check what a build was allowed. The hosts
    // resolve to the loopback, which denying private networks would refuse, so they are exempted
    // by name, and the token is limited to the package server's port. The address returned uses
    // the host as the box sees it. One fixed token is enough because the recipes are baked one
    // after another.
    std::optional<QString> openImageBuildProxy(const QString& buildName, const QString& hostAddress,
                                               const QStringList& allowedHosts) override
    {
        opened.append(buildName + u": "_s + allowedHosts.join(u' '));
        egress::EgressPolicy policy;
        policy.allowedHosts = allowedHosts;
        policy.denyPrivateNetworks = true;
        policy.privateNetworkAllowedHosts = allowedHosts;
        m_proxy->registerToken(u"build-token"_s, {buildName, policy, {m_packagePort}});
        return u"http://quillmar:build-token@"_s + hostAddress + u':' + QString::number(m_port);
    }
    // The token is withdrawn first, then the refusals are handed over and the list left empty, so
    // the next build starts without this one's hosts.
    QStringList closeImageBuildProxy(const QString&) override
    {
        m_proxy->unregisterToken(u"build-token"_s);
        QMutexLocker lock(&m_mutex);
        return std::exchange(m_refused, {});
    }

    QStringList opened;

private:
    quint16 m_packagePort;
    std::unique_ptr<egressproxy::EgressProxy> m_proxy;
    quint16 m_port = 0;
    QMutex m_mutex;
    QStringList m_refused;
};

class PodmanSandboxImages : public sandboxtest::PodmanFixture {
protected:
    void SetUp() override
    {
        PodmanFixture::SetUp();
        // A skip or a fatal failure in the parent's SetUp returns from that function alone, so it
        // has to be checked for here before going on.
        if (IsSkipped() || HasFatalFailure())
            return;
        if (!QFileInfo(u"/usr/bin/node"_s).exists())
            GTEST_SKIP() << "node is not installed";
        const QString root = m_work.filePath(u"baseroot"_s);
        // The server starts before the installers are written, since its port becomes part of
        // their text.
        const QByteArray port = QByteArray::number(m_packages.start());
        m_packages.script("GET", "/debian/dists/bookworm/InRelease", quillmar::testing::ScriptedReply::text(200, "Release"));
        m_packages.script("GET", "/left-pad", quillmar::testing::ScriptedReply::text(200, "package"));
        QList<std::pair<QString, QByteArray>> files{{u"/etc/nsswitch.conf"_s, "hosts: files\n"}, {u"/tmp/run"_s, m_run.toUtf8()}};
        files.append({u"/usr/bin/apt-get"_s,
                      imageStandInInstaller("http://deb.debian.org:" + port + "/debian/dists/bookworm/InRelease", "update")});
        files.append({u"/usr/bin/npm"_s, imageStandInInstaller("http://npm.example.test:" + port + "/left-pad")});
        // No target, so these succeed without a request unless asked for "fail-me".
        for (const char* name : {"pip", "leafmill"})
            files.append({u"/usr/bin/"_s + QLatin1String(name), imageStandInInstaller()});
        sandboxtest::buildRootFileSystem(root, {.applets = {u"sh"_s, u"mkdir"_s, u"echo"_s, u"printf"_s, u"rm"_s, u"true"_s, u"env"_s},
                                                .programs = {u"/usr/bin/node"_s},
                                                .folders = {},
                                                .files = files});
        // The helper's assertions end the helper and not this function; going on would import a
        // broken tree.
        if (HasFatalFailure())
            return;
        // Executable for others as well as for the owner, so a step that runs as another user in
        // the box can start them.
        for (const char* name : {"apt-get", "pip", "npm", "leafmill"})
            QFile::setPermissions(root + u"/usr/bin/"_s + QLatin1String(name),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
        const QString tarball = m_work.filePath(u"baseroot.tar"_s);
        sandboxtest::packRootFileSystem(root, tarball);
        if (HasFatalFailure())
            return;
        const auto [code, error] = podman({u"import"_s, tarball, u"localhost/quillmar/base:bookworm"_s}, 120000);
        ASSERT_EQ(code, 0) << error.toStdString();

        // The worker image's folders of the tree, copied: the context a build is handed.
        const std::optional<QString> tree =
            SandboxService::findAgentBuildContext(QString(), QCoreApplication::applicationDirPath());
        ASSERT_TRUE(tree);
        // Only the parent of each target is made: cp -r into a folder that already exists would
        // put the copy one level too deep.
        for (const QString& sub : BuildContext::workerImageSubPaths()) {
            const QString target = m_context.filePath(sub);
            QDir().mkpath(QFileInfo(target).absolutePath());
            QProcess copy;
            copy.start(u"/bin/cp"_s, {u"-r"_s, *tree + u'/' + sub, target});
            ASSERT_TRUE(copy.waitForFinished(30000));
            ASSERT_EQ(copy.exitCode(), 0);
        }

        SandboxService::Deps deps;
        deps.applicationSupport = m_support.path();
        deps.agentBuildContext = m_context.path();
        deps.derivedImagesBase = m_support.filePath(u"private"_s);
        QDir().mkpath(*deps.derivedImagesBase);
        sandbox = std::make_unique<SandboxService>(std::move(deps));
        sandbox->ports().status.bind(status);
        sandbox->ports().identity.bind(identity);
        // Takes the package server's port, the single one its policies let a build reach.
        gateways = std::make_shared<ProxyBuildGateways>(quint16(port.toUInt()));
        sandbox->ports().ingestTokens.bind(gateways);
    }

    // The images go before the parent's own teardown, and derived ones are listed ahead of the
    // base they stand on.
    void TearDown() override
    {
        if (m_imported)
            podman({u"rmi"_s, u"--force"_s, u"localhost/quillmar/agent:r-web"_s, u"localhost/quillmar/agent:r-far"_s,
                    u"localhost/quillmar/agent:claude"_s,
                    u"localhost/quillmar/base:bookworm"_s},
                   60000);
        PodmanFixture::TearDown();
    }

    // The kind is docker with Podman's program, and the commands are left at their defaults, so
    // builds run their steps in holder boxes and download through the proxy.
    [[nodiscard]] sandbox::ContainerRuntimeProvider provider() const
    {
        return sandbox::ContainerRuntimeProvider(sandbox::ContainerEngineStatus{Engine::docker, m_podman},
                                                 process::CommandRunner::live());
    }
    [[nodiscard]] QString inspect(const QString& image, const QString& format) const
    {
        return podmanOutput({u"image"_s, u"inspect"_s, u"--format"_s, format, image}).second.trimmed();
    }

    // Counts what really arrived, which is how the test tells a fetch that got through from one
    // that was refused.
    quillmar::testing::ScriptedHttpServer m_packages;
    std::shared_ptr<ProxyBuildGateways> gateways;
    QTemporaryDir m_context;
    // Declared before the defaults, whose file lies in it.
    QTemporaryDir m_support;
    ManualClock clock;
    UserDefaults defaults{m_support.filePath(u"defaults.ini"_s)};
    std::shared_ptr<FakeIdentity> identity = std::make_shared<FakeIdentity>();
    StatusService status{StatusService::Deps{.basics = {clock, defaults}}};
    std::unique_ptr<SandboxService> sandbox;
};

TEST_F(PodmanSandboxImages, buildsTheBaseThenBakesAndStampsARecipeAndFallsBackForAFailingOne)
{
    // Podman keeps a local image without a registry under localhost/, so the full name is used to
    // find it again.
    const QString base = u"localhost/quillmar/agent:claude"_s;
    // A real build, hence the longer limit. Asserted because the recipes below are baked over this
    // image.
    ASSERT_TRUE(runWithin(sandbox->ensureAgentImage(base, provider()), std::chrono::seconds(120)))
        << status.statusMessage().value_or(QString()).toStdString();
    EXPECT_EQ(status.statusMessage(), u"Sandbox image ready."_s);
    EXPECT_EQ(inspect(base, u"{{index .Labels \"io.quillmar.owner\"}}"_s), identity->id.description());
    EXPECT_TRUE(sandbox->readAgentImageVersion(Engine::docker));

    const std::optional<sandboxrules::DerivedRecipeImage> web = sandboxrules::RecipeImageBake::derivedImage(
        u"web"_s, sandboxrules::RecipeInstallManifest({u"curl"_s}, {}, {}, {}), base, sandbox->readAgentImageVersion(Engine::docker));
    ASSERT_TRUE(web);
    ASSERT_TRUE(runWithin(sandbox->awaitRecipeImage(*web, provider()), std::chrono::seconds(120)))
        << status.statusMessage().value_or(QString()).toStdString();
    EXPECT_EQ(status.statusMessage(), u"web runtime ready \u2014 its tools are in the image."_s);
    // Its apt step reached its Debian host through the proxy, the build allowed the base's apt
    // sources alone.
    EXPECT_EQ(m_packages.requests().size(), 1);
    // A single entry: the base build before it opened no way out through the gateways.
    EXPECT_EQ(gateways->opened, QStringList{u"image build quillmar/agent:r-web: deb.debian.org deb.nodesource.com"_s});
    // The stamp is kept twice, in the image's environment and in the file on this computer, and
    // the two have to match.
    EXPECT_TRUE(inspect(web->tag, u"{{.Config.Env}}"_s).contains(u"QUILLMAR_BAKED_STAMP="_s + web->stamp));
    EXPECT_EQ(inspect(web->tag, u"{{index .Labels \"io.quillmar.kind\"}}"_s), u"image"_s);
    EXPECT_EQ(sandbox->readBakeStamp(web->tag, Engine::docker), web->stamp);

    const std::optional<sandboxrules::DerivedRecipeImage> bad = sandboxrules::RecipeImageBake::derivedImage(
        u"bad"_s, sandboxrules::RecipeInstallManifest({u"fail-me"_s}, {}, {}, {}), base, std::nullopt);
    ASSERT_TRUE(bad);
    EXPECT_FALSE(runWithin(sandbox->awaitRecipeImage(*bad, provider()), std::chrono::seconds(120)));
    const QString line = status.statusMessage().value_or(QString());
    // The start and the end are checked apart because the reason between them is the engine's own
    // text.
    EXPECT_TRUE(line.startsWith(u"Couldn't bake the bad runtime image ("_s)) << line.toStdString();
    EXPECT_TRUE(line.endsWith(u") \u2014 installing its tools in the box instead."_s)) << line.toStdString();
    EXPECT_FALSE(sandbox->readBakeStamp(bad->tag, Engine::docker));

    // An npm package whose install fetches from a host outside the build's allow list: the
    // bake fails naming that host, and nothing reached it.
    const std::optional<sandboxrules::DerivedRecipeImage> far = sandboxrules::RecipeImageBake::derivedImage(
        u"far"_s, sandboxrules::RecipeInstallManifest({}, {}, {u"left-pad"_s}, {}), base, std::nullopt);
    ASSERT_TRUE(far);
    // Taken just before the bake, so the comparison after it covers this recipe alone.
    const qsizetype served = m_packages.requests().size();
    EXPECT_FALSE(runWithin(sandbox->awaitRecipeImage(*far, provider()), std::chrono::seconds(120)));
    const QString refused = status.statusMessage().value_or(QString());
    EXPECT_TRUE(refused.startsWith(u"Couldn't bake the far runtime image (the egress policy refused npm.example.test \u2014 "_s))
        << refused.toStdString();
    // The proxy's URL with its token is in the build's environment; it must not turn up in a
    // sentence shown to people.
    EXPECT_FALSE(refused.contains(u"build-token"_s));
    EXPECT_EQ(gateways->opened.last(), u"image build quillmar/agent:r-far: registry.npmjs.org"_s);
    EXPECT_EQ(m_packages.requests().size(), served);
    // No holder box stays behind.
    EXPECT_TRUE(podmanOutput({u"ps"_s, u"--all"_s, u"--quiet"_s}).second.trimmed().isEmpty());
}

} // namespace
} // namespace quillmar::runtime::tests
