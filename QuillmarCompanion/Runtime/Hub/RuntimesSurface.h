#pragma once
// What the Runtimes panel's cards read from the runtime hub and ask of it (their port,
// `RuntimesHub`): the ingest gateway's endpoint and the bearer token the keychain holds for it,
// the registered runtime hosts with their health records, verifying and forgetting a host, and
// the cloud sandbox bridge's two bring-your-own secrets, and the terminal-session server's pane
// surfaces (reports, closing a pane, reading a host pane, typing one line into a pane, the
// revision of this computer's panes), and the cloud boxes no worker holds with their Terminate. `RuntimeRuntimesHub` takes them from a
// composed runtime; what is gone with the runtime reads as nothing. Secret values are read
// only where a card needs them (the token it masks, the bridge address it fills in) and are
// never logged. Main thread only.

#include "QuillmarCompanion/Runtime/Ports/CorrandelSurfaceTarget.h"

#include "adapters/Corrandel/CorrandelTopology.h"
#include "adapters/Corrandel/CorrandelWire.h"
#include "models/Coding/TypedID.h"
#include "models/Runtime/RuntimeHostHealth.h"
#include "models/Runtime/VerifiedRuntimeHost.h"

#include <qcoro/qcorotask.h>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>
#include <variant>

namespace quillmar {
class UserDefaults;
} // namespace quillmar

namespace quillmar::runtime {

class CompanionRuntime;
class CredentialVault;
class RuntimeHostRegistry;
class TerminalService;

class RuntimesHub : public QObject {
    Q_OBJECT
public:
    // The verified host, or the sentence of why it was not registered.
    using HostVerification = std::variant<VerifiedRuntimeHost, QString>;

    using QObject::QObject;
    ~RuntimesHub() override = default;

    // "ws://127.0.0.1:<port>" while the ingest gateway listens; none before.
    [[nodiscard]] virtual std::optional<QString> ingestEndpoint() const = 0;
    // The ingest gateway's bearer token as the keychain holds it; none when none is stored.
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>> storedIngestToken() = 0;

    // The registered hosts in the registry's order, and how many of them can take a worker.
    [[nodiscard]] virtual QList<VerifiedRuntimeHost> runtimeHosts() const = 0;
    [[nodiscard]] virtual qsizetype workerReadyHostCount() const = 0;
    // The health record kept under the host's manifest name.
    [[nodiscard]] virtual std::optional<RuntimeHostHealth> hostHealth(const QString& hostName) const = 0;
    // The registry's acceptance check over SSH; an empty key path takes the default key.
    [[nodiscard]] virtual QCoro::Task<HostVerification> verifyHost(QString address, QString user, qint64 port,
                                                                   QString identityFile) = 0;
    // Every host of that manifest name and its health record, dropped and saved.
    virtual void forgetHost(const QString& hostName) = 0;

    // The bring-your-own secrets of the cloud sandbox bridge ("CLOUDFLARE_SANDBOX_BRIDGE_URL"
    // and "CLOUDFLARE_SANDBOX_API_KEY"; any other name reads as none and changes nothing): read,
    // stored trimmed (a blank value removes the item) and removed. A failed write is logged,
    // not reported.
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>> bridgeSecret(QString name) = 0;
    [[nodiscard]] virtual QCoro::Task<void> storeBridgeSecret(QString value, QString name) = 0;
    [[nodiscard]] virtual QCoro::Task<void> removeBridgeSecret(QString name) = 0;

    // The terminal-session server's panes, each answer a result or one failure sentence.
    // The surface report of this computer or of a host.
    [[nodiscard]] virtual QCoro::Task<CorrandelAnswer<corrandel::HostSurfaceReport>> readLocalCorrandelSurface() = 0;
    [[nodiscard]] virtual QCoro::Task<CorrandelAnswer<corrandel::HostSurfaceReport>>
    readHostCorrandelSurface(VerifiedRuntimeHost host) = 0;
    // Ends the pane; the claiming worker is the orphan's. None on success.
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>>
    closeCorrandelPane(QString paneID, std::optional<WorkerID> worker, CorrandelSurfaceTarget target) = 0;
    // The visible screen of a host pane as plain text.
    [[nodiscard]] virtual QCoro::Task<CorrandelAnswer<corrandel::CorrandelPaneText>> readHostPane(VerifiedRuntimeHost host,
                                                                                                 QString paneID) = 0;
    // Types one line into the pane and presses Enter; a line break is refused. None on success.
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>> sendPaneLine(QString line, QString paneID,
                                                                           CorrandelSurfaceTarget target) = 0;
    // Grows whenever a pane appears or goes away on this computer's session.
    [[nodiscard]] virtual quint64 corrandelSurfaceRevision() const = 0;

