// The runtime's side of worker images on runtime hosts: the build plan over a build context
// folder, the phase reports on the status line and in the phones' boot progress, and a
// session's respawn recipe and image readiness over a real session store, with a recording
// catalog, broadcaster and provisioner (no host is contacted).

#include "QuillmarCompanion/Runtime/Ports/IBroadcaster.h"
#include "QuillmarCompanion/Runtime/Ports/ICatalogRecipes.h"
#include "QuillmarCompanion/Runtime/Ports/IRemoteImageProvisioning.h"
#include "QuillmarCompanion/Runtime/Sandbox/RemoteImages.h"
#include "QuillmarCompanion/Runtime/Sandbox/SandboxService.h"
#include "QuillmarCompanion/Runtime/Status/StatusService.h"

#include "QuillmarCore/Sessions/SessionManager.h"

#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"
#include "models/Sessions/SessionResume.h"

#include "QtPrinters.h"
#include "TaskWait.h"
#include "support/RecordingCatalogRecipes.h"
#include "support/FakeBroadcaster.h"
#include "support/FakeRuntimeFacts.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>

#include <memory>

using namespace Qt::StringLiterals;

namespace quillmar::runtime {
namespace {

using quillmar::runtime::tests::RecordingCatalogRecipes;
using quillmar::tests::runTask;

// Stands in for the provisioner: it notes what it is asked and answers from values the test sets
// beforehand. Readiness questions land in requests and builds in ensured, so a test can tell which
// of the two was used.
class RemoteImagesProvisioning final : public IRemoteImageProvisioning {
public:
    // The host and the request are taken by value, so the coroutine owns them for as long as it
    // runs.
    QCoro::Task<RemoteImageReadiness> readiness(RemoteHost host, RemoteImageBuildRequest request) override
    {
        hosts.append(host);
        requests.append(request);
        co_return answer;
    }
    // Replays the phases planted for the image, each awaited before the next, and then gives the
    // planted outcome. An image with nothing planted reports no phase and returns a default
    // outcome, which the tests use as "already current".
    QCoro::Task<RemoteImageEnsureOutcome> ensure(RemoteHost host, RemoteImageBuildRequest request, QString context,
                                                 PhaseReport phase) override
    {
        hosts.append(host);
        ensured.append(request.image + u" from " + context);
        for (const RemoteImagePhase& each : phasesByImage.value(request.image))
            co_await phase(each);
        co_return outcomes.value(request.image);
    }
    RemoteImageReadiness answer = RemoteImageReadiness::missing;
    QList<RemoteHost> hosts;
    QList<RemoteImageBuildRequest> requests;
    QStringList ensured;
    QHash<QString, QList<RemoteImagePhase>> phasesByImage;
    QHash<QString, RemoteImageEnsureOutcome> outcomes;
};

// Wires RemoteWorkerImages to a real sandbox service, status service and, on demand, session
// store. The build context is a small folder on disk, so which images can be built depends on the
// files SetUp() writes.
class RemoteWorkerImagesTest : public ::testing::Test {
public:
    void SetUp() override
    {
        // The shim's Dockerfile serves the base image and the docs one its pack. No other pack
        // folder exists, which is what makes "quillmar/agent:math" unbuildable. The Dockerfile
        // content is a placeholder, as nothing is built.
        for (const QString& file : {u"containers/agent-shim/Dockerfile"_s, u"containers/agent-docs/Dockerfile"_s,
                                    u"sdk/typescript/package.json"_s})
            write(context() + u'/' + file, "FROM scratch\n");
        // The trailing newline is deliberate input: the plan is expected to carry "v7" without it.
        write(context() + u"/.context-version"_s, "v7\n");

        SandboxService::Deps sandboxDeps;
        sandboxDeps.agentBuildContext = context();
        sandbox = std::make_shared<SandboxService>(std::move(sandboxDeps));
        status.ports().runtimeFacts.bind(std::make_shared<quillmar::runtime::tests::FakeRuntimeFacts>());

        RemoteWorkerImages::Deps deps;
        deps.sandbox.bind(sandbox);
        deps.status.bind(status);
        deps.broadcaster.bind(broadcaster);
        deps.catalog = catalog;
        deps.provisioning = provisioning;
        deps.clock = &clock;
        // Asks for the member at the time of the call. A store opened after SetUp() is therefore
        // seen, and before openSessions() the answer is a null pointer.
        deps.sessions = [this] { return sessions; };
        images = std::make_unique<RemoteWorkerImages>(std::move(deps));
    }

