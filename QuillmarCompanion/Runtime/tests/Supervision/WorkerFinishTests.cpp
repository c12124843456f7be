// Finishing a worker: the outcome its script's marker names and the status line's sentences,
// and, on real containers under Podman with git inside, every outcome of the commit and push
// (the origin a bare repository the test reads back on this machine).

#include "RemovalFixture.h"

#include "adapters/Sandbox/tests/RootFileSystem.h"

#include "QuillmarCompanion/Runtime/Sandbox/SandboxService.h"
#include "QuillmarCompanion/Runtime/Status/StatusService.h"
#include "QuillmarCompanion/Runtime/Supervision/WorkerFinish.h"

#include "QuillmarCore/Registry/WorkerRegistry.h"
#include "protocol/Messages/Payload.h"


#include "QtPrinters.h"

#include <gtest/gtest.h>


namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::runWithin;

// Finishing is checked at three depths: the text functions alone, a started hub whose engine
// cannot run the push, and real containers whose commits are read back from a bare origin. In the
// container tests a phone message enters the hub, the script runs in the container through exec,
// and its marker decides the rest: pushed, nothing and not-a-repository finish the worker, while a
// failed push or commits without a remote keep it. The call log is cleared just before each
// finish, so it holds that finish alone. SetUp() must have built the image and set the engine
// before a worker is started.
TEST(FinishText, theFirstMarkerInTheScriptsOrderNamesTheOutcome)
{
    // The marker is found anywhere in the output, so a warning before it does no harm, but its
    // case must match. Output with no known marker, the empty string included, counts as failed,
    // which is the outcome that keeps the worker and its work.
    const QList<std::pair<QString, FinishPushOutcome>> cases{
        {u"QMRESULT:pushed"_s, FinishPushOutcome::pushed},
        {u"warning: x\nQMRESULT:nothing"_s, FinishPushOutcome::nothing},
        {u"QMRESULT:notrepo"_s, FinishPushOutcome::notRepo},
        {u"QMRESULT:committednoremote"_s, FinishPushOutcome::committedNoRemote},
        {u"QMRESULT:pushfail"_s, FinishPushOutcome::failed},
        {u"QMRESULT:failed"_s, FinishPushOutcome::failed},
        {QString(), FinishPushOutcome::failed},
        {u"qmresult:pushed"_s, FinishPushOutcome::failed},
        // "pushed" is tested first, whatever else the output holds.
        {u"QMRESULT:nothing QMRESULT:pushed"_s, FinishPushOutcome::pushed},
    };
    for (const auto& [output, outcome] : cases)
        EXPECT_EQ(finish::outcomeOf(output), outcome) << output.toStdString();
    EXPECT_EQ(finish::finishedSentence(u"Ada"_s, FinishPushOutcome::pushed), u"Finished “Ada” — changes pushed to its repo."_s);
    EXPECT_EQ(finish::finishedSentence(u"Ada"_s, FinishPushOutcome::notRepo), u"Finished “Ada”."_s);
    // The address cannot end the quoting it is written in.
    EXPECT_TRUE(finish::commitAndPushScript(u"a'; rm -rf / #"_s).contains(u"user.email 'a'\\''; rm -rf / #' >/dev/null"_s));
}

class FinishTest : public ::testing::Test, protected RemovalFixture {};

TEST_F(FinishTest, aPushThatCannotBeRunKeepsTheWorkerAndRunsNothing)
{
    struct Case {
        const char* name;
        sandbox::ContainerEngineStatus engine;
        QString worker;
    };
    // Neither case can reach the container: the first engine has no program path, and the second
    // name begins with a dash, which a command line would read as an option. A push that cannot
    // start is treated like one that failed.
    const QList<Case> cases{
        {"an engine without its program", {sandbox::ContainerEngine::docker, std::nullopt}, u"Boxed"_s},
        {"a name the engine would not take", {sandbox::ContainerEngine::docker, u"/usr/bin/docker"_s}, u"-rf Boxed"_s},
    };
    ASSERT_TRUE(startHub());
    SandboxService& sandbox = hub->sandbox();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sandbox.setContainerEngine(c.engine);
        const Worker worker = workerWith(c.worker, {{u"backend"_s, u"docker:local"_s}});
        list(worker);
        calls->clear();

        // The second argument asks for the commit and push. That request is why the worker must
        // stay: finishing it now would tear down a container whose work had gone nowhere.
        runWithin(supervision().finishWorker(worker.id, true));

        EXPECT_EQ(calls->filter(u"run "_s), QStringList{});
        EXPECT_TRUE(calls->filter(u"release"_s).isEmpty());
        EXPECT_EQ(hub->status().statusMessage(), finish::keptSentence(c.worker));
        const std::optional<Worker> record = hub->stores().registry()->worker(worker.id);
        ASSERT_TRUE(record);
        EXPECT_FALSE(record->isFinished());
    }
}

