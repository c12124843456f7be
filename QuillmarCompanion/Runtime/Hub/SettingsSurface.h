#pragma once
// What the settings panel reads from the runtime hub and asks of it (its port, `SettingsHub`): the device link's state,
// the pairing code and the paired devices, the relay address and its health probe, the
// figures of the diagnostics, the stored data and its clearing, the keys in the keyring, the
// terminal-session server's presence, the relay switch, the cloud boxes' doors, the workers
// supervisors hold and the pairing blob of the last supervisor started here.
// `RuntimeSettingsHub` takes them from a composed runtime; a value that is gone with the
// runtime reads as nothing. It announces a change of what it reads through its signals.
// Key values pass through only on their way into the keyring: no read here returns one. The
// supervisor's pairing blob is the one secret read here, for the panel to show and copy on the
// user's request; it is never logged.
// Main thread only.

#include "QuillmarCompanion/Runtime/Automation/AutomationSources.h"
#include "QuillmarCompanion/Runtime/Capture/MailSignInTest.h"
#include "QuillmarCompanion/Runtime/Launch/CredentialVault.h"
#include "QuillmarCompanion/Runtime/Ports/ICatalogMirrorFactory.h"
#include "QuillmarCompanion/Runtime/Ports/ISupervisorPairingBlob.h"

#include "QuillmarCore/EventStore/EventStore.h"
#include "QuillmarNetworking/Transport/Relay/RelayEndpoint.h"

#include "models/Catalog/AgentCatalog.h"
#include "models/Catalog/ModelInfo.h"
#include "models/Catalog/ModelRoute.h"
#include "models/Foundation/Date.h"
#include "models/Coding/TypedID.h"

#include <qcoro/qcorotask.h>

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <memory>
#include <optional>

namespace quillmar::adapters {
class HostEnvironment;
} // namespace quillmar::adapters

namespace quillmar::runtime {

class CompanionRuntime;
class IMCPSignIn;
class ISkillPackCenter;
class PairingCenter;

struct PairedDeviceRow {
    DeviceID id;
    QString name;
    Date pairedAt;
    bool isConnected = false;

    friend bool operator==(const PairedDeviceRow&, const PairedDeviceRow&) = default;
};

// A worker's doorless cloud box: whether port 22 is open to this computer now.
struct CloudBoxRow {
    QString workerName;
    QString instanceID;
    bool isOpen = false;

    friend bool operator==(const CloudBoxRow&, const CloudBoxRow&) = default;
};

// A worker a supervisor holds: its name and the supervisor's container. Its trust record's
// keys and token stay in the runtime.
struct SupervisedWorkerRow {
    QString name;
    QString containerName;

    friend bool operator==(const SupervisedWorkerRow&, const SupervisedWorkerRow&) = default;
};

// The mail account's stored items without its password, of which only the presence is told.
struct SavedMailAccount {
    std::optional<QString> imapHost;
    std::optional<QString> imapUser;
    std::optional<QString> smtpHost;
    std::optional<QString> smtpPort;
    std::optional<QString> smtpFrom;
    bool hasPassword = false;

    friend bool operator==(const SavedMailAccount&, const SavedMailAccount&) = default;
};

class SettingsHub : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~SettingsHub() override = default;

    // The device link server and the figures of the diagnostics.
    [[nodiscard]] virtual QString statusText() const = 0;
    [[nodiscard]] virtual std::optional<quint16> listeningPort() const = 0;
    [[nodiscard]] virtual int connectedDeviceCount() const = 0;
    [[nodiscard]] virtual int workerCount() const = 0;
    [[nodiscard]] virtual int pendingApprovalCount() const = 0;
    [[nodiscard]] virtual QString schedulerStatusText() const = 0;
    [[nodiscard]] virtual std::optional<QString> ingestEndpoint() const = 0;
    [[nodiscard]] virtual std::optional<QString> statusMessage() const = 0;
    virtual void setStatusMessage(QString message) = 0;

