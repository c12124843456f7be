#pragma once
// The runtime's outbox records: the documents waiting in each case's shared outbox
// (`outboxDocumentsBySession`) and in each worker's own (`outboxDocumentsByID`), which the
// registry snapshot carries to the phones; the end-of-turn outbox scan that shows a worker's
// new outbox files in its chat, and the surfaced ledger that remembers what each worker showed
// (rebuilt at start-up from what the cases' outboxes already hold); the phone's listings of an
// outbox, the report of an install check, and the phone's run actions, which send a worker's
// drafted e-mail or text once and leave a receipt beside the draft.
//
// Browser capture: the switch that turns the capture server for the extension and the capture
// inbox for the Safari handler's drop files on and off together, tells the handler through the
// shared suite whether captures are wanted, and the phones the computer's runtime status.
//
// Main thread only. The listings read the disk synchronously (attributes only); the scan reads
// the text of the files it shows, each opened without following a link. Each property is
// written only when its value changed. Outbox file names reach log lines only escaped and cut;
// file contents never do, nor do a run action's credentials or drafts.

#include "QuillmarCompanion/Runtime/Capture/CaptureIngressServer.h"
#include "QuillmarCompanion/Runtime/Capture/RunActionPorts.h"
#include "QuillmarCompanion/Runtime/Ports/IBroadcaster.h"
#include "QuillmarCompanion/Runtime/Ports/ICapabilityOwners.h"
#include "QuillmarCompanion/Runtime/Ports/IDocumentRestyler.h"
#include "QuillmarCompanion/Runtime/Ports/IIdentity.h"
#include "QuillmarCompanion/Runtime/Ports/IInboundCentres.h"
#include "QuillmarCompanion/Runtime/Ports/IOutboxCenter.h"
#include "QuillmarCompanion/Runtime/Ports/IOutboxListing.h"
#include "QuillmarCompanion/Runtime/Ports/IOutboxSurfacing.h"
#include "QuillmarCompanion/Runtime/Ports/IRuntimeFacts.h"
#include "QuillmarCompanion/Runtime/Ports/ISquads.h"
#include "QuillmarCompanion/Runtime/Ports/IWorkerState.h"
#include "QuillmarCompanion/Runtime/Support/LateBound.h"
#include "QuillmarCompanion/Runtime/Support/ServiceBasics.h"
#include "QuillmarCompanion/Runtime/Support/Tracked.h"

#include "QuillmarCore/Capture/SafariCaptureInbox.h"
#include "QuillmarCore/Outbox/SurfacedLedger.h"
#include "QuillmarCore/Process/CommandRunner.h"

#include "models/Capture/InstallEvalResult.h"
#include "models/Capture/OutboxDocument.h"
#include "models/Foundation/Date.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace quillmar::runtime {

class IFleet;
class IInlineArtifacts;
class RuntimeStores;
class IEngineProviders;
class IStatusLine;

