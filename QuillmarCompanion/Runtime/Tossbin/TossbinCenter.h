#pragma once
// The Tossbin: the drop zone this computer shares with the paired phone. The centre owns the
// folder of files on this computer (and its hidden ".partial" folder of arrivals in
// progress), the two item lists (files here, files the phone says it holds), the catalogue
// messages, the naming of files that arrive, the transfers both ways (inline in phone-link
// messages, or fast over the bulk channel) and the one-line status the panel shows; and the
// hand-over of one of its files to a worker's terminal.
//
// Names from the phone are outside input: they reach the folder only through `safeFileName`
// and a free name, and files are placed by exclusive creation or a move that never replaces
// (`TossbinFolder`). An item's id lives for the run only: a name keeps its id until the
// process ends.
//
// Main thread only. Every observed value announces a change only when it differs. Work that
// waits (announcing, sending, receiving, the status timer) runs as tasks the centre owns;
// none touches the centre after a wait once it is gone. The status timers stop with it.

#include "QuillmarCompanion/Runtime/Ports/IInboundCentres.h"
#include "QuillmarCompanion/Runtime/Support/Tracked.h"
#include "QuillmarCompanion/Runtime/Tossbin/TossbinFolder.h"

#include "QuillmarCore/Async/ClockTimer.h"
#include "QuillmarCore/Async/LaunchedTasks.h"
#include "QuillmarNetworking/P2PBulkTransport/BulkDiscovery.h"

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <optional>

namespace quillmar {
class Clock;
}
namespace quillmar::terminal {
class TerminalFileHost;
}

namespace quillmar::runtime {

class TossbinCenter final : public QObject, public ITossbinCentre {
    Q_OBJECT
public:
    using SendPayload = std::function<QCoro::Task<void>(Payload)>;
    // The file, the item's id and its name; true when the fast road delivered it.
    using P2PSend = std::function<QCoro::Task<bool>(QString, QUuid, QString)>;

    static constexpr qint64 kChunkBytes = 2'097'152;
    static constexpr qint64 kMaximumArrivalBytes = 4'294'967'296;

    struct Deps {
        // Times the status text and the bulk receiver's waits; outlives the centre.
        const Clock& clock;
        // The Tossbin folder.
        QString folder;
        // How fast arrivals are advertised, and where their listener binds.
        bulk::BulkDiscovery discovery = bulk::BulkDiscovery::avahi();
        QHostAddress listenAddress = QHostAddress(QHostAddress::Any);
        // The worker's terminal file host, when it is attached and hosts one.
        std::function<std::shared_ptr<terminal::TerminalFileHost>(const WorkerID&)> fileHost = nullptr;
        // The workspace inbox folder of a worker outside a terminal that reports through the
        // ingest gateway, when one is recorded for it; none for any other worker.
        std::function<std::optional<QString>(const WorkerID&)> externalInbox = nullptr;
        // Sends such a worker a prompt.
        std::function<QCoro::Task<void>(WorkerID, QString)> promptExternal = nullptr;
        // The runtime's one status line.
        std::function<void(const QString&)> statusLine = nullptr;
        // The largest inline arrival.
        qint64 maximumArrivalBytes = kMaximumArrivalBytes;
    };

    static constexpr std::chrono::seconds kStatusDisplayTime{3};
    // The characters a stored name keeps; everything else becomes "_".
    static constexpr QStringView kSafeCharacters =
        u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._- ";
    static constexpr QStringView kWorkerCannotReceive = u"That worker can't receive a file right now.";
    static constexpr QStringView kInboxPrompt = u"A file was added to your workspace inbox: ";
    // The workspace inbox as a worker sees it from inside its workspace.
    static constexpr QStringView kWorkspaceInbox = u"/app/inbox";

    // The Tossbin folder inside `root` (Application Support, or the temporary folder).
    [[nodiscard]] static QString folderUnder(const QString& root);

    explicit TossbinCenter(Deps deps, QObject* parent = nullptr);
    ~TossbinCenter() override;
    TossbinCenter(const TossbinCenter&) = delete;
    TossbinCenter& operator=(const TossbinCenter&) = delete;

