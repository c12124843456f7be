#pragma once
// What the start-a-worker sheet learns about this computer and the runtime operations it
// calls: the container engines' placement facts (re-detected on opening), whether an engine
// was detected at all, which agent programs the start-up found, the names (never the values)
// of the keys stored in the vault and of the known key variables the login shell sets, the
// screen tool's last readiness (probed again on request, stored in the runtime), the
// catalog's models; and the starts: a box from a recipe, a worker on this computer, a live
// terminal, an agent in a terminal window, computer use staged into a folder.
// `RuntimeStartSheetSources` is the hub's forwarder over its services: the sheet's port. Main thread only.

#include "QuillmarCompanion/Runtime/Support/AgentEnvironment.h"
#include "QuillmarCompanion/Runtime/Launch/ComputerUseStaging.h"
#include "QuillmarCompanion/Runtime/Ports/ISandboxSpawn.h"
#include "QuillmarCompanion/Runtime/Ports/IWorkerTerminals.h"
#include "QuillmarCompanion/Runtime/Ports/StartupPorts.h"

#include "QuillmarCore/Async/CancellationToken.h"

#include "adapters/ComputerUse/PeekabooHost.h"

#include "models/Catalog/ModelInfo.h"
#include "models/Catalog/WorkerRecipe.h"
#include "models/Runtime/WorkerPlacement.h"
#include "models/Workers/AgentProvider.h"

#include <qcoro/qcorotask.h>

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace quillmar::adapters {
class HostEnvironment;
}

namespace quillmar::runtime {

class CompanionRuntime;

class StartSheetSources : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Hands a task the sheet does not await to the one owner; `action` names it on the status
    // line should it fail.
    virtual void launch(QString action, QCoro::Task<void> task) = 0;
    virtual QCoro::Task<void> redetectContainerEngines() = 0;
    [[nodiscard]] virtual PlacementFacts placementFacts() const = 0;
    // The runtime's container engine holds a detected engine.
    [[nodiscard]] virtual bool containerEngineDetected() const = 0;
    [[nodiscard]] virtual bool agentDiscovered(StartupAgent agent) const = 0;
    // Whether the search for the agent's program has ended; a source without one has none.
    [[nodiscard]] virtual bool agentLookedFor(StartupAgent) const { return true; }
    // Names of keys with a non-empty stored value.
    virtual QCoro::Task<QSet<QString>> storedKeyNames() = 0;
    // Those of `candidates` that the login-shell environment sets to a non-empty value.
    virtual QCoro::Task<QSet<QString>> shellVariableNames(QStringList candidates) = 0;
    // The runtime's last known readiness of the screen tool; none before the first probe.
    [[nodiscard]] virtual std::optional<computeruse::PeekabooHost::Readiness> screenToolReadiness() const = 0;
    // Probes the screen tool and stores the result in the runtime (never in the sheet).
    virtual QCoro::Task<void> probeScreenTool() = 0;
    // The catalog's models after its refresh; none without a catalog.
    virtual QCoro::Task<QList<ModelInfo>> catalogModels() = 0;
    // The name to offer for `suggestion`: itself, or a numbered one when an open case or a
    // listed worker has it already.
    [[nodiscard]] virtual QString freshName(const QString& suggestion) const { return suggestion; }