class CaptureOutboxService final : public QObject, public IOutboxSurfacing, public IWorkerState {
    Q_OBJECT
public:
    struct Deps {
        ServiceBasics basics;
        // Application Support; empty when the system lists none.
        QString applicationSupport;
        LateBound<IFleet> fleet{QStringLiteral("CaptureOutboxService.fleet")};
        LateBound<RuntimeStores> stores{QStringLiteral("CaptureOutboxService.stores")};
        LateBound<IStatusLine> status{QStringLiteral("CaptureOutboxService.status")};
        LateBound<IIdentity> identity{QStringLiteral("CaptureOutboxService.identity")};
        LateBound<IBroadcaster> broadcaster{QStringLiteral("CaptureOutboxService.broadcaster")};
        // What each worker already showed, as the case outbox listing asks it: this service's own
        // ledger unless the runtime is composed with another outbox surfacing.
        LateBound<IOutboxSurfacing> surfacing{QStringLiteral("CaptureOutboxService.surfacing")};
        // The inline artifacts each worker posted; the crews' planners and members.
        LateBound<IInlineArtifacts> messaging{QStringLiteral("CaptureOutboxService.messaging")};
        LateBound<ISquads> squads{QStringLiteral("CaptureOutboxService.squads")};
        // The re-render of a case's document: the renderers, the engines that run them, and the
        // outbox centre that lists the result.
        LateBound<IDocumentRestyler> restyler{QStringLiteral("CaptureOutboxService.restyler")};
        LateBound<IEngineProviders> engines{QStringLiteral("CaptureOutboxService.engines")};
        LateBound<IOutboxCenter> outboxCenter{QStringLiteral("CaptureOutboxService.outboxCenter")};
        // Runs the container engine's programs for a re-render.
        process::CommandRunner engineRunner = process::CommandRunner::live();
        // Called by the outbox scan between listing a worker's outbox and reading its cards
        // (tests swap files in there); none in the program.
        std::function<void(const QString& outbox)> afterOutboxListing = {};
        // The run actions: the preview centre's container of a worker, the senders, and the
        // stored mail account the "quillmar-mail" connector sends with (none: the keychain's).
        LateBound<IPreviewCentre> preview{QStringLiteral("CaptureOutboxService.preview")};
        LateBound<IRunActionSenders> senders{QStringLiteral("CaptureOutboxService.senders")};
        std::function<QCoro::Task<StringMap>()> mailAccountSettings = {};
        // How an "Already sent …" answer shows the receipt's date (none: the user's locale, an
        // abbreviated date and a short time).
        std::function<QString(Date)> sentDateText = {};
        // Browser capture: how a capture is filed and which cases are offered (the capture
        // server's), how a drop file's capture is handed over (the capture inbox's), each
        // holding the runtime weakly; the server's ports, keychain service and app group.
        // Unset ones answer as for a runtime that is gone: nothing filed, no cases, not now.
        CaptureIngressServer::Ingest captureIngest = {};
        CaptureIngressServer::Cases captureCases = {};
        SafariCaptureInbox::Handle captureHandOver = {};
        CaptureIngressServer::Options captureIngressOptions = {};
        // Told where the case list is published while the server runs (empty once it stops),
        // so the registry's snapshots republish it.
        std::function<void(std::function<void(const QList<CaptureCase>&)>)> captureIngressHook = {};
    };

    // The reason the shared suite gives while browser capture is off.
    static constexpr QStringView kBrowserCaptureOffSentence =
        u"Browser capture is off in Quillmar on this computer \u2014 turn it on in Settings \u203a Browser capture.";

    // The answer when the case's solution has no renderer.
    static constexpr QStringView kNoRendererSentence =
        u"This case doesn\u2019t produce a document Quillmar knows how to re-render.";

    // The run actions' answers.
    static constexpr QStringView kNoOutboxSentence =
        u"This worker has no outbox on your computer \u2014 it may have been finished or restarted.";
    // A draft larger than this is not read.
    static constexpr qint64 kLargestDraft = 1024 * 1024;

    using DocumentsBySession = QHash<WorkSessionID, QList<OutboxDocument>>;
    using DocumentsByWorker = QHash<WorkerID, QList<OutboxDocument>>;

    explicit CaptureOutboxService(Deps deps, QObject* parent = nullptr);

    [[nodiscard]] Deps& ports() { return m_deps; }
    [[nodiscard]] QStringList unboundPorts() const;

    // The documents waiting in each case's shared outbox; a case without any has no entry.
    [[nodiscard]] const DocumentsBySession& outboxDocumentsBySession() const { return m_bySession.get(); }

    // The documents of each worker's own outbox that the chat does not show; a worker without
    // any has no entry.
    [[nodiscard]] const DocumentsByWorker& outboxDocumentsByID() const { return m_byWorker.get(); }
    [[nodiscard]] const outbox::SurfacedLedger& surfacedLedger() const { return m_ledger.get(); }