    // The runtime's wiring of the two outgoing roads; without `sendPayload` nothing is
    // announced or sent inline, without `p2pSend` every send goes inline.
    void setSendPayload(SendPayload send) { m_sendPayload = std::move(send); }
    void setP2PSend(P2PSend send) { m_p2pSend = std::move(send); }
    // The names of the paired devices, in pairing order; without it no device counts as paired.
    void setPairedDevices(std::function<QStringList()> names) { m_pairedDevices = std::move(names); }

    // Whether a paired device is connected now; without it every paired device counts as one.
    void setConnected(std::function<bool()> connected) { m_connected = std::move(connected); }
    [[nodiscard]] bool isConnected() const { return !m_connected || m_connected(); }

    static constexpr QStringView kNoPhonePaired = u"No phone is paired \u2014 pair one in Settings";
    // How long a file sent waits for the phone's receipt before the send is said unconfirmed.
    static constexpr std::chrono::seconds kReceiptWait{30};
    // The wait for sends started from now on; `kReceiptWait` unless changed (the window's
    // tests shorten it, so that a phone that never answers is said unconfirmed in time).
    void setReceiptWait(std::chrono::milliseconds wait) { m_receiptWait = wait; }
    // "Pixel test isn't connected", "Waiting for Pixel test…", "Pixel test didn't confirm".
    [[nodiscard]] static QString notConnected(const QString& recipient) { return recipient + u" isn't connected"; }
    [[nodiscard]] static QString waitingFor(const QString& recipient) { return u"Waiting for " + recipient + u'\u2026'; }
    [[nodiscard]] static QString didNotConfirm(const QString& recipient) { return recipient + u" didn't confirm"; }
    // The paired devices' names now.
    [[nodiscard]] QStringList pairedDevices() const { return m_pairedDevices ? m_pairedDevices() : QStringList(); }
    // What a file sent from here goes to: the one paired device's name, "your paired devices"
    // for several; none while no device is paired.
    [[nodiscard]] static std::optional<QString> recipientOf(const QStringList& pairedDevices);
    // A file sent and not yet acknowledged by the phone.
    struct AwaitedReceipt {
        QString name;
        bool fast = false;
    };
    // The items sent and not yet acknowledged, by id.
    [[nodiscard]] const QHash<QUuid, AwaitedReceipt>& awaitingReceipt() const { return m_awaitingReceipt; }

    // What the panel reads.
    [[nodiscard]] QList<TossbinItem> macItems() const override { return m_macItems.get(); }
    [[nodiscard]] const QList<TossbinItem>& deviceItems() const { return m_deviceItems.get(); }
    [[nodiscard]] const std::optional<QString>& sendingName() const { return m_sendingName.get(); }
    [[nodiscard]] double sendingFraction() const { return m_sendingFraction.get(); }
    [[nodiscard]] const std::optional<QString>& status() const { return m_status.get(); }
    [[nodiscard]] const QHash<QString, QUuid>& idByName() const { return m_idByName.get(); }
    [[nodiscard]] bool cancelRequested() const { return m_cancelRequested.get(); }
    [[nodiscard]] QString folder() const override { return m_folder.path(); }
    [[nodiscard]] QString partialDir() const { return m_folder.partialPath(); }
    // Both lists, newest first; equal dates keep their order, so this computer's items lead.
    [[nodiscard]] QList<TossbinItem> allItems() const;

    // The folder listed again; `macItems` replaced when it changed.
    void rescan();
    [[nodiscard]] TossbinItem makeItem(const TossbinFolder::Entry& entry);
    [[nodiscard]] QUuid stableID(const QString& name);
    // The last path component, every user-perceived character outside `kSafeCharacters`
    // made one "_", leading dots removed; "file" when nothing is left.
    [[nodiscard]] static QString safeFileName(const QString& proposed);
    // The folder's path for the name, or for its first free "-n" form.
    [[nodiscard]] QString uniqueDestination(const QString& safeName) const;