    // Pairing and the paired devices.
    [[nodiscard]] virtual int pairedDeviceCount() const = 0;
    [[nodiscard]] virtual QList<PairedDeviceRow> pairedDevices() const = 0;
    [[nodiscard]] virtual std::optional<QString> pairingPayloadJSON() const = 0;
    [[nodiscard]] virtual std::optional<QString> pairingPayloadURL() const = 0;
    // Mints a one-time token and publishes a fresh code; with no listening port yet the code
    // stays as it was and the status line says so.
    [[nodiscard]] virtual QCoro::Task<void> startPairing() = 0;
    [[nodiscard]] virtual QCoro::Task<void> unpair(DeviceID device) = 0;
    // The runtime's test hook that takes the QUIC listener down (the phones fall back to the
    // WebSocket link); absent until the runtime installed it.
    [[nodiscard]] virtual bool hasStopQUICListener() const = 0;
    [[nodiscard]] virtual QCoro::Task<void> stopQUICListener() = 0;

    // The relay.
    [[nodiscard]] virtual QString relayURLString() const = 0;
    virtual void setRelayURLString(QString text) = 0;
    [[nodiscard]] virtual QCoro::Task<relay::RelayHealth::Result> checkRelay(QString text) = 0;

    // The catalog copy the runtime's mirror holds; none when there is no mirror.
    [[nodiscard]] virtual QCoro::Task<std::optional<CatalogSnapshot>> catalogSnapshot() = 0;
    // The mirror brought up to date (a failure keeps its copy), then its snapshot.
    [[nodiscard]] virtual QCoro::Task<std::optional<CatalogSnapshot>> refreshCatalog() = 0;

    // The suggested models of each provider in the catalog copy held now, by provider id.
    [[nodiscard]] virtual QCoro::Task<QMap<QString, QList<ProviderModelSeed>>> catalogProviderModels() = 0;
    // The catalogue's models after a refresh; none from a mirror that holds no catalog.
    [[nodiscard]] virtual QCoro::Task<QList<ModelInfo>> freshModels() = 0;

    // The vision pin the runtime holds, and a new one set there and then told to every
    // paired device (the caller has stored it first).
    [[nodiscard]] virtual std::optional<RoutePick> visionPin() const = 0;
    [[nodiscard]] virtual QCoro::Task<void> publishVisionPin(std::optional<RoutePick> pin) = 0;

    // Stored data. None when no store is open or the count fails.
    [[nodiscard]] virtual QCoro::Task<std::optional<eventstore::EventStore::StorageCounts>> storageCounts() = 0;
    // Errors are dropped: the figures read afterwards show what is left.
    [[nodiscard]] virtual QCoro::Task<void> clearApprovalDecisions() = 0;
    [[nodiscard]] virtual qint64 tagLogBytes() const = 0;
    virtual void clearTagLogs() = 0;
    // The runtime's clears of the timeline and of all stored activity; a store that fails puts
    // its reason on the status line.
    [[nodiscard]] virtual QCoro::Task<void> clearEventHistory() = 0;
    [[nodiscard]] virtual QCoro::Task<void> clearAllData() = 0;

    // Whether new terminals can run in the terminal-session server: its program installed and
    // the server of the session "quillmar" running. Read anew on every call.
    [[nodiscard]] virtual bool terminalServerAvailable() const = 0;
    // Whether the terminal-session server's program is installed, whether or not its server runs.
    [[nodiscard]] virtual bool terminalProgramInstalled() const { return terminalServerAvailable(); }
    // The relay switch handed to the runtime (which stores it again and opens or closes the
    // workers' relay channels).
    [[nodiscard]] virtual QCoro::Task<void> setRelayWorkers(bool enabled) = 0;

    // The workers' doorless cloud boxes, in the fleet's order. Sealing and reopening act on
    // the box the runtime holds for that worker now (nothing when it holds none) and tell the
    // outcome on the status line; reopening opens port 22 to this computer's /32 alone for
    // 15 minutes.
    [[nodiscard]] virtual QList<CloudBoxRow> workerCloudBoxes() const = 0;
    [[nodiscard]] virtual QCoro::Task<void> sealCloudBoxNow(QString workerName) = 0;
    [[nodiscard]] virtual QCoro::Task<void> reopenCloudBoxDoor(QString workerName) = 0;