    // The end-of-turn outbox scan (also after a reattach and the deliverables copy): a crew
    // member's files go to the crew; otherwise the worker's documents are listed again and
    // recorded on its task, every new or changed showable file becomes one piece of a single
    // chat message sent to the phones, what was shown or held is remembered, and the registry
    // goes to the phones when the worker's or its case's documents changed. Never throws.
    QCoro::Task<void> surfaceOutbox(WorkerID worker) override;
    [[nodiscard]] QSet<QString> surfacedNames(const WorkerID& worker) const override;
    void forgetWorker(const WorkerID& worker) override;
    void forgetSession(const WorkSessionID& session, const QList<WorkerID>& workers) override;
    // Lists the worker's own outbox as documents again; true only when the stored list changed.
    bool refreshWorkerOutboxDocuments(const WorkerID& worker);
    // Adds the names the worker has shown (or held, or is assumed to have shown) to `names`.
    void addSurfacedNames(const WorkerID& worker, QSet<QString>& names) const;
    // Start-up: for each case none of whose workers has a run on record, what its outbox
    // already holds that the chat can show is assumed to be in its workers' chats.
    QCoro::Task<void> rebuildSurfacedLedger();

    // Turn end: the required deliverables of the worker's contract that lie in its case's work
    // tree but not in its outbox are copied there (regular files only, no link followed either
    // way), then the outbox is scanned. Silent on failure.
    QCoro::Task<void> copyDeliverablesToOutbox(WorkerID worker);

    // Removal: the worker's own documents go.
    void forget(const WorkerID& worker) override;
    QCoro::Task<void> releaseContainer(QString) override { co_return; }

    // Lists the case's shared outbox again, leaving out what the case's workers already
    // showed in their chats, with the case's only worker as author (none when it has several).
    // True when the stored list was added, replaced or removed.
    bool refreshSessionOutbox(const WorkSessionID& session);
    // Refreshes the outbox of every case this Mac owns (start-up).
    QCoro::Task<void> rescanOwnedOutboxes();
    // Whether the case's shared outbox holds any visible entry other than a link.
    [[nodiscard]] bool sessionOutboxHasFiles(const WorkSessionID& session) const;
    // A boxed worker's outbox in the staging root, from its record alone: the folder its
    // container name names when it exists, else the newest "<name key>-<suffix>__outbox" (the
    // suffix without "-"). None for a worker not in `workers` or no such folder.
    [[nodiscard]] std::optional<QString> workerOutboxFolder(const WorkerID& worker, const QList<Worker>& workers) const;
    // The case's shared outbox folder; none without Application Support.
    [[nodiscard]] std::optional<QString> sessionOutboxFolder(const WorkSessionID& session) const;

    // Puts the check's sentence into the status line and sends the result to every paired
    // device.
    QCoro::Task<void> reportInstallEval(InstallEvalResult result);
    // The output an externally running worker left for its automation run, handed out once.
    [[nodiscard]] std::optional<QString> pendingAutomationOutput(const WorkerID& worker);
    // "Install check: 87% field accuracy on reference documents." or
    // "Install check failed: <reason or unknown error>."
    [[nodiscard]] static QString installEvalSentence(const InstallEvalResult& result);

    // Renders the case's document again with the template, in the container of the case's
    // worker for the solution's renderer, and has the outbox centre list the cases again
    // after a render. The sentence for the user; none when the case or its folders are not
    // found.
    QCoro::Task<std::optional<QString>> rerenderCaseDocument(WorkSessionID sessionID, QString templateName);
    // The re-render as the session commands reach it. Holds this service weakly.
    [[nodiscard]] std::shared_ptr<ICaptureDocuments> documents();

    // The case outbox listing as other services reach it: a refresh that tells the phones
    // when the list changed. Holds this service weakly.
    [[nodiscard]] std::shared_ptr<IOutboxListing> listing();

