// Workers on the supervisor's box against a real engine: the docker CLI over a Podman service
// socket of the test's own, an image imported from a busybox root, real git for member trees.
// A worker starts with its env file's variables and its mounts as asked, leaves no env file,
// and is removed again; an image that is not there is not started and keeps no grant; a crew
// member runs beside its lead on its own tree, whose release keeps the branch. Skipped with its
// reason without Podman or the docker CLI.

#include "QuillmarSupervisorKit/Runtime/SupervisorBoxWorkers.h"
#include "QuillmarSupervisorKit/Runtime/SupervisorWorkerLauncher.h"

#include "QuillmarSupervisorKit/Runtime/tests/RecordingBoxRuntime.h"
#include "QuillmarSupervisorKit/Runtime/tests/TestGitTool.h"

#include "protocol/Supervisor/SupervisorFamilyMint.h"

#include "adapters/Sandbox/tests/PodmanFixture.h"

#include "TaskWait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace quillmar::tests {
namespace launcher_podman_tests {

using supervisor::SupervisorWorkerLauncher;

class SupervisorWorkerLauncherPodman : public sandboxtest::PodmanFixture {
protected:
    void SetUp() override
    {
        PodmanFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (QStandardPaths::findExecutable(QStringLiteral("docker")).isEmpty())
            GTEST_SKIP() << "the docker CLI is not installed";
        ASSERT_TRUE(m_box.isValid());
        m_settings.socketPath = m_box.filePath(QStringLiteral("podman.sock"));
        m_settings.spawnFolder = m_box.filePath(QStringLiteral("workspace/spawn"));
        m_settings.timeout = 120;
        m_service.start(m_podman, {QStringLiteral("system"), QStringLiteral("service"), QStringLiteral("--time=0"),
                                   QStringLiteral("unix://") + m_settings.socketPath});
        ASSERT_TRUE(m_service.waitForStarted(10000));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!QFileInfo::exists(m_settings.socketPath) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(QFileInfo::exists(m_settings.socketPath)) << "the Podman service did not open its socket";
    }

    void TearDown() override
    {
        if (m_service.state() != QProcess::NotRunning) {
            m_service.terminate();
            if (!m_service.waitForFinished(10000)) {
                m_service.kill();
                m_service.waitForFinished(5000);
            }
        }
        PodmanFixture::TearDown();
    }

