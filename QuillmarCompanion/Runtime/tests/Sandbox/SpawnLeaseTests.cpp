// The lease on a session's workspace at a box's spawn, over a started runtime and real
// Podman: a holder whose labelled container runs keeps the lease, one whose container is gone
// loses it to the next spawn.

#include "RemovalFixture.h"

#include "QuillmarCompanion/Runtime/Launch/LaunchService.h"
#include "QuillmarCompanion/Runtime/Sandbox/SandboxService.h"

#include "QtPrinters.h"

#include <QFileInfo>

#include <gtest/gtest.h>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::runWithin;

class SpawnLeaseTest : public PodmanRuntimeTest {
protected:
    void SetUp() override
    {
        PodmanRuntimeTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        const sandbox::ContainerEngineStatus engine{sandbox::ContainerEngine::docker, m_podman};
        sandbox().setContainerEngine(engine);
        sandbox().setDockerEngine(engine);
    }

    SandboxService& sandbox() const { return hub->sandbox(); }

    std::optional<workspaces::SessionWorkspace> lease(const WorkSessionID& session, const QString& name)
    {
        return runWithin(sandbox().leaseSandboxWorkspace(std::nullopt, session, name));
    }
};

TEST_F(SpawnLeaseTest, ARunningHolderKeepsTheLeaseUntilItsContainerIsGone)
{
    const std::shared_ptr<sessions::SessionManager> manager = hub->stores().sessions();
    ASSERT_TRUE(manager);
    const WorkSession session = *manager->adHocSession(std::nullopt, DeviceID::random(), u"Case"_s, u"case"_s,
                                                       Date::fromUnixMilliseconds(0));
    const QString boxA = m_run + u"-box-a";
    const QString boxB = m_run + u"-box-b";
    list(workerWith(boxA, {{u"backend"_s, u"docker:local"_s}, {u"containerName"_s, boxA}}));
    const auto [code, error] = podman({u"run"_s, u"-d"_s, u"--name"_s, boxA, u"--label"_s,
                                       SandboxService::kOwnerLabel.toString() + u"=test"_s, m_image},
                                      60000);
    ASSERT_EQ(code, 0) << error.toStdString();

    const std::optional<workspaces::SessionWorkspace> first = lease(session.id, boxA);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, workspaces::SessionWorkspace::make(session.id, dataSupport()));
    EXPECT_TRUE(QFileInfo(first->inboxFolder()).isDir());
    EXPECT_EQ(hub->launch().heldWorkspaceByName().value(boxA), session.id);

    EXPECT_EQ(lease(session.id, boxB), std::nullopt);
    EXPECT_FALSE(hub->launch().heldWorkspaceByName().contains(boxB));
    // Neither a crew member's own tree nor an unknown session gets a lease.
    EXPECT_EQ(runWithin(sandbox().leaseSandboxWorkspace(
                  workspaces::MemberWorkspace::Realization{{}, u"/ws/members/dev"_s, u"b"_s, std::nullopt},
                  session.id, boxB)),
              std::nullopt);
    EXPECT_EQ(lease(WorkSessionID::random(), boxB), std::nullopt);

    const auto [removed, removeError] = podman({u"rm"_s, u"-f"_s, boxA}, 60000);
    ASSERT_EQ(removed, 0) << removeError.toStdString();
    EXPECT_EQ(lease(session.id, boxB), first);
    EXPECT_EQ(runWithin(manager->lease(session.id)), boxB);

    // A box still being made holds its lease before its worker exists.
    const WorkerID terminal = WorkerID::random();
    const QString holder = m_run + u"-terminal";
    sandbox().pendingSandboxNames().insert(boxB, sandbox::ContainerEngine::docker);
    EXPECT_EQ(runWithin(sandbox().leaseWorkspace(session.id, holder, terminal)), std::nullopt);
    EXPECT_FALSE(hub->supervision().leaseHolderByWorker().contains(terminal));
    // A sandbox terminal's lease is recorded for its container and its worker.
    const WorkSession other = *manager->adHocSession(std::nullopt, DeviceID::random(), u"Other"_s, u"other"_s,
                                                     Date::fromUnixMilliseconds(0));
    ASSERT_TRUE(runWithin(sandbox().leaseWorkspace(other.id, holder, terminal)));
    EXPECT_EQ(hub->launch().heldWorkspaceByName().value(holder), other.id);
    EXPECT_EQ(hub->supervision().leaseHolderByWorker().value(terminal), holder);
}

} // namespace
} // namespace quillmar::runtime::tests
