#pragma once
// The device capture centre: what the paired phone and the wearable cameras behind it send.
// Media files arrive as a begin, chunks and an end, written as they come into a partial file
// of the private staging folder and staged under the transfer id; an automation event from the
// phone claims its staged files through "capture-transfer://<id>" attachments, each copied into
// the automation spool, before it goes to the engine; live field sessions start, take frames
// and end from either side. Problems reach the user only through the status hook; nothing is
// thrown to the caller. Main thread only; the hooks hold their owners weakly.

#include "QuillmarCompanion/Runtime/Capture/IFieldSessionParts.h"
#include "QuillmarCompanion/Runtime/Ports/IInboundCentres.h"

#include "models/Automation/AutomationEvent.h"
#include "models/Solutions/Solution.h"

#include <QHash>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace quillmar::runtime {

class ILiveVisionWatcher;

class CaptureCenter final : public QObject, public ICaptureCentre {
    Q_OBJECT

public:
    // The most bytes one transfer may bring: exactly this many are staged, one more is not.
    static constexpr qint64 kMaximumTransferBytes = 536'870'912;
    // The most bytes of a sender's file name kept in a staged name ("<id>-<name>"), so that
    // the whole name stays inside the 255 bytes file systems allow.
    static constexpr qsizetype kMaximumNameBytes = 200;
    static constexpr QStringView kWatcherPrefix = u"quillmar-watcher-";

    // Each is optional: a step whose hook is absent is skipped.
    struct Hooks {
        std::function<QCoro::Task<void>(AutomationEvent)> submitEvent;
        // Copies a staged file into the automation spool; throws the spool's error.
        std::function<QCoro::Task<EventAttachment>(QString)> spoolFile;
        // To every paired device.
        std::function<QCoro::Task<void>(Payload)> sendPayload;
        std::function<void(QString)> onStatus;
        std::function<std::shared_ptr<IUsageLedger>()> usageLedger;
        std::shared_ptr<ILiveVisionWatcher> spawnWatcher;
        std::function<QCoro::Task<std::optional<SolutionJob>>(std::optional<QString>, QString)> resolveJob;
    };

    struct Deps {
        Hooks hooks;
        std::shared_ptr<IFieldSessionParts> parts;
        // Where the staging folder goes; it may make the folders above it, and throws when
        // there is none. Asked at the first transfer, which makes the folder when missing.
        std::function<QString()> stagingFolder;
        // The folder may be there from an earlier run: it is looked for at once, and what that
        // run left in it is removed.
        bool sweepAtStart = true;
        // `kMaximumTransferBytes`, or less where a test needs to reach it.
        qint64 maximumTransferBytes = kMaximumTransferBytes;
    };

    explicit CaptureCenter(Deps deps, QObject* parent = nullptr);
    ~CaptureCenter() override;

    // "<temporary folder>/QuillmarCapture/partials".
    [[nodiscard]] static QString stagingFolderUnder(const QString& temporaryFolder);
    // "/", "\", ":", NUL and every line break become "_"; an empty result is "capture".
    [[nodiscard]] static QString sanitizedFileName(const QString& name);
    // At most `kMaximumNameBytes` of UTF-8, cut at a character boundary.
    [[nodiscard]] static QString cutFileName(const QString& name);

    // The transfer, automation event and field session messages; every other case is ignored.
    QCoro::Task<void> handlePayload(Payload payload) override;
    // Browser captures are the capture ingest's: none here.
    QCoro::Task<std::optional<CaptureIngestResult>> ingestCapture(BrowserCapture capture) override;

    [[nodiscard]] QList<LiveFieldSession> liveSessions() const override;
    void observeLiveSessions(QObject* context, std::function<void()> changed) override;
    QCoro::Task<void> endLiveSession(QUuid sessionID, QString reason) override;
    // Tears the session down, then tells the paired devices, whether or not it was live.
    QCoro::Task<void> endSession(QUuid sessionID, QString reason);

    // The staged file of a transfer received whole and not yet claimed.
    [[nodiscard]] std::optional<QString> stagedFile(const QUuid& transferID) const;
    [[nodiscard]] bool isReceiving(const QUuid& transferID) const { return m_incoming.contains(transferID); }
    [[nodiscard]] std::shared_ptr<IFieldCoordinator> coordinator(const QUuid& sessionID) const;
    // Whether the session holds a LiveKit ingress, a media server, a frame sampler.
    [[nodiscard]] bool hasLiveKitIngress(const QUuid& sessionID) const { return m_liveKitIngresses.contains(sessionID); }
    [[nodiscard]] bool hasMediaServer(const QUuid& sessionID) const { return m_ingests.contains(sessionID); }
    [[nodiscard]] bool hasSampler(const QUuid& sessionID) const { return m_samplers.contains(sessionID); }

Q_SIGNALS:
    // After a live session started or ended, or its turns moved.
    void liveSessionsChanged();

private:
    struct Incoming {
        // Open for writing, after the last byte written; closed when the transfer ends.
        int fd = -1;
        QString partialPath;
        QString filename;
        std::optional<QString> contentType;
        qint64 declaredBytes = 0;
        qint64 written = 0;
    };

    void status(const QString& text) const;
    void sweepStagingFolder() const;
    // The staging folder, made when missing; none (said in the log) when it cannot be had.
    [[nodiscard]] std::optional<QString> openStagingFolder();
    [[nodiscard]] QString partialPath(const QUuid& transferID) const;

    void beginTransfer(const CaptureMediaBegin& begin);
    void appendChunk(const QUuid& transferID, const QByteArray& data);
    void endTransfer(const QUuid& transferID, bool cancelled);
    // Drops the transfer and its partial file, with the status line given (none when empty).
    void cancelTransfer(const QUuid& transferID, const QString& statusText);
    QCoro::Task<void> settleAndSubmit(AutomationEvent event);

    QCoro::Task<void> startSession(CaptureSessionStart start);
    QCoro::Task<void> startWatcher(CaptureSessionStart start, std::shared_ptr<ILiveKitIngress> ingress,
                                   std::shared_ptr<IFieldCoordinator> coordinator);
    void keepFrame(const QUuid& sessionID, FieldFrame frame);
    QCoro::Task<void> teardown(QUuid sessionID);
    // Whether `coordinator` is still the live one of its session (no end or new start came).
    [[nodiscard]] bool isCurrent(const QUuid& sessionID, const std::shared_ptr<IFieldCoordinator>& coordinator) const;

    Hooks m_hooks;
    std::shared_ptr<IFieldSessionParts> m_parts;
    std::function<QString()> m_stagingFolder;
    // Empty until the first transfer found the folder.
    QString m_partialDir;
    qint64 m_maximumTransferBytes;
    QHash<QUuid, Incoming> m_incoming;
    QHash<QUuid, QString> m_ready;
    QHash<QUuid, std::shared_ptr<IFieldCoordinator>> m_liveSessions;
    QHash<QUuid, std::shared_ptr<ILiveKitIngress>> m_liveKitIngresses;
    QHash<QUuid, std::shared_ptr<IMentraIngestServer>> m_ingests;
    QHash<QUuid, std::shared_ptr<IMentraFrameSampler>> m_samplers;
    // The starts still choosing their vision client, by session: an end meanwhile removes the
    // entry, and a later start replaces it, so only the latest start of a live session goes on.
    QHash<QUuid, quint64> m_startingSessions;
    quint64 m_startCount = 0;
};

} // namespace quillmar::runtime