    QTemporaryDir m_box{QStringLiteral("/tmp/qmlau-XXXXXX")};
    SupervisorWorkerLauncher::Settings m_settings;
    QProcess m_service;
};

TEST_F(SupervisorWorkerLauncherPodman, StartsAWorkerWithItsEnvironmentAndMountsAndRemovesIt)
{
    const QString inbox = m_box.filePath(QStringLiteral("inbox"));
    const QString data = m_box.filePath(QStringLiteral("data"));
    ASSERT_TRUE(QDir().mkpath(inbox));
    ASSERT_TRUE(QDir().mkpath(data));

    const SupervisorWorkerLauncher launcher(m_settings);
    SupervisorWorkerLauncher::Request request;
    request.name = m_run + QStringLiteral(" Worker");
    request.image = m_image;
    request.relayURL = QUrl(QStringLiteral("ws://127.0.0.1:9/relay"));
    request.identity = QStringLiteral("identity-blob");
    request.environment = {{QStringLiteral("QUILLMAR_SQUAD_ROLE"), QStringLiteral("reviewer")},
                           {QStringLiteral("QUILLMAR_RELAY_IDENTITY"), QStringLiteral("stolen")}};
    request.mounts = {inbox + QStringLiteral(":/app/inbox")};
    request.readOnlyMounts = {data + QStringLiteral(":/app/data")};
    runWithin(launcher.launch(request), std::chrono::seconds(100));

    const QString container = SupervisorWorkerLauncher::containerName(request.name);
    EXPECT_EQ(QDir(m_settings.spawnFolder).entryList(QDir::Files | QDir::Hidden), QStringList());

    const auto [envCode, environment] = podmanOutput({QStringLiteral("exec"), container, QStringLiteral("env")});
    ASSERT_EQ(envCode, 0) << environment.toStdString();
    const QStringList lines = environment.split(u'\n');
    EXPECT_TRUE(lines.contains(QStringLiteral("QUILLMAR_RELAY_URL=ws://127.0.0.1:9/relay")));
    EXPECT_TRUE(lines.contains(QStringLiteral("QUILLMAR_RELAY_IDENTITY=identity-blob")));
    EXPECT_TRUE(lines.contains(u"QUILLMAR_WORKER_NAME=" + request.name));
    EXPECT_TRUE(lines.contains(QStringLiteral("QUILLMAR_SQUAD_ROLE=reviewer")));

    const auto [writeCode, writeOut] = podmanOutput(
        {QStringLiteral("exec"), container, QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("echo hi > /app/inbox/note")});
    EXPECT_EQ(writeCode, 0) << writeOut.toStdString();
    EXPECT_TRUE(QFileInfo::exists(inbox + QStringLiteral("/note")));
    const auto [readOnlyCode, readOnlyOut] = podmanOutput(
        {QStringLiteral("exec"), container, QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("echo hi > /app/data/note")});
    EXPECT_NE(readOnlyCode, 0);
    EXPECT_FALSE(QFileInfo::exists(data + QStringLiteral("/note")));

    runWithin(launcher.remove(request.name), std::chrono::seconds(100));
    const auto [listCode, listed] = podmanOutput({QStringLiteral("ps"), QStringLiteral("--all"), QStringLiteral("--quiet"),
                                                  QStringLiteral("--filter"), QStringLiteral("name=") + container});
    EXPECT_EQ(listCode, 0);
    EXPECT_EQ(listed.trimmed(), QString());
}

TEST_F(SupervisorWorkerLauncherPodman, AnImageNotOnTheBoxIsNotStarted)
{
    const SupervisorWorkerLauncher launcher(m_settings);
    SupervisorWorkerLauncher::Request request;
    request.name = m_run + QStringLiteral("-absent");
    request.image = m_image + QStringLiteral("-absent");
    request.relayURL = QUrl(QStringLiteral("ws://127.0.0.1:9/relay"));
    request.identity = QStringLiteral("identity-blob");
    try {
        runWithin(launcher.launch(request), std::chrono::seconds(100));
        ADD_FAILURE() << "the launch went ahead";
    } catch (const SupervisorWorkerLauncher::LaunchError& error) {
        EXPECT_EQ(error, SupervisorWorkerLauncher::LaunchError::imageMissing(request.image));
    }
    EXPECT_FALSE(QFileInfo::exists(m_settings.spawnFolder));
}

const WorkSessionID kBoxSession(QUuid(QStringLiteral("3C3C3C3C-0000-4000-8000-000000000003")));

class SupervisorBoxWorkersPodman : public SupervisorWorkerLauncherPodman {
protected:
    void SetUp() override
    {
        SupervisorWorkerLauncherPodman::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_root = m_box.filePath(QStringLiteral("workspace"));
        m_git = testGitTool(m_box.filePath(QStringLiteral("home")));
        m_family = SupervisorFamilyMint::mint(QStringLiteral("box"), {});
    }

    supervisor::SupervisorBoxWorkers boxWorkers() const
    {
        return supervisor::SupervisorBoxWorkers(QUrl(QStringLiteral("ws://127.0.0.1:9/relay")),
                                                SupervisorWorkerLauncher(m_settings),
                                                RecordingBoxRuntime::workspaces(m_runtime, m_root, m_git),
                                                RecordingBoxRuntime::ports(m_runtime, supervisor::SupervisorBoxWorkers::mintFrom(m_family.identity)));
    }

    QStringList containers(const QString& name) const
    {
        const auto [code, listed] = podmanOutput({QStringLiteral("ps"), QStringLiteral("--all"), QStringLiteral("--quiet"),
                                                  QStringLiteral("--filter"), QStringLiteral("name=") + name});
        EXPECT_EQ(code, 0) << listed.toStdString();
        return listed.split(u'\n', Qt::SkipEmptyParts);
    }