    // Copies the file in under a safe, free name; the new file's path, or none.
    std::optional<QString> addFile(const QString& source);
    // Deletes an item's file here and announces the new catalogue; a phone item is ignored.
    void remove(const TossbinItem& item);
    QCoro::Task<void> announceCatalogue();
    // Starts delivering an item of this computer to the phone; a phone item is ignored, and
    // while no device is paired or none is connected nothing is sent and the status says so.
    // Once its last byte leaves the status reads "Waiting for …" until the phone acknowledges
    // the file ("Sent … to …") or the receipt wait passes without it ("… didn't confirm").
    void sendToPhone(const TossbinItem& item);
    QCoro::Task<void> requestPull(TossbinItem item);
    void cancelSend();

    // ITossbinCentre.
    QCoro::Task<void> handlePayload(Payload payload) override;
    QCoro::Task<void> receivePeerToPeer(QUuid transferID, QUuid itemID, QString name, qint64 size,
                                        PieceOpener opener) override;
    QCoro::Task<void> useTossbinItemInWorker(QUuid itemID, WorkerID workerID) override;

    // The transfers: the fast road first, then inline; the inline send; the three steps of
    // an inline arrival; a fast arrival (of `size` bytes, when the offer said).
    QCoro::Task<void> deliver(QString file, TossbinItem item);
    QCoro::Task<void> sendInline(QString file, TossbinItem item);
    void beginIncoming(const TossbinFileBegin& begin);
    void appendIncoming(const QUuid& transferID, const QByteArray& bytes);
    void finishIncoming(const QUuid& transferID, bool cancelled);
    QCoro::Task<void> receiveFast(QUuid transferID, QUuid itemID, QString name, PieceOpener opener,
                                  std::optional<qint64> size = std::nullopt);

    // The tasks the centre started and nobody awaits.
    [[nodiscard]] async::LaunchedTasks& tasks() { return m_tasks; }

Q_SIGNALS:
    void macItemsChanged();
    void deviceItemsChanged();
    void sendingNameChanged();
    void sendingFractionChanged();
    void statusChanged();
    void idByNameChanged();
    void cancelRequestedChanged();

private:
    // One inline arrival in progress.
    struct IncomingTransfer {
        std::shared_ptr<TossbinFolder::Descriptor> handle;
        QString partialName;
        QString name;
        QUuid itemID;
        qint64 written = 0;
    };

    // Sets the status text and starts its clearing.
    void setStatus(const QString& text);
    // The file's last byte left: its receipt is awaited, for the receipt wait at most.
    void awaitReceipt(const TossbinItem& item, bool fast);
    [[nodiscard]] QString recipientName() const;
    void clearStatusLater(const QString& text);
    QCoro::Task<void> sendReceipt(QUuid itemID);
    void announceLater();
    void deleteMacItem(const QUuid& itemID);
    void endSending();
    void dropIncoming(const QUuid& transferID);
    [[nodiscard]] static QString partialNameOf(const QUuid& transferID);

    Deps m_deps;
    TossbinFolder m_folder;
    std::function<QStringList()> m_pairedDevices;
    QHash<QUuid, AwaitedReceipt> m_awaitingReceipt;
    SendPayload m_sendPayload;
    P2PSend m_p2pSend;
    Tracked<QList<TossbinItem>> m_macItems{[this] { Q_EMIT macItemsChanged(); }};
    Tracked<QList<TossbinItem>> m_deviceItems{[this] { Q_EMIT deviceItemsChanged(); }};
    Tracked<std::optional<QString>> m_sendingName{[this] { Q_EMIT sendingNameChanged(); }};
    Tracked<double> m_sendingFraction{[this] { Q_EMIT sendingFractionChanged(); }};
    Tracked<std::optional<QString>> m_status{[this] { Q_EMIT statusChanged(); }};
    Tracked<QHash<QString, QUuid>> m_idByName{[this] { Q_EMIT idByNameChanged(); }};
    Tracked<bool> m_cancelRequested{[this] { Q_EMIT cancelRequestedChanged(); }};
    QHash<QUuid, IncomingTransfer> m_incoming;
    // One timer per status text set; each clears only its own text. Stopped with the centre.
    std::list<std::unique_ptr<async::ClockTimer>> m_statusTimers;
    std::function<bool()> m_connected;
    QHash<QUuid, std::shared_ptr<async::ClockTimer>> m_receiptTimers;
    std::chrono::milliseconds m_receiptWait = kReceiptWait;
    async::LaunchedTasks m_tasks;
};

} // namespace quillmar::runtime
