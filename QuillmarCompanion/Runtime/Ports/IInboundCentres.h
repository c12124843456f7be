#pragma once
// The owners that a paired device's messages are handed to when nothing goes back to the
// sender but what the owner itself sends: the automation centre, the approval waiters of
// crews and hand-offs, the pending approvals, the supervisors' sessions, session edits, the
// vision pin, the preview, Tossbin and capture centres, the sandbox janitors, the ends of a
// worker's life and the attachments sent with a spawn.
//
// Every operation runs on the main thread. One that throws ends the message's handling; the
// owner logs what it logs.

#include "QuillmarCompanion/Runtime/Ports/DeviceReply.h"
#include "QuillmarCompanion/Runtime/Ports/ISandboxJanitors.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include "protocol/Messages/PayloadFwd.h"
#include "protocol/Messages/PreviewRequest.h"
#include "protocol/Messages/TossbinMessages.h"

#include "models/Approvals/ApprovalDecision.h"
#include "models/Automation/JSONValue.h"
#include "models/AutomationRules/Automation.h"
#include "models/Capture/BrowserCapture.h"
#include "models/Capture/CaptureIngestResult.h"
#include "models/Catalog/ModelRoute.h"
#include "models/Coding/StringMap.h"
#include "models/Sessions/Commands/SessionCommand.h"
#include "models/Sessions/Journal/SessionJournalEntry.h"
#include "models/Workers/SupervisorIntroduction.h"
#include "models/Coding/TypedID.h"
#include "models/Foundation/Date.h"

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace quillmar::runtime {

// The automation centre as the phone's changes reach it; with no automation engine each
// change does nothing and the list is empty.
class IAutomationCentre {
public:
    virtual ~IAutomationCentre() = default;
    // Whether the decision belonged to one of the centre's workflow approvals (and was taken).
    [[nodiscard]] virtual QCoro::Task<bool> resolveApproval(ApprovalDecision decision) = 0;
    virtual QCoro::Task<void> create(Automation automation) = 0;
    virtual QCoro::Task<void> update(Automation automation) = 0;
    virtual QCoro::Task<void> setEnabled(QString id, bool enabled) = 0;
    // The centre's `delete`, a reserved word here.
    virtual QCoro::Task<void> deleteAutomation(QString id) = 0;
    virtual QCoro::Task<void> runNow(QString id) = 0;
    // Every automation, sorted by name and then id, as a connecting device is sent them.
    [[nodiscard]] virtual QCoro::Task<QList<Automation>> automationList() = 0;
    // A post to the automation's webhook, with the token it presented: the HTTP status code to
    // answer. A centre without an automation engine refuses every post (404, one log line).
    [[nodiscard]] virtual QCoro::Task<int> handleWebhook(QString automationID, QString presentedToken, QByteArray body);

    // What the end of an automation worker's turn reports. `summary` is empty when the turn
    // gave none; there is no cost.
    struct WorkerTurnEnd {
        WorkerID workerID;
        bool success = false;
        QString summary;
        std::optional<JSONValue> structuredOutput;
        std::optional<bool> retryable;
        bool producedNothing = false;
    };

    // The turn ends of automation workers. Left as they are here, they are a centre without
    // an automation engine: no worker is in flight, no output decodes and nothing is reported.

    // The workers started for runs whose first turn end has not been reported yet.
    [[nodiscard]] virtual QSet<WorkerID> inFlightAutomationWorkers() const { return {}; }
    virtual void removeInFlightAutomationWorker(const WorkerID& workerID) { Q_UNUSED(workerID); }
    [[nodiscard]] virtual bool hasEngine() const { return false; }
    // The worker's result block as JSON; none when it is not valid JSON.
    [[nodiscard]] virtual std::optional<JSONValue> structuredOutput(const QString& output) const
    {
        Q_UNUSED(output);
        return std::nullopt;
    }
    // The centre's status callback.
    virtual void onStatus(const QString& line) { Q_UNUSED(line); }
    // A finished worker's outbox, for the output of a workflow agent step it served (copied
    // into the run's folder for the run's next command steps); nothing for any other worker.
    virtual void collectStepOutput(const WorkerID& workerID, const QString& outbox)
    {
        Q_UNUSED(workerID);
        Q_UNUSED(outbox);
    }
    // When the automation run the worker serves must end (its start plus the action's longest
    // runtime); none without a run or a limit, and always none without an engine.
    [[nodiscard]] virtual QCoro::Task<std::optional<Date>> deadlineForWorker(WorkerID workerID);
    // The engine finishes, retries or hands on the run the worker served.
    virtual QCoro::Task<void> workerFinished(WorkerTurnEnd turnEnd)
    {
        Q_UNUSED(turnEnd);
        co_return;
    }
};

// One table of in-app approval cards waiting for an answer (the crews' or the hand-offs').
class IApprovalWaiters {
public:
    virtual ~IApprovalWaiters() = default;
    // True when the table held a waiter for the decision's request, which is then resumed.
    [[nodiscard]] virtual QCoro::Task<bool> resumeApprovalWaiter(ApprovalDecision decision) = 0;
};

// The approval requests pending on this Mac.
class IPendingApprovals {
public:
    virtual ~IPendingApprovals() = default;
    // Settles the pending request the decision names. `decider` is the paired device the
    // decision came from: it is recorded as the one who decided, and a decision that names
    // another decider is refused. A late or duplicate decision is dropped with its log line.
    virtual QCoro::Task<void> applyApprovalDecision(ApprovalDecision decision, QString source, DeviceID decider) = 0;
};

// Supervisors on other machines and the sessions they hold authority over.
class ISupervisorPeers {
public:
    virtual ~ISupervisorPeers() = default;
    // Refuses an introduction a peer makes of itself or one whose keys or relay token this
    // Mac cannot use; otherwise records the supervisor and catches up its sessions.
    virtual QCoro::Task<void> acceptSupervisorIntroduction(SupervisorIntroduction introduction, DeviceID sender) = 0;
    // Folds a page of a session's journal, unless the sender is not the session's recorded
    // authority.
    virtual QCoro::Task<void> foldSessionJournal(WorkSessionID sessionID, QList<SessionJournalEntry> entries,
                                                 bool hasMore, qint64 gap, DeviceID sender) = 0;
};

// Session and task edits sent by a device.
class ISessionCommands {
public:
    virtual ~ISessionCommands() = default;
    virtual QCoro::Task<void> performSessionCommand(SessionCommand command) = 0;
};

// The vision-model route picked on the phone.
class IVisionPinIntake {
public:
    virtual ~IVisionPinIntake() = default;
    // Stores the pin (none removes it), sets the runtime's pin and tells every paired device.
    virtual QCoro::Task<void> applyVisionPinFromPhone(std::optional<RoutePick> pin) = 0;
};

// The preview centre: web sockets into a worker's development server, and the container a
// worker runs in.
class IPreviewCentre {
public:
    virtual ~IPreviewCentre() = default;
    // What the socket receives goes back through `reply`.
    virtual QCoro::Task<void> openSocket(QUuid socketID, WorkerID workerID, QString path, StringMap headers,
                                         DeviceReply reply) = 0;
    virtual QCoro::Task<void> sendSocketData(QUuid socketID, bool isText, QByteArray data) = 0;
    virtual QCoro::Task<void> closeSocket(QUuid socketID) = 0;
    // The container of the worker; none when the centre knows none.
    [[nodiscard]] virtual std::optional<QString> containerName(WorkerID workerID) const = 0;
    // A request to a worker's development server, answered through `reply`.
    virtual QCoro::Task<void> handle(PreviewRequest request, DeviceReply reply) = 0;
    // Forgets the worker's preview state; with `closeSockets` its open sockets are cancelled.
    virtual void forget(const WorkerID& workerID, bool closeSockets) = 0;
    // Looks for a development server's port in a chunk of the worker's terminal output. A
    // centre without previews looks for nothing.
    virtual void sniffPort(const WorkerID& workerID, const QByteArray& output)
    {
        Q_UNUSED(workerID);
        Q_UNUSED(output);
    }
    // Records the container the worker runs in (none: it runs in none). A centre without
    // previews records nothing.
    virtual void setContainerName(const WorkerID& workerID, std::optional<QString> containerName)
    {
        Q_UNUSED(workerID);
        Q_UNUSED(containerName);
    }
};

// The Tossbin centre: files dropped between the phone and this Mac.
class ITossbinCentre {
public:
    // Opens one sealed piece received over the bulk channel; throws when it does not open.
    using PieceOpener = std::function<QByteArray(const QByteArray&)>;

    virtual ~ITossbinCentre() = default;
    // The catalog, file transfer and receipt messages, whole.
    virtual QCoro::Task<void> handlePayload(Payload payload) = 0;
    // Receives an offered file over the peer-to-peer bulk channel; `size` is the size the
    // offer announced, which the received file must have.
    virtual QCoro::Task<void> receivePeerToPeer(QUuid transferID, QUuid itemID, QString name, qint64 size,
                                                PieceOpener opener) = 0;
    // The items whose files lie on this Mac, and the folder that holds them.
    [[nodiscard]] virtual QList<TossbinItem> macItems() const = 0;
    [[nodiscard]] virtual QString folder() const = 0;
    // Copies the item into the worker's inbox and tells the worker.
    virtual QCoro::Task<void> useTossbinItemInWorker(QUuid itemID, WorkerID workerID) = 0;
};

// A device's pull of a Tossbin item that lies on this Mac.
class ITossbinPulls {
public:
    virtual ~ITossbinPulls() = default;
    // Sends the item to the device when it is on this Mac; an unknown item is ignored.
    virtual QCoro::Task<void> answerTossbinPull(QUuid itemID, DeviceID device) = 0;
};

// A field session running now: a wearable camera streaming to this computer, a vision model
// guiding it turn by turn.
struct LiveFieldSession {
    QUuid sessionID;
    std::optional<QString> solutionID;
    int turns = 0;
    Date startedAt;

    friend bool operator==(const LiveFieldSession&, const LiveFieldSession&) = default;
};

// The capture centre and the filing of browser captures.
class ICaptureCentre {
public:
    virtual ~ICaptureCentre() = default;
    // Capture sessions, frames, media transfers and automation events, whole.
    virtual QCoro::Task<void> handlePayload(Payload payload) = 0;
    // Files the capture into a session: the session and task it landed in, or none (no
    // session manager).
    [[nodiscard]] virtual QCoro::Task<std::optional<CaptureIngestResult>> ingestCapture(BrowserCapture capture) = 0;

    // The field sessions live now, in the centre's own order. A centre without field sessions
    // keeps these answers: none, nothing to tell, nothing to end.
    [[nodiscard]] virtual QList<LiveFieldSession> liveSessions() const { return {}; }
    // `changed` is called after every start or end of a live session, and after a session's
    // turn count moves, for as long as `context` lives.
    virtual void observeLiveSessions(QObject* context, std::function<void()> changed)
    {
        Q_UNUSED(context);
        Q_UNUSED(changed);
    }
    // Ends the session and tells the paired phone why; a session no longer live only repeats
    // the message to the phone.
    virtual QCoro::Task<void> endLiveSession(QUuid sessionID, QString reason)
    {
        Q_UNUSED(sessionID);
        Q_UNUSED(reason);
        co_return;
    }
};

// The end of a worker's life, asked for from a device. Neither throws.
class IWorkerSupervision {
public:
    virtual ~IWorkerSupervision() = default;
    virtual QCoro::Task<void> removeWorker(WorkerID workerID) = 0;
    // Ends the worker and, with `commit`, commits and pushes its work.
    virtual QCoro::Task<void> finishWorker(WorkerID workerID, bool commit) = 0;
};

// Files the phone sends along with a spawn, buffered until the worker exists. None answers
// the phone; a transfer declared larger than `kMaximumTransferBytes` is refused there.
class ILaunchAttachments {
public:
    static constexpr qint64 kMaximumTransferBytes = 26'214'400;

    virtual ~ILaunchAttachments() = default;
    // One complete file.
    virtual QCoro::Task<void> acceptSpawnAttachment(QString name, QByteArray data, QString workerName) = 0;
    virtual QCoro::Task<void> beginAttachmentTransfer(QString workerName, QUuid transferID, QString name,
                                                      qint64 totalBytes) = 0;
    virtual QCoro::Task<void> appendAttachmentChunk(QUuid transferID, QByteArray data) = 0;
    virtual QCoro::Task<void> endAttachmentTransfer(QUuid transferID, bool cancelled) = 0;
};

} // namespace quillmar::runtime
