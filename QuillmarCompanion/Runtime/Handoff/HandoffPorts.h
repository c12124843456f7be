#pragma once
// What the agent switch needs of the launch side: the readiness of the keyed agents, whether
// an agent's program is installed, the credential base an agent's environment is cut from,
// the native start of an agent in a folder under a given worker id, the preparation of a
// started worker's folder, and the MCP files and sign-in values an external worker's swap
// carries. Main thread.

#include "QuillmarCompanion/Runtime/Support/AgentEnvironment.h"

#include "models/Catalog/AgentCatalog.h"
#include "models/Coding/TypedID.h"
#include "models/Workers/Worker.h"

#include <qcoro/qcorotask.h>

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillmar::runtime {

struct HandoffReadiness {
    // Keyed option ids, in catalog order, that this computer's credentials fund, and those
    // they do not.
    QStringList ready;
    QStringList notReady;
    friend bool operator==(const HandoffReadiness&, const HandoffReadiness&) = default;
};

// The environment and workspace files of an external worker's swap request.
struct SwapExtras {
    // The credential environment with the MCP sign-in values laid over it. Secret.
    QMap<QString, QString> environment;
    // Relative path in the worker's workspace → file text; at most one entry.
    QMap<QString, QString> workspaceFiles;
};

class IHandoffStarts {
public:
    virtual ~IHandoffStarts() = default;
    [[nodiscard]] virtual QCoro::Task<HandoffReadiness> readiness() = 0;
    [[nodiscard]] virtual QCoro::Task<bool> agentInstalled(AgentOption option) = 0;
    // This process's environment with the login shell's variables and the stored
    // bring-your-own keys laid over it. Secret: never logged.
    [[nodiscard]] virtual QCoro::Task<AgentEnvironment> credentialBase() = 0;
    // The new adapter's worker id, or none when nothing was attached.
    [[nodiscard]] virtual QCoro::Task<std::optional<WorkerID>> startNativeAdapter(AgentOption option, QString name,
                                                                                 QString role, QString folder,
                                                                                 AgentEnvironment environment,
                                                                                 WorkerID workerID) = 0;
    [[nodiscard]] virtual QCoro::Task<void> prepareWorkerFolder(Worker worker, QString folder) = 0;
    // The folder the worker's agent was last started in on this computer; none when unknown.
    [[nodiscard]] virtual std::optional<QString> startedFolder(const WorkerID&) const { return std::nullopt; }
    virtual void forgetStartedFolder(const WorkerID&) {}
    // The connected MCP servers resolved for a worker off this computer, in the agent's
    // configuration file, and their sign-in values over `environment`.
    [[nodiscard]] virtual QCoro::Task<SwapExtras> swapExtras(QString runtime, QMap<QString, QString> environment) = 0;
};

} // namespace quillmar::runtime
