#pragma once
// The launch side of automation runs on this computer: the native workspace base, the agent
// provider of a recipe, the skills to stage, the agent's MCP and skill files, and the start of
// a native worker by its provider, over the launch service and the native starts.
//
// Main thread; the ports hold the services weakly and, once one is gone, answer that nothing
// can start.

#include "QuillmarCompanion/Runtime/Automation/AutomationRunDispatch.h"

#include <QPointer>

namespace quillmar::runtime {

class IGateways;
class LaunchService;
class NativeStarts;
class RemoteCloudService;

// The cloud path over the remote service: "no verified machine is usable right now" once it
// is gone.
[[nodiscard]] AutomationRunDispatch::CloudDispatch automationCloudThrough(QPointer<RemoteCloudService> remote);

class NativeStartsForAutomations final : public INativeAutomationStarts {
public:
    NativeStartsForAutomations(LaunchService& launch, NativeStarts& starts);

    [[nodiscard]] QString nativeWorkspaceBase() const override;
    [[nodiscard]] AgentProvider providerFor(const QString& runtime,
                                            const std::optional<QString>& backend) const override;
    [[nodiscard]] QList<Skill> skillsForStaging(const QList<Skill>& skills, const QString& solutionID) override;
    [[nodiscard]] QCoro::Task<QList<MCPServerLaunch>> writeAgentFiles(QString runtime, QList<MCPServer> servers,
                                                                     QList<Skill> skills, QString workerName,
                                                                     QString folder) override;
    [[nodiscard]] QCoro::Task<std::optional<WorkerID>> start(NativeAutomationStart start) override;

private:
    QPointer<LaunchService> m_launch;
    QPointer<NativeStarts> m_starts;
};

} // namespace quillmar::runtime
