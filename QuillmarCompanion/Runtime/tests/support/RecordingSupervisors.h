#pragma once
// The supervisors of other machines, as the test sets them.

#include "CallLog.h"

#include "QuillmarCompanion/Runtime/Ports/ISupervisors.h"

#include <QSet>

#include <optional>

namespace quillmar::runtime::tests {

// The listing answers `workers` (none: the supervisors could not be asked), the trust store a
// removal takes its worker from; a stop answers `outcome`, the adoption `adoption`. A relay
// worker's supervised start answers `supervised` (none: the port's own refusal), a box's
// supervisor is "supervisor-<worker>", and an unsupervised one is given `minted`. With
// `channels`, the relay channels held are kept: a reopen opens one for each listed worker, and
// a drop of one not held says so. With a log, each call is written into it:
// "supervisedWorkers", "stopOrphanedSupervisor <container>", "dropChannel <container> |
// <reason>[ | none held]", "removeTrustRecord <container>", "persistTrustStore",
// "startSupervisorOnThisMac <worker>", "startSupervisorOnBox <worker> as <label>",
// "mintSpawnIdentity <worker>", "openSpawnChannel <worker>", "removeRemoteSupervisor
// <container>", "reopenRelayChannels", "closeRelayChannels <reason>".
class RecordingSupervisors final : public ISupervisors {
public:
    RecordingSupervisors();
    explicit RecordingSupervisors(CallLog log);
    ~RecordingSupervisors() override;

    QCoro::Task<std::optional<QList<SupervisedWorker>>> supervisedWorkers() override;
    QCoro::Task<SupervisorStopOutcome> stopOrphanedSupervisor(QString containerName) override;
    bool hasWorkerAdoption() const override;
    QCoro::Task<void> dropChannel(QString containerName, QString reason) override;
    QCoro::Task<void> removeTrustRecord(QString containerName) override;
    QCoro::Task<void> persistTrustStore() override;
    QCoro::Task<SupervisedStart> startSupervisorOnThisMac(QString workerName) override;
    QCoro::Task<SupervisedStart> startSupervisorOnBox(QString workerName, RemoteHost host, QString hostLabel,
                                                      QString serverHost) override;
    QString supervisorContainerName(const QString& workerName) const override;
    QCoro::Task<std::optional<SpawnIdentity>> mintSpawnIdentity(QString workerName, QString relayToken) override;
    QCoro::Task<void> openSpawnChannel(QString workerName) override;
    QCoro::Task<void> removeRemoteSupervisor(QString containerName, RemoteHost host) override;
    QCoro::Task<void> reopenRelayChannels() override;
    void closeRelayChannels(const QString& reason) override;

    CallLog log;
    std::optional<QList<SupervisedWorker>> workers;
    SupervisorStopOutcome outcome = SupervisorStopOutcome::none();
    bool adoption = false;
    std::optional<SupervisedStart> supervised;
    std::optional<SpawnIdentity> minted;
    std::optional<QSet<QString>> channels;

private:
    void note(const QString& line);
};

} // namespace quillmar::runtime::tests
