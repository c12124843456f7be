#pragma once
// What the Computer Use panel reads from the runtime hub and asks of it (its port,
// `ComputerUseHub`): whether the local virtual-machine service answered the runtime's probe,
// the screen tool's readiness with a fresh probe that stores its result in the runtime, and
// the service's address (the one the runtime probes). `RuntimeComputerUseHub` takes them from
// a composed runtime; what is gone with the runtime reads as nothing. Main thread only.

#include "adapters/ComputerUse/PeekabooHost.h"

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <optional>

namespace quillmar::runtime {

class CompanionRuntime;

class ComputerUseHub : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~ComputerUseHub() override = default;

    [[nodiscard]] virtual bool computerUseReachable() const = 0;
    // None until the screen tool has been probed.
    [[nodiscard]] virtual std::optional<computeruse::PeekabooHost::Readiness> peekabooReadiness() const = 0;
    // Probes the screen tool and stores what it gives in the runtime.
    [[nodiscard]] virtual QCoro::Task<void> refreshPeekabooReadiness() = 0;
    // The base address of the virtual-machine service.
    [[nodiscard]] virtual QUrl virtualMachineService() const = 0;

Q_SIGNALS:
    void computerUseReachableChanged();
    void peekabooReadinessChanged();
};

class RuntimeComputerUseHub final : public ComputerUseHub {
    Q_OBJECT
public:
    explicit RuntimeComputerUseHub(CompanionRuntime& runtime, QObject* parent = nullptr);

    [[nodiscard]] bool computerUseReachable() const override;
    [[nodiscard]] std::optional<computeruse::PeekabooHost::Readiness> peekabooReadiness() const override;
    [[nodiscard]] QCoro::Task<void> refreshPeekabooReadiness() override;
    [[nodiscard]] QUrl virtualMachineService() const override;

private:
    QPointer<CompanionRuntime> m_runtime;
};

} // namespace quillmar::runtime