    [[nodiscard]] QString context() const { return m_root.filePath(u"context"_s); }
    // Creates the parent folders first, as QFile does not. The ASSERT ends only this helper, so a
    // test goes on after a failed write with the failure recorded.
    static void write(const QString& path, const QByteArray& bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // Opens a real store in the temporary folder. Tests that do not call this run with no session
    // manager.
    void openSessions()
    {
        sessions = runTask(sessions::SessionManager::open(m_root.filePath(u"sessions.sqlite"_s), QUuid::createUuid()));
    }
    // Without a resume the session exists but has no resume record, which is a different case from
    // an unknown session id.
    WorkSessionID sessionWith(const std::optional<SessionResume>& resume)
    {
        const WorkSessionID id = WorkSessionID::random();
        sessions->sessionOrCreate(id, u"Move me"_s, DeviceID::random(), std::nullopt, {}, clock.now());
        if (resume)
            sessions->setResume(*resume, id, clock.now());
        return id;
    }
    // Sets only the recipe id, the runtime and the image, which is the fourth argument of a
    // positional list. Either of the two passed in may be unset, and the combinations drive the
    // respawn test.
    static SessionResume resumeRecord(std::optional<QString> recipeID, std::optional<QString> image)
    {
        return SessionResume(std::move(recipeID), u"claude-code"_s, std::nullopt, std::move(image), std::nullopt,
                             std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    }
    // The request expected for the base image. The default "v7" matches the version file SetUp()
    // writes, so the two have to change together.
    [[nodiscard]] RemoteImageBuildRequest baseRequest(std::optional<QString> version = u"v7"_s) const
    {
        return {u"quillmar/agent:claude"_s, u"containers/agent-shim/Dockerfile"_s,
                {u"sdk/typescript"_s, u"containers/agent-shim"_s}, RemoteImageFreshness::contentVersion(version)};
    }

    QTemporaryDir m_root;
    ManualClock clock;
    QTemporaryDir m_defaultsFolder;
    // Members are initialised in the order they are declared: the defaults need their folder
    // first, and the status service below needs both the clock and the defaults.
    UserDefaults defaults{m_defaultsFolder.filePath(u"defaults.ini"_s)};
    StatusService status{StatusService::Deps{.basics = {clock, defaults}}};
    std::shared_ptr<SandboxService> sandbox;
    std::shared_ptr<tests::FakeBroadcaster> broadcaster = std::make_shared<tests::FakeBroadcaster>();
    std::shared_ptr<RecordingCatalogRecipes> catalog = std::make_shared<RecordingCatalogRecipes>();
    std::shared_ptr<RemoteImagesProvisioning> provisioning = std::make_shared<RemoteImagesProvisioning>();
    // Null until openSessions() is called.
    std::shared_ptr<sessions::SessionManager> sessions;
    std::unique_ptr<RemoteWorkerImages> images;
};

TEST_F(RemoteWorkerImagesTest, PlansTheBaseImageAndPacksFromTheBuildContext)
{
    // The pack request carries the base image's two folders as well as its own, and it is checked
    // by presence, while the base image is checked by content version.
    const RemoteImageBuildRequest docs{u"quillmar/agent:docs"_s, u"containers/agent-docs/Dockerfile"_s,
                                       {u"sdk/typescript"_s, u"containers/agent-shim"_s, u"containers/agent-docs"_s},
                                       RemoteImageFreshness::presence()};
    struct Case {
        QString image;
        RemoteImageBuildPlan plan;
    };
    // A docs plan lists the base image before the pack, as the pack is to be built second. Within
    // the "quillmar/agent:" family, a suffix that is absent, has no folder or holds a dot is
    // unbuildable, and a name from another registry counts as external.
    const Case cases[] = {
        {u"quillmar/agent:claude"_s, RemoteImageBuildPlan::build({baseRequest()})},
        {u"quillmar/agent:docs"_s, RemoteImageBuildPlan::build({baseRequest(), docs})},
        {u"quillmar/agent:math"_s, RemoteImageBuildPlan::unbuildableImage(u"quillmar/agent:math"_s)},
        {u"quillmar/agent:"_s, RemoteImageBuildPlan::unbuildableImage(u"quillmar/agent:"_s)},
        {u"quillmar/agent:a.b"_s, RemoteImageBuildPlan::unbuildableImage(u"quillmar/agent:a.b"_s)},
        {u"registry.example/x:y"_s, RemoteImageBuildPlan::externalImage()},
        {QString(), RemoteImageBuildPlan::externalImage()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image.toStdString());
        EXPECT_EQ(runTask(images->remoteImageBuildPlan(c.image, context())), c.plan);
    }
    // A pack Dockerfile of another folder is not this context's.
    QTemporaryDir other;
    // This folder has a version file but no Dockerfile, so the answer has to come from the folder
    // passed in and not from the context the sandbox service was given.
    write(other.filePath(u".context-version"_s), "v9");
    EXPECT_EQ(runTask(images->remoteImageBuildPlan(u"quillmar/agent:docs"_s, other.path())),
              RemoteImageBuildPlan::unbuildableImage(u"quillmar/agent:docs"_s));

    // Without a version file the freshness is the content hash of the context's folders.
    QFile::remove(context() + u"/.context-version"_s);
    const RemoteImageBuildPlan hashed = runTask(images->remoteImageBuildPlan(u"quillmar/agent:claude"_s, context()));
    // Stops here when the plan is empty, since the next line takes the first request.
    ASSERT_EQ(hashed.requests.size(), 1);
    const std::optional<QString> version = hashed.requests.first().freshness.version;
    ASSERT_TRUE(version.has_value());
    // Only the length of the hash is pinned, not its value, so the content of the files in SetUp()
    // may change freely.
    EXPECT_EQ(version->size(), 64);
}

TEST_F(RemoteWorkerImagesTest, PhaseReportsReachTheStatusLineTheCallerAndTheWorkersBoot)
{
    QStringList heard;
    const auto progress = [&heard](const QString& line) { heard.append(line); };
    const QString image = u"quillmar/agent:docs"_s;

    // No worker name: the status line and the callback only.
    runTask(images->reportRemoteImagePhase(RemoteImagePhase::probing(), image, u"gpu-box"_s, progress, std::nullopt));
    // The sentence ends in one ellipsis character, not three dots.
    EXPECT_EQ(heard, QStringList{u"Checking whether gpu-box has quillmar/agent:docs\u2026"_s});
    EXPECT_EQ(status.statusMessage(), heard.last());
    EXPECT_TRUE(status.remoteBootsByName().isEmpty());
    EXPECT_TRUE(broadcaster->statuses.isEmpty());

    // A worker whose boot was already under way keeps its workspace source; its first build
    // marks the first boot, and a later rebuild report keeps what the previous progress said.
    RemoteBootProgress earlier;
    // Planted as if another step had begun the boot. The source chosen here differs from the
    // containerLayer that a new worker gets further down, so a report that overwrote it would be
    // noticed.
    earlier.workerName = u"w1"_s;
    earlier.stage = RemoteBootStage::contacting;
    earlier.workspaceSource = WorkspaceSource::remoteMounted;
    status.setRemoteBootsByName({{u"w1"_s, earlier}});
    clock.advanceSeconds(5);
    // The host label holds an escape and a bell character. Both are dropped and the printable rest
    // stays, so "gpu", ESC, "]0;owned", BEL, "-box" becomes "gpu]0;owned-box" in the label and in
    // the sentence.
    runTask(images->reportRemoteImagePhase(RemoteImagePhase::building(false), image,
                                           u"gpu\x1b]0;owned\x07-box"_s, progress, u"w1"_s));
    RemoteBootProgress expected;
    expected.workerName = u"w1"_s;
    expected.hostLabel = u"gpu]0;owned-box"_s;
    expected.stage = RemoteBootStage::buildingImage;
    // building(false) is the report of a build on a host without the image. It sets the flag, and
    // the sentence below says "for the first time".
    expected.isFirstBoot = true;
    expected.workspaceSource = WorkspaceSource::remoteMounted;
    expected.detail = u"Building quillmar/agent:docs on gpu]0;owned-box for the first time. This builds it from the "
                      u"app's build context over the host's base image and takes several minutes; it happens once "
                      u"per host."_s;
    expected.updatedAt = clock.now();
    EXPECT_EQ(status.remoteBootsByName().value(u"w1"_s), expected);
    // The same sentence has to reach the status line, the callback and the boot detail.
    EXPECT_EQ(status.statusMessage(), expected.detail);
    EXPECT_EQ(heard.last(), *expected.detail);
    ASSERT_EQ(broadcaster->statuses.size(), 1);
    // The broadcast carries the list of boots as it stood after the update, so the phones get the
    // finished entry.
    EXPECT_EQ(broadcaster->statuses.first().remoteBoots, std::optional<QList<RemoteBootProgress>>({expected}));

    // building(true) reports a rebuild and would not mark a first boot by itself. The flag stays
    // true because w1 already has it.
    runTask(images->reportRemoteImagePhase(RemoteImagePhase::building(true), image, u"gpu-box"_s, progress, u"w1"_s));
    EXPECT_TRUE(status.remoteBootsByName().value(u"w1"_s).isFirstBoot);

    // A new worker's rebuild or shipping is no first boot, in the container layer.
    runTask(images->reportRemoteImagePhase(RemoteImagePhase::shipping(), image, QString(100, u'h'), progress, u"w2"_s));
    // The label of 100 characters is cut to 80. With no earlier entry for w2, the workspace source
    // falls back to the container layer.
    const RemoteBootProgress second = status.remoteBootsByName().value(u"w2"_s);
    EXPECT_EQ(second.stage, RemoteBootStage::shippingContext);
    EXPECT_FALSE(second.isFirstBoot);
    EXPECT_EQ(second.workspaceSource, WorkspaceSource::containerLayer);
    EXPECT_EQ(second.hostLabel, QString(80, u'h'));
    EXPECT_EQ(status.remoteBootsByName().size(), 2);
    // Two reports for w1 and one for w2. The very first report had no worker name and sent none.
    EXPECT_EQ(broadcaster->statuses.size(), 3);
}

// Builds a planted outcome. The two failure texts are handled differently: a sentence reaches the
// caller word for word, while a plain failure is wrapped in "Couldn't prepare the worker image on
// ...".
RemoteImageEnsureOutcome ensureOutcome(bool rebuilt, std::optional<QString> warning = std::nullopt,
                                       std::optional<QString> sentence = std::nullopt,
                                       std::optional<QString> failure = std::nullopt)
{
    RemoteImageEnsureOutcome outcome;
    outcome.rebuilt = rebuilt;
    outcome.warning = std::move(warning);
    outcome.failureSentence = std::move(sentence);
    outcome.failure = std::move(failure);
    return outcome;
}

TEST_F(RemoteWorkerImagesTest, TheImageStepBuildsWhatThePlanAsksInOrderAndSaysWhyNot)
{
    const RemoteHost host{u"gpu-box"_s, 22, u"ops"_s, u"/tmp/key"_s};
    // Runs the step with the same host and worker name each time. The result is empty on success
    // and otherwise the text to show. Progress lines are collected only when a list is passed.
    const auto ensure = [&](const QString& image, QStringList* heard = nullptr) {
        return runTask(images->ensureRemoteWorkerImage(image, host, u"gpu-box"_s, u"w1"_s, [heard](const QString& line) {
            if (heard)
                heard->append(line);
        }));
    };
    const QString base = u"quillmar/agent:claude"_s;
    const QString docs = u"quillmar/agent:docs"_s;

    // A family image without its folder, and an image from elsewhere: nothing is contacted.
    EXPECT_EQ(ensure(u"quillmar/agent:nothere"_s),
              std::optional<QString>(u"The \u201cquillmar/agent:nothere\u201d runtime image isn't one this app can "
                                     u"build on gpu-box, and Quillmar publishes no image bytes to pull. Run this case "
                                     u"on a card whose runtime image ships with the app, or build that image on "
                                     u"gpu-box yourself first."_s));
    // An image from another registry is left to the host: the step succeeds without asking the
    // provisioner.
    EXPECT_EQ(ensure(u"docker.io/library/python:3"_s), std::nullopt);
    EXPECT_TRUE(provisioning->ensured.isEmpty());

    // The base image first; its failure stops the step before the pack image.
    provisioning->outcomes.insert(base, ensureOutcome(false, std::nullopt, u"gpu-box has no disk left."_s));
    EXPECT_EQ(ensure(docs), std::optional<QString>(u"gpu-box has no disk left."_s));
    // The pack's plan has two requests, and only the first was tried.
    EXPECT_EQ(provisioning->ensured, QStringList{base + u" from " + context()});

    // Current already (its version proven): no text at all, the status line as it was.
    provisioning->ensured.clear();
    // With nothing planted, both images get the default outcome: not rebuilt, no warning and no
    // failure.
    provisioning->outcomes.clear();
    // A marker text, so the check below can show that the step did not touch the status line.
    status.setStatusMessage(u"before"_s);
    QStringList heard;
    EXPECT_EQ(ensure(docs, &heard), std::nullopt);
    // Both images are asked for, base before pack, although nothing had to be built.
    EXPECT_EQ(provisioning->ensured, (QStringList{base + u" from " + context(), docs + u" from " + context()}));
    EXPECT_TRUE(heard.isEmpty());
    EXPECT_EQ(status.statusMessage(), std::optional<QString>(u"before"_s));

    // A first build: its phases reach the boot progress, then the ready sentence; a stale image
    // kept with a warning says so and the step succeeds.
    provisioning->phasesByImage.insert(base, {RemoteImagePhase::probing(), RemoteImagePhase::building(false)});
    // The base image is rebuilt, so its two phases are followed by a ready sentence. The pack is
    // not rebuilt and has a warning, so it gets no ready sentence, just the warning with a note
    // that the host's existing image is used.
    provisioning->outcomes.insert(base, ensureOutcome(true));
    provisioning->outcomes.insert(docs, ensureOutcome(false, u"The update failed."_s));
    EXPECT_EQ(ensure(docs, &heard), std::nullopt);
    EXPECT_EQ(heard, (QStringList{u"Checking whether gpu-box has quillmar/agent:claude\u2026"_s,
                                  u"Building quillmar/agent:claude on gpu-box for the first time. This builds it from "
                                  u"the app's build context over the host's base image and takes several minutes; it "
                                  u"happens once per host."_s,
                                  u"quillmar/agent:claude is ready on gpu-box."_s,
                                  u"The update failed. Running on the image gpu-box already has."_s}));
    EXPECT_EQ(status.statusMessage(), heard.last());
    EXPECT_TRUE(status.remoteBootsByName().value(u"w1"_s).isFirstBoot);

    // Any other failure of the provisioner.
    provisioning->phasesByImage.clear();
    // No sentence is planted, only the raw failure, which selects the wrapped text.
    provisioning->outcomes.insert(base, ensureOutcome(false, std::nullopt, std::nullopt, u"ssh is missing"_s));
    EXPECT_EQ(ensure(base), std::optional<QString>(u"Couldn't prepare the worker image on gpu-box: ssh is missing"_s));
}

TEST_F(RemoteWorkerImagesTest, WithoutABuildContextTheImageStepSaysReinstall)
{
    // The sandbox is left unbound, so there is no build context to find. The provisioner is still
    // given, which lets the last check prove that it was not asked to build.
    RemoteWorkerImages::Deps deps;
    deps.status.bind(status);
    deps.provisioning = provisioning;
    RemoteWorkerImages bare(std::move(deps));
    EXPECT_EQ(runTask(bare.ensureRemoteWorkerImage(u"quillmar/agent:claude"_s, {}, u"gpu-box"_s, u"w1"_s, {})),
              std::optional<QString>(u"This app carries no build context, so the worker image can't be built on "
                                     u"gpu-box \u2014 reinstall the app."_s));
    EXPECT_TRUE(provisioning->ensured.isEmpty());
}

TEST_F(RemoteWorkerImagesTest, RespawnRecipeAndMoveReadinessFromTheSessionsRecord)
{
    // The identity file starts with a tilde on purpose, for the expansion checked at the end.
    const RemoteHost host{u"gpu-box"_s, 2222, u"ubuntu"_s, u"~/.ssh/id_move"_s};
    // No session manager at all.
    EXPECT_EQ(runTask(images->sessionResume(WorkSessionID::random())), std::nullopt);
    // Without a store the answer is unknown, not missing, so a caller can tell "cannot say" from
    // "the host lacks the image".
    EXPECT_EQ(runTask(images->moveImageReadiness(WorkSessionID::random(), host)), RemoteImageReadiness::unknown);

    openSessions();
    WorkerRecipe docsRecipe;
    docsRecipe.id = u"docs-writer"_s;
    docsRecipe.image = u"quillmar/agent:docs"_s;
    catalog->recipes.insert(docsRecipe.id, docsRecipe);

    // Five records: no resume at all, an outside image, a recipe the catalog knows, a retired
    // recipe with its image kept, and a retired recipe without an image.
    const WorkSessionID none = sessionWith(std::nullopt);
    const WorkSessionID outside = sessionWith(resumeRecord(std::nullopt, u"ghcr.io/someone/tool:1"_s));
    const WorkSessionID pack = sessionWith(resumeRecord(u"docs-writer"_s, std::nullopt));
    const WorkSessionID gone = sessionWith(resumeRecord(u"retired"_s, u"quillmar/agent:claude"_s));
    const WorkSessionID bare = sessionWith(resumeRecord(u"retired"_s, std::nullopt));
    // Lets pending writes of the store finish before the records are read back.
    runTask(sessions->flushPending());

    EXPECT_EQ(runTask(images->sessionResume(none)), std::nullopt);
    EXPECT_EQ(runTask(images->sessionResume(pack)), std::optional<WorkerRecipe>(docsRecipe));
    EXPECT_EQ(runTask(images->sessionResume(bare)), std::nullopt);
    // The catalog no longer has the recipe, so one is made from the image kept in the record. The
    // bare session above has no image to fall back on and gets nothing.
    const std::optional<WorkerRecipe> adHoc = runTask(images->sessionResume(gone));
    ASSERT_TRUE(adHoc.has_value());
    EXPECT_EQ(adHoc->image, u"quillmar/agent:claude"_s);
    // The session without a resume causes no catalog lookup. The other three ask once each, in the
    // order of the calls above.
    EXPECT_EQ(catalog->asked, (QStringList{u"docs-writer"_s, u"retired"_s, u"retired"_s}));

    // Missing inputs are unknown and never reach a host.
    EXPECT_EQ(runTask(images->moveImageReadiness(none, host)), RemoteImageReadiness::unknown);
    // This record does name an image, but one that the plan treats as external, so there is no
    // request to check on a host.
    EXPECT_EQ(runTask(images->moveImageReadiness(outside, host)), RemoteImageReadiness::unknown);
    EXPECT_TRUE(provisioning->requests.isEmpty());

    // A pack image is asked for its pack request only; the identity file is expanded.
    EXPECT_EQ(runTask(images->moveImageReadiness(pack, host)), RemoteImageReadiness::missing);
    // Changed between the two calls, so the second result shows that the provisioner's answer is
    // passed through.
    provisioning->answer = RemoteImageReadiness::current;
    EXPECT_EQ(runTask(images->moveImageReadiness(gone, host)), RemoteImageReadiness::current);
    ASSERT_EQ(provisioning->requests.size(), 2);
    // The plan for docs also holds the base request, yet a single request was sent for this
    // session.
    EXPECT_EQ(provisioning->requests.at(0).image, u"quillmar/agent:docs"_s);
    EXPECT_EQ(provisioning->requests.at(0).freshness, RemoteImageFreshness::presence());
    // The retired recipe's image is the base image, so it is checked against the context's version
    // "v7".
    EXPECT_EQ(provisioning->requests.at(1), baseRequest());
    const RemoteHost expanded{u"gpu-box"_s, 2222, u"ubuntu"_s, QDir::homePath() + u"/.ssh/id_move"_s};
    // The provisioner gets the path with the home folder filled in, while the port and the user
    // stay as given.
    EXPECT_EQ(provisioning->hosts.at(0), expanded);
}

} // namespace
} // namespace quillmar::runtime