// Runs git on this machine in `folder`; its standard output, trimmed.
QString git(const QString& folder, const QStringList& arguments, int* exitCode = nullptr)
{
    // A failure is not reported by this helper. The caller gets whatever was printed, often an
    // empty string, and has to pass exitCode to learn more.
    QProcess process;
    process.setWorkingDirectory(folder);
    // The setting fixes the first branch of each init that names none, such as the one for the
    // bare origin, whatever this machine's own git configuration says.
    process.start(u"git"_s, QStringList{u"-c"_s, u"init.defaultBranch=main"_s} + arguments);
    process.waitForFinished(30000);
    if (exitCode)
        *exitCode = process.exitCode();
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// The parent folders are made first, as .codex/config.toml needs, and an existing file is
// replaced. A failed ASSERT returns from this helper only.
void writeFile(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// The agent configuration the companion writes into a worker's folder, with the token.
const QByteArray kToken = "gw-token-5f1e";
// These files must stay in the work tree after a finish and must not appear in what is pushed.
const QStringList kConfigFiles{u".mcp.json"_s, u".codex/config.toml"_s, u".gemini/settings.json"_s};

class PodmanFinishTest : public PodmanRuntimeTest {
protected:
    void SetUp() override
    {
        PodmanRuntimeTest::SetUp();
        // A skip or a fatal failure in the base SetUp() returns from that function alone, so it
        // has to be asked for here before the costly image is built. The same holds for each
        // HasFatalFailure() after a helper with ASSERTs.
        if (IsSkipped() || HasFatalFailure())
            return;
        buildGitImage();
        if (HasFatalFailure())
            return;
        // The kind says docker while the path is Podman's. Both entries get the same value, so a
        // docker:local worker reaches Podman whichever of the two is read.
        const sandbox::ContainerEngineStatus engine{sandbox::ContainerEngine::docker, m_podman};
        sandbox().setContainerEngine(engine);
        sandbox().setDockerEngine(engine);
    }

    SandboxService& sandbox() const { return hub->sandbox(); }

    // The busybox image with this machine's git, its libraries and its helpers added; named
    // so that the shared clean-up removes it.
    void buildGitImage()
    {
        const QString root = m_work.filePath(u"gitroot"_s);
        sandboxtest::buildRootFileSystem(
            root, {.applets = {u"sh"_s, u"sleep"_s, u"echo"_s, u"true"_s, u"false"_s, u"cat"_s, u"grep"_s, u"dirname"_s,
                               u"mkdir"_s, u"env"_s},
                   .programs = {u"/usr/bin/git"_s},
                   .folders = {u"/usr/lib/git-core"_s},
                   .files = {{u"/tmp/run"_s, m_run.toUtf8()}}});
        if (HasFatalFailure())
            return;
        const QString tarball = m_work.filePath(u"gitroot.tar"_s);
        sandboxtest::packRootFileSystem(root, tarball);
        if (HasFatalFailure())
            return;
        // An imported file system brings no start command, so one is given with --change. The
        // shell is the container's first process, for which TERM has no default effect; the trap
        // makes it exit, and the one-second sleeps bound how long it takes to notice, so a stop
        // need not run into its time limit.
        const auto [code, error] = podman({u"import"_s, u"--change"_s,
                                           uR"(CMD ["/bin/sh","-c","trap 'exit 0' TERM; while true; do sleep 1; done"])"_s,
                                           tarball, gitImage()},
                                          120000);
        ASSERT_EQ(code, 0) << error.toStdString();
    }
    [[nodiscard]] QString gitImage() const { return m_image + u"-built"_s; }

    // A worker's container: its folder mounted as the workspace, the bare origin beside it.
    Worker startWorker(const QString& suffix, const QString& workspace, const QString& origin,
                       const QString& backend = u"docker:local"_s)
    {
        // Container and worker share one name and no containerName entry is set, so the finish has
        // to find the container by the worker's name.
        const QString name = m_run + u'-' + suffix;
        const auto [code, error] =
            podman({u"run"_s, u"-d"_s, u"--name"_s, name, u"-v"_s, workspace + u":/ws"_s, u"-v"_s, origin + u":/origin.git"_s,
                    u"-e"_s, u"QUILLMAR_WORKSPACE=/ws"_s, gitImage()},
                   60000);
        // ASSERT cannot be used in a function that returns a value. After a failed start the test
        // goes on with a worker that has no container.
        EXPECT_EQ(code, 0) << error.toStdString();
        const Worker worker = workerWith(name, {{u"backend"_s, backend}});
        list(worker);
        return worker;
    }

    [[nodiscard]] bool containerExists(const QString& name) const
    {
        // Podman matches the name filter as a pattern, so the anchors keep "run-c1" from also
        // finding "run-c10". A failing ps gives false, the same as an absent container.
        const auto [code, names] =
            podmanOutput({u"ps"_s, u"-a"_s, u"--filter"_s, u"name=^"_s + name + u"$"_s, u"--format"_s, u"{{.Names}}"_s});
        return code == 0 && names.trimmed() == name;
    }

    // A folder under the test's own, made afresh.
    QString freshFolder(const QString& name)
    {
        const QString path = RemovalFixture::folder.filePath(name);
        QDir(path).removeRecursively();
        QDir().mkpath(path);
        return path;
    }

    // A work tree with one commit, its origin the mounted bare repository.
    QString repository(const QString& name, const QString& branch, bool withOrigin)
    {
        const QString tree = freshFolder(name);
        git(tree, {u"init"_s, u"-q"_s, u"-b"_s, branch});
        writeFile(tree + u"/README"_s, "first\n");
        git(tree, {u"add"_s, u"README"_s});
        // The identity is passed for this one commit and is not stored, so the tree has no user of
        // its own and a later snapshot must bring one. The detached-head case stores its own on
        // purpose.
        git(tree, {u"-c"_s, u"user.name=Test"_s, u"-c"_s, u"user.email=test@example.invalid"_s, u"commit"_s, u"-q"_s, u"-m"_s,
                   u"first"_s});
        // This is a path inside the container, where startWorker() mounts the bare repository. The
        // remote is meant for the script in the container, not for git on this machine.
        if (withOrigin)
            git(tree, {u"remote"_s, u"add"_s, u"origin"_s, u"/origin.git"_s});
        return tree;
    }

    QString bareOrigin(const QString& name)
    {
        const QString bare = freshFolder(name);
        git(bare, {u"init"_s, u"-q"_s, u"--bare"_s});
        return bare;
    }

    static void writeAgentConfiguration(const QString& tree)
    {
        // Every file gets the same JSON, the .toml one too, because only the token and the file
        // names are searched for afterwards.
        for (const QString& file : kConfigFiles)
            writeFile(tree + u'/' + file, "{\"env\":{\"QUILLMAR_GATEWAY_TOKEN\":\"" + kToken + "\"}}\n");
    }

    // The request takes the road of a device message, through handleInbound(), and not a direct
    // call to finishWorker(). Replies are dropped, so the tests judge by the status line, the
    // registry, the container and the call log.
    void finishThroughThePhone(const WorkerID& worker, bool commit)
    {
        calls->clear();
        const DeviceReply noReply = [](Payload) -> QCoro::Task<void> { co_return; };
        runWithin(hub->handleInbound(Payload::FinishWorkerCase{worker, commit}, DeviceID::random(), noReply),
                  std::chrono::seconds(120));
    }

    // False also stands for a missing record, which is why the kept cases check separately that
    // the worker is still in the registry.
    [[nodiscard]] bool finished(const WorkerID& worker) const
    {
        const std::optional<Worker> record = hub->stores().registry()->worker(worker);
        return record && record->isFinished();
    }
    [[nodiscard]] QString statusLine() const { return hub->status().statusMessage().value_or(QString()); }
    // The engine's command lines are in the call log, and only one that runs something inside a
    // container has the word exec between spaces.
    [[nodiscard]] bool scriptRan() const { return !calls->filter(u" exec "_s).isEmpty(); }
};

TEST_F(PodmanFinishTest, changesAreCommittedAndPushedToTheBranchWithoutTheAgentConfiguration)
{
    const QString origin = bareOrigin(u"origin"_s);
    const QString tree = repository(u"tree"_s, u"feature"_s, true);
    writeFile(tree + u"/notes.txt"_s, "the worker's work\n");
    writeAgentConfiguration(tree);
    const Worker worker = startWorker(u"pushed"_s, tree, origin);

    finishThroughThePhone(worker.id, true);

    EXPECT_EQ(statusLine(), u"Finished “"_s + worker.name + u"” — changes pushed to its repo."_s);
    // The tree has no identity, so the snapshot must carry the default author. The format gives
    // subject, author name and address, split by bars.
    EXPECT_EQ(git(origin, {u"log"_s, u"-1"_s, u"--format=%s|%an|%ae"_s, u"feature"_s}),
              u"Quillmar: snapshot on finish|Quillmar|worker@quillmar.invalid"_s);
    // The log covers each commit of every branch and not just the last tree, so a configuration
    // file that was committed and then deleted again would still be listed.
    const QString pushedFiles = git(origin, {u"log"_s, u"--all"_s, u"--name-only"_s, u"--format="_s});
    EXPECT_TRUE(pushedFiles.contains(u"notes.txt"_s));
    for (const QString& file : kConfigFiles) {
        EXPECT_FALSE(pushedFiles.contains(file)) << file.toStdString();
        EXPECT_TRUE(QFile(tree + u'/' + file).exists()) << file.toStdString();
    }
    EXPECT_FALSE(git(origin, {u"grep"_s, QString::fromUtf8(kToken), u"feature"_s}).contains(QString::fromUtf8(kToken)));
    EXPECT_TRUE(finished(worker.id));
    EXPECT_FALSE(containerExists(worker.name));
    // Both of its gateway tokens are let go, the proxy's too.
    EXPECT_TRUE(calls->contains(u"releaseEgressToken "_s + worker.name));
    EXPECT_TRUE(calls->contains(u"releaseIngestToken "_s + worker.name));
}

TEST_F(PodmanFinishTest, eachOutcomeFinishesTheWorkerOrKeepsItInPlace)
{
    enum class Setup { detachedWithIdentity, notRepo, nothing, committedNoRemote, pushRejected, stopped, noCommit, notLocal };
    struct Case {
        const char* name;
        Setup setup;
        bool commit;
        bool kept;
        bool scriptRuns;
    };
    // The three flags are: push asked, worker kept, script run. A stopped container still counts
    // as a script run because the exec is attempted; it fails, so the worker is kept. With no push
    // asked, or outside a local container, there is no exec and the worker finishes.
    const QList<Case> cases{
        {"detached head, own identity", Setup::detachedWithIdentity, true, false, true},
        {"no git work tree", Setup::notRepo, true, false, true},
        {"no commit and no remote", Setup::nothing, true, false, true},
        {"commits but no origin", Setup::committedNoRemote, true, true, true},
        {"a push the remote rejects", Setup::pushRejected, true, true, true},
        {"a stopped container", Setup::stopped, true, true, true},
        {"no push asked", Setup::noCommit, false, false, false},
        {"not in a local container", Setup::notLocal, true, false, false},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString suffix = u"c"_s + QString::number(++index);
        // A fresh origin for each case keeps a rejecting hook or a pushed commit from showing up
        // in the next one.
        const QString origin = bareOrigin(u"origin-"_s + suffix);
        QString tree;
        switch (c.setup) {
        case Setup::detachedWithIdentity:
            tree = repository(u"tree-"_s + suffix, u"work"_s, true);
            git(tree, {u"config"_s, u"user.name"_s, u"Ann"_s});
            git(tree, {u"config"_s, u"user.email"_s, u"ann@example.org"_s});
            git(tree, {u"checkout"_s, u"-q"_s, u"--detach"_s});
            writeFile(tree + u"/change.txt"_s, "changed\n");
            break;
        case Setup::notRepo:
            tree = freshFolder(u"tree-"_s + suffix);
            writeFile(tree + u"/plain.txt"_s, "no repository\n");
            break;
        case Setup::nothing:
            tree = freshFolder(u"tree-"_s + suffix);
            // An empty repository has no commit, no file and no remote, so there is nothing to
            // lose and the worker may finish. The next case differs by having a commit with
            // nowhere to go, and that one is kept.
            git(tree, {u"init"_s, u"-q"_s});
            break;
        case Setup::committedNoRemote:
            tree = repository(u"tree-"_s + suffix, u"main"_s, false);
            break;
        case Setup::pushRejected:
            tree = repository(u"tree-"_s + suffix, u"main"_s, true);
            // A pre-receive hook that exits with 1 makes git refuse the whole push. The tree has
            // no uncommitted change here, so it is the existing commit whose push fails.
            writeFile(origin + u"/hooks/pre-receive"_s, "#!/bin/sh\nexit 1\n");
            // Git passes over a hook that is not executable, and the push would then succeed.
            QFile(origin + u"/hooks/pre-receive"_s).setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
            break;
        case Setup::stopped:
        case Setup::noCommit:
        case Setup::notLocal:
            tree = repository(u"tree-"_s + suffix, u"main"_s, true);
            writeFile(tree + u"/change.txt"_s, "changed\n");
            break;
        }
        const Worker worker = startWorker(suffix, tree, origin,
                                          c.setup == Setup::notLocal ? u"remote:cloud"_s : u"docker:local"_s);
        if (c.setup == Setup::stopped) {
            if (const auto [code, error] = podmanSettled({u"stop"_s, u"--time"_s, u"1"_s, worker.name}); code != 0)
                FAIL() << error.toStdString();
        }

        finishThroughThePhone(worker.id, c.commit);

        EXPECT_EQ(scriptRan(), c.scriptRuns);
        if (c.kept) {
            EXPECT_EQ(statusLine(), u"Kept “"_s + worker.name
                                        + u"” — couldn't push its changes, so its work isn't lost. "
                                          u"Open its terminal to push, or Delete it to discard."_s);
            EXPECT_TRUE(containerExists(worker.name));
            EXPECT_TRUE(hub->stores().registry()->worker(worker.id));
            EXPECT_FALSE(finished(worker.id));
            EXPECT_TRUE(calls->filter(u"releaseIngestToken"_s).isEmpty());
            continue;
        }
        // Apart from the pushed case, all the finishing cases compare with the sentence for
        // nothing, including the folder without a repository and the finish without a push. These
        // endings must therefore read alike to the user.
        const FinishPushOutcome shown =
            c.setup == Setup::detachedWithIdentity ? FinishPushOutcome::pushed : FinishPushOutcome::nothing;
        EXPECT_EQ(statusLine(), finish::finishedSentence(worker.name, shown));
        EXPECT_TRUE(finished(worker.id));
        // Only a worker in a local container has its container torn down.
        EXPECT_EQ(containerExists(worker.name), c.setup == Setup::notLocal);
        if (c.setup == Setup::detachedWithIdentity) {
            // The tree was on branch "work" before its head was detached, yet the snapshot is
            // expected on main in the origin. Its author is the tree's own Ann and not the default
            // identity, and the next check shows that her setting was left as it was.
            EXPECT_EQ(git(origin, {u"log"_s, u"-1"_s, u"--format=%s|%an|%ae"_s, u"main"_s}),
                      u"Quillmar: snapshot on finish|Ann|ann@example.org"_s);
            EXPECT_EQ(git(tree, {u"config"_s, u"user.name"_s}), u"Ann"_s);
        }
        if (c.setup == Setup::noCommit) {
            // With no refs at all rev-parse prints nothing, so the change written into the tree
            // never reached the origin.
            EXPECT_EQ(git(origin, {u"rev-parse"_s, u"--all"_s}), QString());
        }
    }
}

} // namespace
} // namespace quillmar::runtime::tests