    // A worker in a box from the recipe: true when one started. The reason of a false one
    // is on the runtime's status line. A launch whose `cancellation` fires before its box
    // starts never starts it.
    virtual QCoro::Task<bool> spawnInBox(WorkerRecipe recipe, QString name, std::optional<QString> prompt, bool docker,
                                         async::CancellationToken cancellation) = 0;
    [[nodiscard]] virtual std::optional<QString> statusMessage() const = 0;
    // Where a box's pack image stands on the engine of the placement (`docker`: the Docker
    // family), its build as a launch builds it, and the sentence beside "Build image" that
    // names the terminal command (none without its Dockerfile); a source without images has
    // no pack image.
    [[nodiscard]] virtual QCoro::Task<PackImageState> packImageState(QString image, bool docker)
    {
        Q_UNUSED(image);
        Q_UNUSED(docker);
        co_return PackImageState::notPack;
    }
    [[nodiscard]] virtual QCoro::Task<bool> buildPackImage(QString image, bool docker)
    {
        Q_UNUSED(image);
        Q_UNUSED(docker);
        co_return false;
    }
    [[nodiscard]] virtual std::optional<QString> unbuiltImageNote(const QString& image, bool docker) const
    {
        Q_UNUSED(image);
        Q_UNUSED(docker);
        return std::nullopt;
    }
    // The agent natively in the folder on this computer; `acpAgent` names the Agent Client
    // Protocol agent an ACP provider starts (none: the first one installed).
    virtual QCoro::Task<void> startOnThisComputer(QString name, QString role, AgentProvider provider,
                                                  std::optional<QString> acpAgent, QString folder,
                                                  std::optional<QString> backend, AgentEnvironment environment,
                                                  QString prompt) = 0;
    // The two terminal starts: true when the terminal opened. The reason of a false one is on
    // the runtime's status line.
    virtual QCoro::Task<bool> openTerminalWorker(TerminalHost host, QString command, QString name,
                                                 std::optional<QString> agentRuntime, std::optional<QString> backend,
                                                 AgentEnvironment environment, AgentProvider provider) = 0;
    virtual bool openAgentInTerminal(AgentProvider provider, QString name, QString folder) = 0;
    // Gives the agent computer use in the folder (its MCP configuration written there), or
    // the reason it cannot have it.
    [[nodiscard]] virtual std::optional<ComputerUseBlock> stageComputerUse(QString folder, QString name,
                                                                                  QString agentRuntime) = 0;

Q_SIGNALS:
    // The engine picture, the discovered agents or the screen tool's readiness changed.
    void changed();
    // The runtime's status line changed: an image build's progress shows there.
    void statusMessageChanged();
};

class RuntimeStartSheetSources : public StartSheetSources {
    Q_OBJECT
public:
    struct Setup {
        CompanionRuntime& runtime;
        // None: the application's own.
        std::shared_ptr<adapters::HostEnvironment> hostEnvironment = nullptr;
        // Applied to the runtime's facts (tests: facts this machine cannot produce).
        std::function<PlacementFacts(PlacementFacts)> adjustFacts = {};
        // Set: whether an engine counts as detected, whatever the runtime found (tests).
        std::optional<bool> engineDetected = std::nullopt;
    };

    explicit RuntimeStartSheetSources(Setup setup, QObject* parent = nullptr);

    void launch(QString action, QCoro::Task<void> task) override;
    QCoro::Task<void> redetectContainerEngines() override;
    [[nodiscard]] PlacementFacts placementFacts() const override;
    [[nodiscard]] bool containerEngineDetected() const override;
    [[nodiscard]] bool agentDiscovered(StartupAgent agent) const override;
    [[nodiscard]] bool agentLookedFor(StartupAgent agent) const override;
    QCoro::Task<QSet<QString>> storedKeyNames() override;
    QCoro::Task<QSet<QString>> shellVariableNames(QStringList candidates) override;
    [[nodiscard]] std::optional<computeruse::PeekabooHost::Readiness> screenToolReadiness() const override;
    QCoro::Task<void> probeScreenTool() override;
    QCoro::Task<QList<ModelInfo>> catalogModels() override;
    [[nodiscard]] QString freshName(const QString& suggestion) const override;
    QCoro::Task<bool> spawnInBox(WorkerRecipe recipe, QString name, std::optional<QString> prompt, bool docker,
                                 async::CancellationToken cancellation) override;
    [[nodiscard]] std::optional<QString> statusMessage() const override;
    QCoro::Task<PackImageState> packImageState(QString image, bool docker) override;
    QCoro::Task<bool> buildPackImage(QString image, bool docker) override;
    [[nodiscard]] std::optional<QString> unbuiltImageNote(const QString& image, bool docker) const override;
    QCoro::Task<void> startOnThisComputer(QString name, QString role, AgentProvider provider,
                                          std::optional<QString> acpAgent, QString folder,
                                          std::optional<QString> backend, AgentEnvironment environment,
                                          QString prompt) override;
    QCoro::Task<bool> openTerminalWorker(TerminalHost host, QString command, QString name,
                                         std::optional<QString> agentRuntime, std::optional<QString> backend,
                                         AgentEnvironment environment, AgentProvider provider) override;
    bool openAgentInTerminal(AgentProvider provider, QString name, QString folder) override;
    [[nodiscard]] std::optional<ComputerUseBlock> stageComputerUse(QString folder, QString name,
                                                                          QString agentRuntime) override;

private:
    CompanionRuntime& m_runtime;
    std::shared_ptr<adapters::HostEnvironment> m_host;
    std::function<PlacementFacts(PlacementFacts)> m_adjust;
    std::optional<bool> m_engineDetected;
    // The box name given to a typed name whose start failed: its next start is the same box's
    // new try, in the same case and folders, not one more failed case.
    QHash<QString, QString> m_unstartedBoxes;
};

} // namespace quillmar::runtime