    QString m_root;
    supervisor::SupervisorHostProbe::GitTool m_git;
    SupervisorFamilyMint::Family m_family;
    std::shared_ptr<RecordingBoxRuntime> m_runtime = std::make_shared<RecordingBoxRuntime>(kBoxSession);
};

TEST_F(SupervisorBoxWorkersPodman, AStartedWorkerRunsWithItsGrantAndItsDeleteRemovesBoth)
{
    const QString name = m_run + QStringLiteral("-box");
    runWithin(boxWorkers().startWorkerHere(name, m_image, {}), std::chrono::seconds(100));
    ASSERT_EQ(m_runtime->grants.size(), 1) << m_runtime->lines.join(u'\n').toStdString();
    const SupervisorWorkerGrant grant = m_runtime->grants.first();
    EXPECT_EQ(m_runtime->lines, QStringList{u"started " + name + u" on this box and adopted its channel " + grant.channel});
    ASSERT_EQ(containers(name).size(), 1);

    // The worker holds its own relay identity; the session's work tree is its to write.
    const auto [envCode, environment] = podmanOutput({QStringLiteral("exec"), name, QStringLiteral("env")});
    ASSERT_EQ(envCode, 0) << environment.toStdString();
    const QString identityLine = environment.split(u'\n').filter(QStringLiteral("QUILLMAR_RELAY_IDENTITY=")).value(0);
    EXPECT_GT(identityLine.size(), qsizetype(qstrlen("QUILLMAR_RELAY_IDENTITY=")));
    const auto [writeCode, writeOut] = podmanOutput(
        {QStringLiteral("exec"), name, QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("echo hi > /app/work/note")});
    EXPECT_EQ(writeCode, 0) << writeOut.toStdString();
    EXPECT_TRUE(QFileInfo::exists(m_root + QStringLiteral("/Quillmar/Workspaces/") + kBoxSession.description()
                                  + QStringLiteral("/work/note")));

    // Adopted when it registered; deleted on the phone's word.
    const WorkerID worker(QUuid::createUuid());
    m_runtime->adoptions.insert(worker, {grant.channel, name, worker, {}, 0, {}});
    m_runtime->lines.clear();
    runWithin(boxWorkers().deleteWorkerHere(worker), std::chrono::seconds(100));
    EXPECT_EQ(m_runtime->lines, QStringList{u"stopped " + name + u" on this box and released its channel " + grant.channel});
    EXPECT_TRUE(m_runtime->grants.isEmpty());
    EXPECT_EQ(containers(name), QStringList());
}

TEST_F(SupervisorBoxWorkersPodman, AWorkerWhoseImageIsMissingKeepsNoGrant)
{
    const QString name = m_run + QStringLiteral("-missing");
    const QString image = m_image + QStringLiteral("-absent");
    runWithin(boxWorkers().startWorkerHere(name, image, {}), std::chrono::seconds(100));
    EXPECT_TRUE(m_runtime->grants.isEmpty());
    EXPECT_FALSE(m_runtime->steps.contains(QStringLiteral("keep grant")));
    EXPECT_EQ(m_runtime->lines, QStringList{u"could not start " + name + u" on this box: the image " + image
                                            + u" is not on this box, and a supervisor never fetches one"});
    EXPECT_EQ(containers(name), QStringList());
}

TEST_F(SupervisorBoxWorkersPodman, ACrewMemberRunsBesideItsLeadOnItsOwnTree)
{
    Worker lead;
    lead.id = WorkerID(QUuid::createUuid());
    lead.metadata = StringMap{{QStringLiteral("sessionID"), kBoxSession.description()}, {QStringLiteral("image"), m_image}};
    m_runtime->workers = {lead};
    // The role is named after the run, so the fixture removes the member's container whatever happens.
    const tasks::SquadDelegation::Assignment assignment(Squad::Role(m_run, std::nullopt, QStringLiteral("Reviews")),
                                                        QStringLiteral("Review"), std::nullopt, 1);
    EXPECT_TRUE(runWithin(boxWorkers().startSquadMember(assignment, QStringLiteral("go"), kBoxSession),
                          std::chrono::seconds(100)));
    const QString member = supervisor::SupervisorBoxWorkers::memberName(m_run, 1, kBoxSession);
    const QString container = SupervisorWorkerLauncher::containerName(member);
    ASSERT_EQ(containers(container).size(), 1) << m_runtime->lines.join(u'\n').toStdString();
    ASSERT_EQ(m_runtime->grants.size(), 1);
    const std::optional<workspaces::MemberWorkspace::Realization> tree =
        workspaces::MemberWorkspace::Realization::fromMetadata(m_runtime->stamps.value(m_runtime->grants.first().channel));
    ASSERT_TRUE(tree.has_value());

    // Inside, the member's tree is a work tree of the lead's repository on the member's branch.
    const auto [headCode, head] = podmanOutput({QStringLiteral("exec"), container, QStringLiteral("sh"), QStringLiteral("-c"),
                                                QStringLiteral("read -r line < /app/work/.git; cat \"${line#gitdir: }/HEAD\"")});
    EXPECT_EQ(headCode, 0) << head.toStdString();
    EXPECT_EQ(head.trimmed(), u"ref: refs/heads/" + tree->branch);

    // Given back, the tree goes and the branch stays for the lead to merge.
    EXPECT_EQ(podmanSettled({QStringLiteral("rm"), QStringLiteral("--force"), QStringLiteral("--time"), QStringLiteral("1"), container}).first, 0);
    runWithin(RecordingBoxRuntime::workspaces(m_runtime, m_root, m_git).releaseMemberWorkspace(*tree), std::chrono::seconds(60));
    EXPECT_FALSE(QFileInfo::exists(tree->path));
    const supervisor::SupervisorHostProbe::GitResult branches = runWithin(
        supervisor::SupervisorHostProbe::git(m_git, {QStringLiteral("branch"), QStringLiteral("--list"), tree->branch},
                                             *tree->leadWorkPath()),
        std::chrono::seconds(60));
    EXPECT_EQ(branches.output.trimmed(), tree->branch);
}

} // namespace launcher_podman_tests
} // namespace quillmar::tests
