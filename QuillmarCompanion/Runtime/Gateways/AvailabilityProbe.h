#pragma once
// The automation centre's question of which runtimes can take an automation's run now. The
// centre holds the probe; the probe holds the runtime weakly and, once the runtime is gone,
// answers that nothing is available, so nothing is scheduled on this computer.
//
// Main thread: the probe is called, and answers, there.

#include "QuillmarCore/AutomationKit/RuntimeAvailability.h"

#include "adapters/Sandbox/ContainerEngineStatus.h"

#include "models/AutomationRules/Automation.h"
#include "models/Coding/TypedID.h"
#include "models/Runtime/RuntimeHostManifest.h"
#include "models/Workers/Worker.h"

#include <qcoro/qcorotask.h>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace quillmar::runtime {

using automationkit::RuntimeAvailability;

// What the runtime answers for one automation.
class IAutomationAvailability {
public:
    virtual ~IAutomationAvailability() = default;
    [[nodiscard]] virtual QCoro::Task<RuntimeAvailability> runtimeAvailability(Automation automation) = 0;
};

// The runtime's state this computer's facts are made of, read afresh for every run.
struct HostFactInputs {
    std::optional<sandbox::ContainerEngineStatus> containerEngine;
    std::optional<sandbox::ContainerEngineStatus> dockerEngine;
    // "companion.sandboxRuntimesEnabled"
    bool sandboxRuntimesEnabled = false;
    // Where boxed workers reach this computer's ingest gateway.
    std::optional<QString> ingestHostURL;
    // The ingest gateway's own token of this launch, as its start read it from the keychain (a
    // box presents it to start, so a blank one counts as none).
    bool ingestTokenHeld = false;
    // The worker directory's workers, in its order, and those with an attached runtime.
    QList<Worker> workers;
    QSet<WorkerID> attached;
    // The runtime host registry's worker-ready hosts, in its order.
    QList<RuntimeHostManifest> workerReadyHosts;
};

// The runtime names that launch natively on this computer, whichever agent programs are
// installed.
[[nodiscard]] const QSet<QString>& automationNativeRuntimes();

// The facts: an engine counts only when it names both its kind and its program, and a Docker
// engine counts as a container engine too; no cloud server ids (runtime hosts serve the cloud
// choice).
[[nodiscard]] automationkit::HostRuntimeFacts hostRuntimeFacts(const HostFactInputs& inputs);

// What keeps a box from starting on this computer now, in the words the start sheet uses; none
// when a box can start. The engine first, then the sandbox switch, then the gateway.
[[nodiscard]] std::optional<QString> boxUnavailableReason(const HostFactInputs& inputs);

// The availability of the runtime's facts at each call, folded by the availability rule.
class HostFactsAvailability final : public IAutomationAvailability {
public:
    explicit HostFactsAvailability(std::function<HostFactInputs()> read) : m_read(std::move(read)) {}
    QCoro::Task<RuntimeAvailability> runtimeAvailability(Automation automation) override;

private:
    std::function<HostFactInputs()> m_read;
};

using AvailabilityProbe = std::function<QCoro::Task<RuntimeAvailability>(Automation)>;

// The probe: `availability`'s answer while `runtime` lives, else the all-false, all-empty one.
[[nodiscard]] AvailabilityProbe runtimeAvailabilityProbe(QPointer<QObject> runtime,
                                                         std::shared_ptr<IAutomationAvailability> availability);

} // namespace quillmar::runtime
