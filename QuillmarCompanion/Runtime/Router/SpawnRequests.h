#pragma once
// A paired device's spawn requests, prepared on the main thread and handed to the launch
// paths. A `spawnWorker` gets a unique worker name, takes over the launch notes that earlier
// messages left under the requested name, and is placed and started; the local, remote and
// cloud requests go to their launch paths as asked (a remote one only when its ssh user and
// host can be given to ssh as names). None answers the device: a start that
// fails is reported to the phones as a failed task on the event bus (when there is one).
//
// Main thread only. Everything up to the placement runs without a suspension, so two
// requests for one name cannot both take the same note.

#include "QuillmarCompanion/Runtime/Ports/IDeviceRequests.h"
#include "QuillmarCompanion/Runtime/Ports/ISpawnLaunch.h"
#include "QuillmarCompanion/Runtime/Support/LateBound.h"
#include "QuillmarCompanion/Runtime/Support/ServiceBasics.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <optional>

namespace quillmar::runtime {

class LaunchService;
class RuntimeStores;
class StatusService;

class SpawnRequests final : public QObject, public ISpawnRequests {
    Q_OBJECT
public:
    struct Deps {
        ServiceBasics basics;
        LateBound<LaunchService> launch{QStringLiteral("SpawnRequests.launch")};
        LateBound<StatusService> status{QStringLiteral("SpawnRequests.status")};
        LateBound<RuntimeStores> stores{QStringLiteral("SpawnRequests.stores")};
        LateBound<ISpawnLaunch> launchPaths{QStringLiteral("SpawnRequests.launchPaths")};
        // Where the unique names' digits come from.
        std::function<QUuid()> uuids;
    };

    static constexpr QStringView kRebuildMarker = u"__rebuild_from_store__";
    static constexpr QStringView kSuperviseOnBoxKey = u"companion.superviseOnBox";

    // The most characters of the phone's name a failure report quotes.
    static constexpr qsizetype kReportedLabelLimit = 80;

    // What a failed start is reported as, by the request that asked for it.
    enum class FailedStart { launch, provisioning, cloudServer };

    explicit SpawnRequests(Deps deps, QObject* parent = nullptr);

    [[nodiscard]] Deps& ports() { return m_deps; }
    [[nodiscard]] QStringList unboundPorts() const;

    QCoro::Task<void> spawnWorker(SpawnWorkerCase request, DeviceID device) override;
    QCoro::Task<void> spawnLocalWorker(SpawnLocalWorkerCase request, DeviceID device) override;
    QCoro::Task<void> spawnRemoteWorker(SpawnRemoteWorkerCase request, DeviceID device) override;
    QCoro::Task<void> createCloudServer(CreateCloudServerCase request, DeviceID device) override;

    // The summary of the failed-task report: the opening of its kind, the label between
    // typographic quotes (without control characters, cut to `labelLimit`), then the reason
    // (the status line, else the kind's own sentence).
    [[nodiscard]] static QString failureSummary(FailedStart kind, const QString& label,
                                                const std::optional<QString>& statusLine,
                                                qsizetype labelLimit = kReportedLabelLimit);

private:
    // Steps up to the placement: unique name, notes moved, display name, metadata, intent.
    [[nodiscard]] PhoneSpawn prepareSpawn(const SpawnWorkerCase& request);
    [[nodiscard]] static QCoro::Task<void> placeAndStart(QPointer<SpawnRequests> self, PhoneSpawn spawn,
                                                         QString label);
    [[nodiscard]] static QCoro::Task<void> provisionRemote(QPointer<SpawnRequests> self,
                                                           SpawnRemoteWorkerCase request);
    [[nodiscard]] static QCoro::Task<void> provisionCloud(QPointer<SpawnRequests> self,
                                                          CreateCloudServerCase request);
    // Publishes the failed-task event when the runtime has an event bus.
    [[nodiscard]] QCoro::Task<void> reportFailure(FailedStart kind, QString label);

    Deps m_deps;
};

} // namespace quillmar::runtime