    // The cloud boxes no worker holds (one whose worker did not start, one whose termination
    // left something at the provider), in the runtime's order.
    struct LeftCloudBoxRow {
        QString provider;
        QString instanceID;
        QString label;
        QString note;
        // A termination was asked for and did not finish.
        bool ending = false;
        friend bool operator==(const LeftCloudBoxRow&, const LeftCloudBoxRow&) = default;
    };
    [[nodiscard]] virtual QList<LeftCloudBoxRow> leftCloudBoxes() const = 0;
    // Terminates the box with its door; none when everything of it is gone, else the sentence.
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>> terminateLeftCloudBox(QString provider,
                                                                                    QString instanceID) = 0;

Q_SIGNALS:
    // A property of the gateways changed (the ingest endpoint among them).
    void ingressChanged();
    // The hosts or their health records changed.
    void hostsChanged();
    // `corrandelSurfaceRevision` grew.
    void corrandelSurfaceRevisionChanged();
    // `leftCloudBoxes` changed.
    void leftCloudBoxesChanged();
};

class RuntimeRuntimesHub final : public RuntimesHub {
    Q_OBJECT
public:
    // `defaults`: the settings the runtime was composed with (the ingest token's older home).
    RuntimeRuntimesHub(CompanionRuntime& runtime, UserDefaults& defaults, QObject* parent = nullptr);
    ~RuntimeRuntimesHub() override;

    [[nodiscard]] std::optional<QString> ingestEndpoint() const override;
    [[nodiscard]] QCoro::Task<std::optional<QString>> storedIngestToken() override;
    [[nodiscard]] QList<VerifiedRuntimeHost> runtimeHosts() const override;
    [[nodiscard]] qsizetype workerReadyHostCount() const override;
    [[nodiscard]] std::optional<RuntimeHostHealth> hostHealth(const QString& hostName) const override;
    [[nodiscard]] QCoro::Task<HostVerification> verifyHost(QString address, QString user, qint64 port,
                                                           QString identityFile) override;
    void forgetHost(const QString& hostName) override;
    [[nodiscard]] QCoro::Task<std::optional<QString>> bridgeSecret(QString name) override;
    [[nodiscard]] QCoro::Task<void> storeBridgeSecret(QString value, QString name) override;
    [[nodiscard]] QCoro::Task<void> removeBridgeSecret(QString name) override;
    [[nodiscard]] QCoro::Task<CorrandelAnswer<corrandel::HostSurfaceReport>> readLocalCorrandelSurface() override;
    [[nodiscard]] QCoro::Task<CorrandelAnswer<corrandel::HostSurfaceReport>>
    readHostCorrandelSurface(VerifiedRuntimeHost host) override;
    [[nodiscard]] QCoro::Task<std::optional<QString>> closeCorrandelPane(QString paneID, std::optional<WorkerID> worker,
                                                                         CorrandelSurfaceTarget target) override;
    [[nodiscard]] QCoro::Task<CorrandelAnswer<corrandel::CorrandelPaneText>> readHostPane(VerifiedRuntimeHost host,
                                                                                         QString paneID) override;
    [[nodiscard]] QCoro::Task<std::optional<QString>> sendPaneLine(QString line, QString paneID,
                                                                   CorrandelSurfaceTarget target) override;
    [[nodiscard]] quint64 corrandelSurfaceRevision() const override;
    [[nodiscard]] QList<LeftCloudBoxRow> leftCloudBoxes() const override;
    [[nodiscard]] QCoro::Task<std::optional<QString>> terminateLeftCloudBox(QString provider,
                                                                            QString instanceID) override;

private:
    // The runtime's terminal service when it is the real one; none otherwise.
    [[nodiscard]] std::shared_ptr<TerminalService> terminals() const;

    QPointer<CompanionRuntime> m_runtime;
    UserDefaults& m_defaults;
    std::shared_ptr<RuntimeHostRegistry> m_registry;
    std::shared_ptr<CredentialVault> m_vault;
};

} // namespace quillmar::runtime
