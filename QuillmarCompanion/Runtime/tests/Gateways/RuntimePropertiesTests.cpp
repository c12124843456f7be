// The observable properties the gateways' neighbours keep: the engine picture's write rule,
// the supervised workers announced on every write, and the automation centre's probe once
// the runtime is gone.

#include "QuillmarCompanion/Runtime/Gateways/AvailabilityProbe.h"
#include "QuillmarCompanion/Runtime/Sandbox/SandboxService.h"
#include "QuillmarCompanion/Runtime/Supervisors/SupervisorService.h"

#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>

using namespace quillmar;
using namespace quillmar::runtime;
using namespace Qt::StringLiterals;

namespace {

TEST(RuntimeProperties, EnginePictureTellsObserversOnlyOfChanges)
{
    SandboxService sandbox(SandboxService::Deps{});
    QSignalSpy changes(&sandbox, &SandboxService::enginesChanged);
    sandbox.setContainerEngineRunning(true);
    sandbox.setContainerEngineRunning(true);
    EXPECT_EQ(changes.size(), 1);
    sandbox.setContainerEngineRunning(std::nullopt);
    EXPECT_EQ(changes.size(), 2);
    sandbox.setDockerEngineRunning(std::nullopt);
    EXPECT_EQ(changes.size(), 2);

    const sandbox::ContainerEngineStatus podman{sandbox::ContainerEngine::docker, u"/usr/bin/podman"_s};
    sandbox.setContainerEngine(podman);
    sandbox.setContainerEngine(sandbox::ContainerEngineStatus{sandbox::ContainerEngine::docker, u"/usr/bin/podman"_s});
    EXPECT_EQ(changes.size(), 3);
    sandbox.setContainerEngine(sandbox::ContainerEngineStatus{sandbox::ContainerEngine::docker, u"/opt/podman"_s});
    EXPECT_EQ(changes.size(), 4);
}

TEST(RuntimeProperties, SupervisedWorkersAreAnnouncedOnEveryWrite)
{
    QTemporaryDir folder;
    UserDefaults defaults(folder.filePath(u"defaults.ini"_s));
    ManualClock clock;
    SupervisorService supervisors(SupervisorService::Deps{.basics = {clock, defaults}});
    QSignalSpy changes(&supervisors, &SupervisorService::supervisedWorkersChanged);
    supervisors.setSupervisedWorkers({});
    supervisors.setSupervisedWorkers({});
    EXPECT_EQ(changes.size(), 2);
    const QList<SupervisedWorker> held{{u"iris"_s, {QUuid::createUuid(), QUuid::createUuid(), u"box-iris"_s, clock.now(), {}}}};
    supervisors.setSupervisedWorkers(held);
    EXPECT_EQ(supervisors.supervisedWorkers(), held);
    EXPECT_EQ(changes.size(), 3);
}

class ReadyAvailability final : public IAutomationAvailability {
public:
    int asked = 0;
    QCoro::Task<RuntimeAvailability> runtimeAvailability(Automation automation) override
    {
        Q_UNUSED(automation);
        ++asked;
        co_return RuntimeAvailability{.containerAvailable = true, .dockerAvailable = true,
                                      .nativeRuntimes = {u"codex"_s}, .cloudServerIDs = {u"c1"_s},
                                      .idleSolutionWorkers = {WorkerID::random()}, .runtimeHostIDs = {u"h1"_s}};
    }
};

TEST(RuntimeProperties, AvailabilityAfterTheRuntimeIsGoneIsNothing)
{
    auto runtime = std::make_unique<QObject>();
    const auto owner = std::make_shared<ReadyAvailability>();
    const AvailabilityProbe probe = runtimeAvailabilityProbe(runtime.get(), owner);
    EXPECT_TRUE(QCoro::waitFor(probe(Automation{})).containerAvailable);
    runtime.reset();
    EXPECT_EQ(QCoro::waitFor(probe(Automation{})), RuntimeAvailability{});
    EXPECT_EQ(owner->asked, 1);
}

} // namespace
