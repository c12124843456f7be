#pragma once
// What the supervisors' side of the runtime reaches: the workers held by supervisors on other
// machines (the worker adoption centre's trust store), the paired devices' trust records, and
// the direct sends to one device over its local link. Main thread only.

#include "QuillmarNetworking/Pairing/PairingTrustStore.h"

#include "protocol/Messages/PayloadFwd.h"

#include "models/Coding/StringMap.h"
#include "models/Coding/TypedID.h"
#include "models/Foundation/Date.h"
#include "models/Runtime/RemoteHost.h"

#include <qcoro/qcorotask.h>

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>
#include <variant>

namespace quillmar::runtime {

// What a relay worker carries to reach this computer's adoption centre: variables for its
// container (they hold secrets).
struct SpawnIdentity {
    StringMap environment;
    friend bool operator==(const SpawnIdentity&, const SpawnIdentity&) = default;
};
// Why a supervised start failed, as one sentence.
struct HandoverFailure {
    QString description;
    friend bool operator==(const HandoverFailure&, const HandoverFailure&) = default;
};
using SupervisedStart = std::variant<SpawnIdentity, HandoverFailure>;

// What became of a removed or finished worker's supervisor. Every case but `none` names the
// supervisor; `keptRunning` also lists the workers it still holds.
struct SupervisorStopOutcome {
    enum class Kind { keptRunning, stopped, notLocal, engineUnanswered, none };
    Kind kind = Kind::none;
    QString supervisor;
    QStringList heldNames;

    [[nodiscard]] static SupervisorStopOutcome keptRunning(QString supervisor, QStringList held)
    {
        return {Kind::keptRunning, std::move(supervisor), std::move(held)};
    }
    [[nodiscard]] static SupervisorStopOutcome stopped(QString supervisor) { return {Kind::stopped, std::move(supervisor), {}}; }
    [[nodiscard]] static SupervisorStopOutcome notLocal(QString supervisor) { return {Kind::notLocal, std::move(supervisor), {}}; }
    [[nodiscard]] static SupervisorStopOutcome engineUnanswered(QString supervisor)
    {
        return {Kind::engineUnanswered, std::move(supervisor), {}};
    }
    [[nodiscard]] static SupervisorStopOutcome none() { return {}; }
    friend bool operator==(const SupervisorStopOutcome&, const SupervisorStopOutcome&) = default;
};

// A trusted worker whose authority a supervisor holds.
struct SupervisedWorker {
    struct Supervision {
        QUuid machineID;
        QUuid deviceID;
        QString containerName;
        Date since;
        std::optional<QString> pairingToken;
        friend bool operator==(const Supervision&, const Supervision&) = default;
    };
    QString name;
    Supervision supervision;
    friend bool operator==(const SupervisedWorker&, const SupervisedWorker&) = default;
};

class ISupervisors {
public:
    virtual ~ISupervisors() = default;
    // The workers that carry a supervision, in the trust store's order; none when there is no
    // worker adoption centre.
    [[nodiscard]] virtual QCoro::Task<std::optional<QList<SupervisedWorker>>> supervisedWorkers() = 0;

    // Worker removal: the supervisor of the container is stopped when it holds nothing else.
    [[nodiscard]] virtual QCoro::Task<SupervisorStopOutcome> stopOrphanedSupervisor(QString containerName) = 0;
    // Whether there is a worker adoption centre; without one the three below are not called.
    [[nodiscard]] virtual bool hasWorkerAdoption() const = 0;
    // Closes the container's relay channel, ending its adopted session with the reason.
    virtual QCoro::Task<void> dropChannel(QString containerName, QString reason) = 0;
    // Drops the container's trust record from memory; `persistTrustStore` saves the rest.
    virtual QCoro::Task<void> removeTrustRecord(QString containerName) = 0;
    virtual QCoro::Task<void> persistTrustStore() = 0;

    // --- Relay workers started on other machines. Without an adoption centre a supervised
    // start fails with `kNoSupervisors` and no identity is minted.
    static constexpr QStringView kNoSupervisors = u"Supervisors aren't available yet.";
    // A supervisor on this computer that holds the worker.
    [[nodiscard]] virtual QCoro::Task<SupervisedStart> startSupervisorOnThisMac(QString workerName);
    // A supervisor on the box the worker runs on, shown as `hostLabel`.
    [[nodiscard]] virtual QCoro::Task<SupervisedStart> startSupervisorOnBox(QString workerName, RemoteHost host,
                                                                            QString hostLabel, QString serverHost);
    // The container name of the supervisor a box runs for the worker.
    [[nodiscard]] virtual QString supervisorContainerName(const QString& workerName) const
    {
        Q_UNUSED(workerName);
        return {};
    }
    // An unsupervised relay worker's identity; none when no relay URL is configured.
    [[nodiscard]] virtual QCoro::Task<std::optional<SpawnIdentity>> mintSpawnIdentity(QString workerName,
                                                                                      QString relayToken);
    // Opens the relay channel the started worker will dial.
    virtual QCoro::Task<void> openSpawnChannel(QString workerName)
    {
        Q_UNUSED(workerName);
        co_return;
    }
    // Removes the supervisor container on the host; never throws.
    virtual QCoro::Task<void> removeRemoteSupervisor(QString containerName, RemoteHost host)
    {
        Q_UNUSED(containerName);
        Q_UNUSED(host);
        co_return;
    }
    // Reopens the relay channel of every worker in the trust store, one after another.
    virtual QCoro::Task<void> reopenRelayChannels() { co_return; }
    // Closes every relay channel this computer holds, ending each adopted session with the
    // reason; the trust records stay.
    virtual void closeRelayChannels(const QString& reason) { Q_UNUSED(reason); }
};

// The pairing centre's trusted devices, and this Mac's machine as its identity names it.
class IPeerTrust {
public:
    virtual ~IPeerTrust() = default;
    // None before the identity is loaded.
    [[nodiscard]] virtual std::optional<QUuid> machineID() const = 0;
    [[nodiscard]] virtual std::optional<networking::PairingPeer> trustedPeer(DeviceID device) const = 0;
    // Stores the peer (replacing any earlier record of its device), saves the trusted devices
    // and refreshes the paired-device list.
    virtual QCoro::Task<void> addTrustedPeer(networking::PairingPeer peer) = 0;
};

// One payload to one device over its local connection, never the relay; failures are logged
// by the sender and not retried.
class IDeviceSends {
public:
    virtual ~IDeviceSends() = default;
    virtual QCoro::Task<void> sendToDevice(Payload payload, DeviceID device) = 0;
};

} // namespace quillmar::runtime