    // A phone's run action: the worker's outbox found, the slot's receipt read (an earlier
    // send answers "Already sent …"), the draft handed to the connector's sender, a receipt
    // written after a successful send, and one answer through `reply`. A request id already
    // taken up gets no answer. Two overlapping requests for one slot never both send: the
    // later waits for the earlier and then finds its receipt. Nothing is answered once `stop`
    // is cancelled.
    QCoro::Task<void> runAction(RunActionRequest request, DeviceReply reply, async::CancellationToken stop = {});
    // Answers the request with success false, the summary and the detail.
    static QCoro::Task<void> replyRunActionFailure(QString summary, std::optional<QString> detail,
                                                   RunActionRequest request, DeviceReply reply);
    // The entry of `folder` named exactly `name`, else the first whose name matches ignoring
    // case (hidden ones skipped); none when nothing matches or the folder cannot be listed.
    [[nodiscard]] static std::optional<QString> locateFile(const QString& name, const QString& folder);
    // The ids of the run actions taken up during this run; it only grows.
    [[nodiscard]] const QSet<QUuid>& handledRunActionIDs() const { return m_handledRunActions.get(); }
    // The run actions as the phone's answers reach them. Holds this service weakly.
    [[nodiscard]] std::shared_ptr<IRunActions> runActions();

    // Browser capture on or off: readiness first, then the capture server (which may find no
    // port; capture is on all the same) with the first case list, the capture inbox, and the
    // runtime status to the phones. Turning on while on only publishes readiness; turning off
    // always sends the status. A call waits for the one running to finish. Never fails.
    QCoro::Task<void> setBrowserCaptureEnabled(bool enabled);
    // The running capture server: set exactly while browser capture is on.
    [[nodiscard]] CaptureIngressServer* captureIngress() const { return m_captureIngress.get(); }
    // Its port; none while off or when it found none.
    [[nodiscard]] const std::optional<quint16>& captureIngressPort() const { return m_captureIngressPort.get(); }
    [[nodiscard]] SafariCaptureInbox* safariCaptureInbox() const { return m_safariCaptureInbox.get(); }
    // The runtime facts with the capture ingress on while this service's server is set (else as
    // `rest` says), every other member from `rest`.
    [[nodiscard]] std::shared_ptr<IRuntimeFacts> runtimeFacts(std::shared_ptr<IRuntimeFacts> rest);

Q_SIGNALS:
    void captureIngressChanged();
    void captureIngressPortChanged();
    void safariCaptureInboxChanged();
    // A call of the browser-capture switch ended; a waiting one goes on.
    void browserCaptureSwitchFinished();
    void handledRunActionIDsChanged();
    // A slot's send ended; requests waiting for it look again.
    void runActionSlotReleased();
    void outboxDocumentsBySessionChanged();
    void outboxDocumentsByIDChanged();
    void surfacedLedgerChanged();

private:
    // The worker's outbox for a run action: the directory's, the preview container's, or the
    // one its record names.
    [[nodiscard]] std::optional<QString> runActionOutbox(const WorkerID& worker) const;

    Deps m_deps;
    Tracked<QSet<QUuid>> m_handledRunActions{[this] { Q_EMIT handledRunActionIDsChanged(); }};
    // "<worker>/<slot>" of every run action sending now.
    QSet<QString> m_sendingSlots;

    Tracked<DocumentsBySession> m_bySession{[this] { Q_EMIT outboxDocumentsBySessionChanged(); }};
    Tracked<DocumentsByWorker> m_byWorker{[this] { Q_EMIT outboxDocumentsByIDChanged(); }};
    Tracked<outbox::SurfacedLedger> m_ledger{[this] { Q_EMIT surfacedLedgerChanged(); }};

    QCoro::Task<void> turnBrowserCaptureOn();
    QCoro::Task<void> turnBrowserCaptureOff();
    QCoro::Task<void> sendRuntimeStatus();

    // Shared with a start in flight, which keeps it to the end of its step.
    std::shared_ptr<CaptureIngressServer> m_captureIngress;
    Tracked<std::optional<quint16>> m_captureIngressPort{[this] { Q_EMIT captureIngressPortChanged(); }};
    std::unique_ptr<SafariCaptureInbox> m_safariCaptureInbox;
    bool m_browserCaptureSwitching = false;
};

} // namespace quillmar::runtime
