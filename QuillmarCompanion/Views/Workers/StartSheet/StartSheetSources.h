#pragma once
// What the start-a-worker sheet learns about this computer, and the one operation it awaits
// on opening: the container engines' placement facts (re-detected on opening), whether an
// engine was detected at all, which agent programs the start-up found, and the names (never
// the values) of the keys stored in the vault and of the known key variables the login shell
// sets. `RuntimeStartSheetSources` reads them from the runtime hub. Main thread only.

#include "QuillmarCompanion/Runtime/Startup/StartupPorts.h"

#include "models/Runtime/WorkerPlacement.h"

#include <qcoro/qcorotask.h>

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
}

namespace quillmar::workerviews {

class StartSheetSources : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual QCoro::Task<void> redetectContainerEngines() = 0;
    [[nodiscard]] virtual PlacementFacts placementFacts() const = 0;
    // The runtime's container engine holds a detected engine.
    [[nodiscard]] virtual bool containerEngineDetected() const = 0;
    [[nodiscard]] virtual bool agentDiscovered(runtime::StartupAgent agent) const = 0;
    // Names of keys with a non-empty stored value.
    virtual QCoro::Task<QSet<QString>> storedKeyNames() = 0;
    // Those of `candidates` that the login-shell environment sets to a non-empty value.
    virtual QCoro::Task<QSet<QString>> shellVariableNames(QStringList candidates) = 0;

Q_SIGNALS:
    // The engine picture or the discovered agents changed.
    void changed();
};

class RuntimeStartSheetSources final : public StartSheetSources {
    Q_OBJECT
public:
    struct Setup {
        runtime::CompanionRuntime& runtime;
        // None: the application's own.
        std::shared_ptr<adapters::HostEnvironment> hostEnvironment = nullptr;
        // Applied to the runtime's facts (tests: facts this machine cannot produce).
        std::function<PlacementFacts(PlacementFacts)> adjustFacts = {};
    };

    explicit RuntimeStartSheetSources(Setup setup, QObject* parent = nullptr);

    QCoro::Task<void> redetectContainerEngines() override;
    [[nodiscard]] PlacementFacts placementFacts() const override;
    [[nodiscard]] bool containerEngineDetected() const override;
    [[nodiscard]] bool agentDiscovered(runtime::StartupAgent agent) const override;
    QCoro::Task<QSet<QString>> storedKeyNames() override;
    QCoro::Task<QSet<QString>> shellVariableNames(QStringList candidates) override;

private:
    runtime::CompanionRuntime& m_runtime;
    std::shared_ptr<adapters::HostEnvironment> m_host;
    std::function<PlacementFacts(PlacementFacts)> m_adjust;
};

} // namespace quillmar::workerviews