    // Supervised workers. Without a worker adoption centre (this base's answer) nothing can be
    // handed to a supervisor and none is listed.
    [[nodiscard]] virtual bool hasWorkerAdoption() const;
    // In the runtime's order.
    [[nodiscard]] virtual QList<SupervisedWorkerRow> supervisedWorkers() const;
    // Forgets the worker of exactly this name: its relay channel dropped, its trust record
    // (with the channel's sealing keys) removed and saved; its box and its supervisor keep
    // running. The list is read again in every case.
    [[nodiscard]] virtual QCoro::Task<void> forgetSupervisedWorker(QString workerName);
    // The pairing blob of the last supervisor started on this computer, and when it was made.
    [[nodiscard]] virtual std::optional<QString> supervisorPairingBlob() const;
    [[nodiscard]] virtual std::optional<Date> supervisorPairingBlobAt() const;

    // Keys and tokens: names read, values only written.
    [[nodiscard]] virtual QCoro::Task<QSet<QString>> storedKeyNames() = 0;
    // Which of `names` are non-empty in the environment workers start from (this process's
    // with the login shell's laid over it).
    [[nodiscard]] virtual QCoro::Task<QSet<QString>> shellKeyNames(QStringList names) = 0;
    // Which of `names` have a stored, non-empty UTF-8 value.
    [[nodiscard]] virtual QCoro::Task<QSet<QString>> storedNames(QStringList names) = 0;
    [[nodiscard]] virtual QCoro::Task<VaultWrite> storeAgentKey(QString secret, AgentCredential credential) = 0;
    [[nodiscard]] virtual QCoro::Task<void> removeAgentKey(AgentCredential credential) = 0;
    [[nodiscard]] virtual QCoro::Task<VaultWrite> storeToken(QString value, QString name) = 0;
    [[nodiscard]] virtual QCoro::Task<void> removeToken(QString name) = 0;
    // Starts `command` in a terminal window on `folder`; a failure goes to the log.
    virtual void openInTerminal(QString folder, QString command) = 0;

    // The mail account: the six items of `mailVariableNames` in the keyring. The password is
    // written and tested, never read back.
    // The SMTP host the outbound sender would use for an IMAP host (its own resolution, given
    // placeholders for the user and password it requires); none where it finds none.
    [[nodiscard]] static std::optional<QString> derivedSMTPHost(const QString& imapHost);
    // Nothing stored in this base.
    [[nodiscard]] virtual QCoro::Task<SavedMailAccount> loadSavedAccount();
    // The two sign-ins of `MailSignInTest`; this base signs in nowhere and answers a failure.
    [[nodiscard]] virtual QCoro::Task<MailSignInResult> testMailAccount(MailSignInRequest request);
    // Each of the six names in `items` stored (an empty value removes its item); names outside
    // the six are ignored, and names not in `items` are left as they are. The keyring's
    // refusal of the first item it did not store; none when every item was stored.
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>> saveMailAccount(QMap<QString, QString> items);
    [[nodiscard]] virtual QCoro::Task<void> removeMailAccount();
    // The e-mail watchers running now, by mailbox, each with what its last sign-in came to;
    // none in this base. A save or a removal of the account has them sign in again at once.
    using MailboxWatch = AutomationSourceCoordinator::MailboxWatch;
    [[nodiscard]] virtual QList<MailboxWatch> mailWatches() const;

    // Browser capture: the runtime's switch, the port its capture server bound (none while it
    // is off), and the capture token in the keyring, which is read only for the user to see and
    // copy and is never logged. Rotating removes the token's item, mints a new one and has a
    // running server take it, so the old one is refused from then on. This base has no
    // server and keeps no token.
    [[nodiscard]] virtual QCoro::Task<void> setBrowserCaptureEnabled(bool enabled);
    [[nodiscard]] virtual std::optional<quint16> captureIngressPort() const;
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>> storedCaptureToken();
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>> ensureCaptureToken();
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>> rotateCaptureToken();

    // The skill-pack centre (`unconfiguredSkillPacks` unless a hub has its own).
    [[nodiscard]] virtual std::shared_ptr<ISkillPackCenter> skillPacks() const;
    // A centre never configured: it lists no pack and installs none.
    [[nodiscard]] static std::shared_ptr<ISkillPackCenter> unconfiguredSkillPacks();
    // The sign-in of tool connectors (the process-wide one unless a hub has its own).
    [[nodiscard]] virtual std::shared_ptr<IMCPSignIn> mcpSignIn() const;

Q_SIGNALS:
    // The server's state, the counts, the scheduler or the status message changed.
    void statusChanged();
    // The paired devices, their connections or the pairing code changed.
    void pairingChanged();
    void relayURLChanged();
    void visionPinChanged();
    // The workers' cloud boxes or their doors changed.
    void cloudBoxesChanged();
    // The supervised workers or the supervisor's pairing blob changed.
    void supervisorsChanged();
    // The capture server started or stopped, or bound another port.
    void browserCaptureChanged();
    // An e-mail watcher started, stopped, or signed in (or failed to).
    void mailWatchesChanged();
};

class RuntimeSettingsHub final : public SettingsHub {
    Q_OBJECT
public:
    // `host`: the environment the "From shell" state reads (none: the process's shared one).
    // `pairingBlob`: none: the runtime's supervisor host centre's blob.
    explicit RuntimeSettingsHub(CompanionRuntime& runtime,
                                std::shared_ptr<adapters::HostEnvironment> host = nullptr,
                                std::shared_ptr<ISupervisorPairingBlob> pairingBlob = nullptr, QObject* parent = nullptr);
    ~RuntimeSettingsHub() override;

    [[nodiscard]] QString statusText() const override;
    [[nodiscard]] std::optional<quint16> listeningPort() const override;
    [[nodiscard]] int connectedDeviceCount() const override;
    [[nodiscard]] int workerCount() const override;
    [[nodiscard]] int pendingApprovalCount() const override;
    [[nodiscard]] QString schedulerStatusText() const override;
    [[nodiscard]] std::optional<QString> ingestEndpoint() const override;
    [[nodiscard]] std::optional<QString> statusMessage() const override;
    void setStatusMessage(QString message) override;

    [[nodiscard]] int pairedDeviceCount() const override;
    [[nodiscard]] QList<PairedDeviceRow> pairedDevices() const override;
    [[nodiscard]] std::optional<QString> pairingPayloadJSON() const override;
    [[nodiscard]] std::optional<QString> pairingPayloadURL() const override;
    [[nodiscard]] QCoro::Task<void> startPairing() override;
    [[nodiscard]] QCoro::Task<void> unpair(DeviceID device) override;
    [[nodiscard]] bool hasStopQUICListener() const override;
    [[nodiscard]] QCoro::Task<void> stopQUICListener() override;

    [[nodiscard]] QString relayURLString() const override;
    void setRelayURLString(QString text) override;
    [[nodiscard]] QCoro::Task<relay::RelayHealth::Result> checkRelay(QString text) override;

    [[nodiscard]] QCoro::Task<std::optional<CatalogSnapshot>> catalogSnapshot() override;
    [[nodiscard]] QCoro::Task<std::optional<CatalogSnapshot>> refreshCatalog() override;
    [[nodiscard]] QCoro::Task<QMap<QString, QList<ProviderModelSeed>>> catalogProviderModels() override;
    [[nodiscard]] QCoro::Task<QList<ModelInfo>> freshModels() override;
    [[nodiscard]] std::optional<RoutePick> visionPin() const override;
    [[nodiscard]] QCoro::Task<void> publishVisionPin(std::optional<RoutePick> pin) override;
    [[nodiscard]] QCoro::Task<std::optional<eventstore::EventStore::StorageCounts>> storageCounts() override;
    [[nodiscard]] QCoro::Task<void> clearApprovalDecisions() override;
    [[nodiscard]] qint64 tagLogBytes() const override;
    void clearTagLogs() override;
    [[nodiscard]] QCoro::Task<void> clearEventHistory() override;
    [[nodiscard]] QCoro::Task<void> clearAllData() override;
    [[nodiscard]] bool terminalServerAvailable() const override;
    [[nodiscard]] bool terminalProgramInstalled() const override;
    [[nodiscard]] QCoro::Task<void> setRelayWorkers(bool enabled) override;
    [[nodiscard]] QList<CloudBoxRow> workerCloudBoxes() const override;
    [[nodiscard]] QCoro::Task<void> sealCloudBoxNow(QString workerName) override;
    [[nodiscard]] QCoro::Task<void> reopenCloudBoxDoor(QString workerName) override;
    [[nodiscard]] bool hasWorkerAdoption() const override;
    [[nodiscard]] QList<SupervisedWorkerRow> supervisedWorkers() const override;
    [[nodiscard]] QCoro::Task<void> forgetSupervisedWorker(QString workerName) override;
    [[nodiscard]] std::optional<QString> supervisorPairingBlob() const override;
    [[nodiscard]] std::optional<Date> supervisorPairingBlobAt() const override;

    [[nodiscard]] QCoro::Task<QSet<QString>> storedKeyNames() override;
    [[nodiscard]] QCoro::Task<QSet<QString>> shellKeyNames(QStringList names) override;
    [[nodiscard]] QCoro::Task<QSet<QString>> storedNames(QStringList names) override;
    [[nodiscard]] QCoro::Task<VaultWrite> storeAgentKey(QString secret, AgentCredential credential) override;
    [[nodiscard]] QCoro::Task<void> removeAgentKey(AgentCredential credential) override;
    [[nodiscard]] QCoro::Task<VaultWrite> storeToken(QString value, QString name) override;
    [[nodiscard]] QCoro::Task<void> removeToken(QString name) override;
    void openInTerminal(QString folder, QString command) override;
    [[nodiscard]] std::shared_ptr<ISkillPackCenter> skillPacks() const override;

    [[nodiscard]] QCoro::Task<SavedMailAccount> loadSavedAccount() override;
    [[nodiscard]] QCoro::Task<MailSignInResult> testMailAccount(MailSignInRequest request) override;
    [[nodiscard]] QCoro::Task<std::optional<QString>> saveMailAccount(QMap<QString, QString> items) override;
    [[nodiscard]] QCoro::Task<void> removeMailAccount() override;
    [[nodiscard]] QList<MailboxWatch> mailWatches() const override;
    // Where the sign-in test looks for trust and how long it waits (a test's own authority).
    void setMailSignInOptions(MailSignInOptions options) { m_mailSignIn = std::move(options); }

    [[nodiscard]] QCoro::Task<void> setBrowserCaptureEnabled(bool enabled) override;
    [[nodiscard]] std::optional<quint16> captureIngressPort() const override;
    [[nodiscard]] QCoro::Task<std::optional<QString>> storedCaptureToken() override;
    [[nodiscard]] QCoro::Task<std::optional<QString>> ensureCaptureToken() override;
    [[nodiscard]] QCoro::Task<std::optional<QString>> rotateCaptureToken() override;

private:
    [[nodiscard]] PairingCenter* pairing() const;
    [[nodiscard]] std::shared_ptr<ICatalogMirror> mirror() const;
    [[nodiscard]] AutomationSourceCoordinator* automationSources() const;
    // Tells each worker that failed on a refused key, and whose agent the credential is for,
    // how the key just saved reaches it.
    QCoro::Task<void> adviseSavedKey(AgentCredential credential);

    QPointer<CompanionRuntime> m_runtime;
    std::shared_ptr<adapters::HostEnvironment> m_host;
    std::shared_ptr<ISupervisorPairingBlob> m_pairingBlob;
    std::shared_ptr<CredentialVault> m_vault;
    MailSignInOptions m_mailSignIn;
};

} // namespace quillmar::runtime
