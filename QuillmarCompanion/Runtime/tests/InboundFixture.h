/*
 * Drives the runtime's handling of device messages from a payload to its recorded effects.
 * `InboundFixture` replaces the runtime its base composed with one whose environment also holds
 * the fakes defined here. A test sets the fakes' answers through their public fields, calls
 * `deliver`, and then reads `calls` for the order of what happened and `replies` for what was sent
 * back. Details that a log line leaves out are in some fakes kept in fields of their own, such as
 * `decisions`.
 */
#pragma once
// A runtime over real stores whose inbound router reaches recording fakes for every owner a
// device's message goes to; every fake writes into the hub fixture's one call log, which the
// tests compare whole. Payloads reach the router as a link delivers them: written to wire
// JSON and read back leniently.

#include "QuillmarCompanion/Runtime/Router/InboundRouter.h"
#include "QuillmarCompanion/Runtime/Supervisors/SupervisorService.h"

#include "adapters/Terminal/TerminalInbox.h"

#include "protocol/Messages/LenientPayload.h"

#include "HubFixture.h"
#include "support/RecordingAutomationCentre.h"
#include "support/RecordingCaptureCentre.h"
#include "support/RecordingPairingCentre.h"
#include "support/RecordingPreviewCentre.h"
#include "support/RecordingTerminals.h"
#include "support/RecordingTossbinCentre.h"

#include <QHash>

#include <functional>
#include <memory>
#include <optional>

namespace quillmar::runtime::tests {

// Gives the name of the payload's case as a string, which lets a log line identify a payload
// without its contents.
inline QString caseText(const Payload& payload) { return textView(payload.caseName()).toString(); }

// (A fake hands back a copy of a member: QCoro's `co_return member;` would move it out.)

// The payload as the link reads it from the wire.
inline Payload wire(const QByteArray& json) { return decodeJson<LenientPayload>(json).payload; }
// Encodes the payload and hands the bytes to the overload above, so the router sees only what
// survives the JSON form.
inline Payload wire(const Payload& payload) { return wire(encodeJson(payload)); }

// One class plays two owners, and `name` tells their lines apart: the fixture's instances write
// "crews.resumeApprovalWaiter" and "handoffs.resumeApprovalWaiter".
class FakeApprovalWaiters final : public IApprovalWaiters {
public:
    // Inside the initialisers `log` and `name` mean the parameters, so it is those that are moved
    // from, not the members.
    FakeApprovalWaiters(CallLog log, QString name) : log(std::move(log)), name(std::move(name)) {}
    QCoro::Task<bool> resumeApprovalWaiter(ApprovalDecision) override
    {
        log->append(name + u".resumeApprovalWaiter");
        co_return holdsWaiter;
    }
    CallLog log;
    QString name;
    // What `resumeApprovalWaiter` answers. It is false until a test sets it, and it can differ
    // between the two instances.
    bool holdsWaiter = false;
};

class FakePendingApprovals final : public IPendingApprovals {
public:
    explicit FakePendingApprovals(CallLog log) : log(std::move(log)) {}
    QCoro::Task<void> applyApprovalDecision(ApprovalDecision decision, QString source, DeviceID decider) override
    {
        // The line names the source and the deciding device; the decision itself goes to
        // `decisions`, in order of arrival.
        log->append(u"applyApprovalDecision " + source + u" by " + decider.description());
        decisions.append(decision);
        co_return;
    }
    CallLog log;
    QList<ApprovalDecision> decisions;
};

class FakeSandboxJanitors final : public ISandboxJanitors {
public:
    explicit FakeSandboxJanitors(CallLog log) : log(std::move(log)) {}
    // Not a coroutine itself: it returns the task that `note` makes, so the line is written by
    // `note`.
    QCoro::Task<void> reapOrphanContainers(Sweep sweep) override { return note(u"reapOrphanContainers", sweep); }
    QCoro::Task<void> reclaimStoppedContainers(Sweep sweep) override
    {
        return note(u"reclaimStoppedContainers", sweep);
    }
    // Takes no sweep, so it writes its own line instead of going through `note`.
    QCoro::Task<void> markContainerlessWorkersOffline() override
    {
        log->append(QStringLiteral("markContainerlessWorkersOffline"));
        co_return;
    }
    CallLog log;

private:
    // `what` is a view that the coroutine does not own. The callers pass string literals, which
    // live for the whole program; a temporary string would not be a valid argument if the task
    // ever waited.
    QCoro::Task<void> note(QStringView what, Sweep sweep)
    {
        // For example, a forced sweep gives "reapOrphanContainers forced"; a sweep of another kind
        // is written as periodic.
        log->append(what + (sweep == Sweep::forced ? u" forced" : u" periodic"));
        co_return;
    }
};

class FakeWorkerSupervision final : public IWorkerSupervision {
public:
    explicit FakeWorkerSupervision(CallLog log) : log(std::move(log)) {}
    QCoro::Task<void> removeWorker(WorkerID workerID) override
    {
        log->append(u"removeWorker " + workerID.description());
        co_return;
    }
    QCoro::Task<void> finishWorker(WorkerID workerID, bool commit) override
    {
        // Both values of the flag are spelled out, so a line ends in " commit" or " no commit" and
        // a test can tell them apart.
        log->append(u"finishWorker " + workerID.description() + (commit ? u" commit" : u" no commit"));
        co_return;
    }
    CallLog log;
};

// Runs no terminal: calls that would act on one only write a line starting with `name`, so several
// drivers can share a log.
class FakeTerminalDriver final : public terminal::TerminalDriver {
public:
    FakeTerminalDriver(CallLog log, QString name) : log(std::move(log)), name(std::move(name)) {}
    // The handler is not kept, so this driver never produces output by itself; a test supplies
    // earlier output through `buffered`.
    void setOnOutput(OutputHandler) override { log->append(name + u".setOnOutput"); }
    void startTerminal() override { log->append(name + u".startTerminal"); }
    // The bytes are read as UTF-8 for the log, so input that is not valid UTF-8 shows replacement
    // characters there.
    void writeInput(QByteArray bytes) override { log->append(name + u".writeInput " + QString::fromUtf8(bytes)); }
    void resize(qint64 cols, qint64 rows) override
    {
        // A resize to 80 columns and 24 rows on a driver named "t" gives "t.resize 80x24".
        log->append(name + u".resize " + QString::number(cols) + u"x" + QString::number(rows));
    }
    QCoro::Task<QList<TerminalChunk>> replay() override
    {
        log->append(name + u".replay");
        // Because the copy is what moves out, `buffered` stays filled and a second replay gives
        // the same chunks.
        QList<TerminalChunk> copy = buffered;
        co_return copy;
    }
    std::optional<QString> rootDirectory() const override { return std::nullopt; }
    QString backendLabel() const override { return QStringLiteral("pty"); }
    void pauseOutput() override { log->append(name + u".pauseOutput"); }
    void resumeOutput() override { log->append(name + u".resumeOutput"); }
    CallLog log;
    QString name;
    QList<TerminalChunk> buffered;
};

// An agent adapter that is also its worker's terminal file host, doing its file work as the
// terminal handles do: through a real terminal inbox over the worker's folder, which stages
// into its "quillmar-inbox". `storedPath` and `tree`, when set, answer in place of the inbox.
class FakeFileHostAdapter final : public StubAgent, public terminal::TerminalFileHost {
public:
    // The inbox folder is derived from the worker folder: for "/tmp/t/worker" it is
    // "/tmp/t/worker/quillmar-inbox". The inbox also receives the worker folder itself.
    FakeFileHostAdapter(CallLog log, const QString& workerFolder)
        : log(std::move(log)),
          inbox(terminal::TerminalInbox::Location{workerFolder + u"/quillmar-inbox", QStringLiteral("quillmar-inbox"),
                                                  false},
                workerFolder)
    {
    }
    QCoro::Task<> handle(WorkerCommand command) override
    {
        // Logged before the check on `fails`, so a command that fails still leaves its line.
        log->append(u"adapter.handle " + rawValue(command.kind));
        // As this is a coroutine, the exception is held in the task and thrown where the task is
        // awaited, not at the call to `handle`.
        if (fails)
            throw std::runtime_error("the agent is gone");
        co_return;
    }
    // The answer is the inbox's own, so a transfer it refuses is refused here too. The later calls
    // name the transfer by the same `transferID`.
    bool beginFile(QUuid transferID, QString filename) override
    {
        log->append(u"beginFile " + filename);
        return inbox.beginFile(transferID, filename);
    }
    void appendFile(QUuid transferID, QByteArray data) override
    {
        log->append(u"appendFile " + QString::fromUtf8(data));
        // The transfer limit is handed to the inbox with each chunk; this adapter does no counting
        // of its own.
        inbox.appendFile(transferID, data, kMaximumTransferBytes);
    }
    std::optional<QString> finishFile(QUuid transferID) override
    {
        log->append(QStringLiteral("finishFile"));
        // The inbox finishes the transfer even when `storedPath` is set. Only the returned path is
        // replaced, so the file work is still done and the transfer is not left open.
        std::optional<QString> placed = inbox.finishFile(transferID);
        return storedPath ? storedPath : placed;
    }
    void cancelFile(QUuid transferID) override
    {
        log->append(QStringLiteral("cancelFile"));
        inbox.cancelFile(transferID);
    }
    std::optional<QString> importFile(QString path) override
    {
        // The path is left out of the line, unlike in `listDirectory`.
        log->append(QStringLiteral("importFile"));
        return inbox.importFile(path);
    }
    QList<TerminalTreeEntry> listDirectory(QString path) override
    {
        log->append(u"listDirectory " + path);
        // A set `tree` is returned without asking the inbox. An empty list counts as set and gives
        // an empty listing; only an unset `tree` falls through to the real folder.
        return tree ? *tree : inbox.listDirectory(path);
    }
    // The "host." prefix keeps input sent to the file host apart from input sent to a terminal
    // driver, whose lines start with the driver's name.
    void writeInput(QByteArray bytes) override { log->append(u"host.writeInput " + QString::fromUtf8(bytes)); }
    CallLog log;
    terminal::TerminalInbox inbox;
    bool fails = false;
    std::optional<QString> storedPath;
    std::optional<QList<TerminalTreeEntry>> tree;
};

class FakeLaunchAttachments final : public ILaunchAttachments {
public:
    explicit FakeLaunchAttachments(CallLog log) : log(std::move(log)) {}
    // The attachment's bytes are not recorded; the line holds its name and the worker it is for.
    QCoro::Task<void> acceptSpawnAttachment(QString name, QByteArray, QString workerName) override
    {
        return note(u"acceptSpawnAttachment " + name + u" for " + workerName);
    }
    QCoro::Task<void> beginAttachmentTransfer(QString workerName, QUuid, QString name, qint64 totalBytes) override
    {
        // For a 12-byte "a.txt" meant for Zedaz the line is "beginAttachmentTransfer a.txt for
        // Zedaz 12". The transfer ID is left out here and in the chunk and end lines, so expected
        // lines need no ID.
        return note(u"beginAttachmentTransfer " + name + u" for " + workerName + u" " + QString::number(totalBytes));
    }
    QCoro::Task<void> appendAttachmentChunk(QUuid, QByteArray data) override
    {
        return note(u"appendAttachmentChunk " + QString::fromUtf8(data));
    }
    QCoro::Task<void> endAttachmentTransfer(QUuid, bool cancelled) override
    {
        // The plain line means that the transfer ended normally; only a cancelled one gets the
        // extra word.
        return note(cancelled ? QStringLiteral("endAttachmentTransfer cancelled")
                              : QStringLiteral("endAttachmentTransfer"));
    }
    CallLog log;

private:
    // Takes the line by value because callers build it from temporaries: the coroutine then owns
    // its text.
    QCoro::Task<void> note(QString line)
    {
        log->append(std::move(line));
        co_return;
    }
};

// Records which question was asked, by whom; answers nothing.
class FakeDeviceAnswers final : public IDeviceAnswers {
public:
    explicit FakeDeviceAnswers(CallLog log) : log(std::move(log)) {}
    // The reply function is left unnamed and goes unused, here and in the methods below, so a
    // question routed to this fake adds no "reply" line and nothing to the fixture's `replies`.
    // The request's contents are dropped as well.
    QCoro::Task<void> voiceRequest(Payload::VoiceRequestCase, DeviceID d, DeviceReply) override
    {
        return note(u"voiceRequest", d);
    }
    QCoro::Task<void> syncRequest(Payload::SyncRequestCase, DeviceID d, DeviceReply) override
    {
        return note(u"syncRequest", d);
    }
    QCoro::Task<void> screenshotRequest(Payload::ScreenshotRequestCase, DeviceID d, DeviceReply) override
    {
        return note(u"screenshotRequest", d);
    }
    QCoro::Task<void> knowledgeRequest(Payload::KnowledgeRequestCase, DeviceID d, DeviceReply) override
    {
        return note(u"knowledgeRequest", d);
    }
    QCoro::Task<void> solutionKnowledgeRequest(Payload::SolutionKnowledgeRequestCase, DeviceID d, DeviceReply) override
    {
        return note(u"solutionKnowledgeRequest", d);
    }
    QCoro::Task<void> previewRequest(Payload::PreviewRequestMessageCase, DeviceID d, DeviceReply) override
    {
        return note(u"previewRequest", d);
    }
    QCoro::Task<void> documentPageRequest(Payload::DocumentPageRequestCase, DeviceID d, DeviceReply) override
    {
        return note(u"documentPageRequest", d);
    }
    QCoro::Task<void> outboxFileRequest(Payload::OutboxFileRequestCase, DeviceID d, DeviceReply) override
    {
        return note(u"outboxFileRequest", d);
    }
    QCoro::Task<void> sessionFileRequest(Payload::SessionFileRequestCase, DeviceID d, DeviceReply) override
    {
        return note(u"sessionFileRequest", d);
    }
    QCoro::Task<void> automationHistoryRequest(Payload::AutomationHistoryRequestCase, DeviceID d, DeviceReply) override
    {
        return note(u"automationHistoryRequest", d);
    }
    QCoro::Task<void> taskRunHistoryRequest(Payload::TaskRunHistoryRequestCase, DeviceID d, DeviceReply) override
    {
        return note(u"taskRunHistoryRequest", d);
    }
    QCoro::Task<void> sessionJournalRequest(Payload::SessionJournalRequestCase, DeviceID d, DeviceReply) override
    {
        return note(u"sessionJournalRequest", d);
    }
    QCoro::Task<void> sessionSearchRequest(Payload::SessionSearchRequestCase, DeviceID d, DeviceReply) override
    {
        return note(u"sessionSearchRequest", d);
    }
    QCoro::Task<void> pluginInstallRequest(Payload::PluginInstallRequestMessageCase, DeviceID d, DeviceReply) override
    {
        return note(u"pluginInstallRequest", d);
    }
    QCoro::Task<void> runAction(Payload::RunActionCase, DeviceID d, DeviceReply) override
    {
        return note(u"runAction", d);
    }
    QCoro::Task<void> credentialAvailabilityRequest(Payload::CredentialAvailabilityRequestCase, DeviceID d,
                                                    DeviceReply) override
    {
        return note(u"credentialAvailabilityRequest", d);
    }
    QCoro::Task<void> visionPinRequest(Payload::VisionPinRequestCase, DeviceID d, DeviceReply) override
    {
        return note(u"visionPinRequest", d);
    }
    QCoro::Task<void> knowledgeStoreRequest(Payload::KnowledgeStoreRequestCase, DeviceID d, DeviceReply) override
    {
        return note(u"knowledgeStoreRequest", d);
    }
    QCoro::Task<void> runtimeStatusRequest(Payload::RuntimeStatusRequestCase, DeviceID d, DeviceReply) override
    {
        return note(u"runtimeStatusRequest", d);
    }
    CallLog log;

private:
    // `question` is a view, which holds because the methods above pass literals.
    QCoro::Task<void> note(QStringView question, DeviceID device)
    {
        // A sync request gives "answers.syncRequest from " followed by the device's description.
        // The prefix shows that the router chose this owner.
        log->append(u"answers." + question + u" from " + device.description());
        co_return;
    }
};

// Notes which kind of spawn was asked for and by which device, and starts nothing. The request's
// contents are not kept, so tests see the routing and not the launch settings.
class FakeSpawnRequests final : public ISpawnRequests {
public:
    explicit FakeSpawnRequests(CallLog log) : log(std::move(log)) {}
    QCoro::Task<void> spawnWorker(Payload::SpawnWorkerCase, DeviceID d) override { return note(u"spawnWorker", d); }
    QCoro::Task<void> spawnLocalWorker(Payload::SpawnLocalWorkerCase, DeviceID d) override
    {
        return note(u"spawnLocalWorker", d);
    }
    QCoro::Task<void> spawnRemoteWorker(Payload::SpawnRemoteWorkerCase, DeviceID d) override
    {
        return note(u"spawnRemoteWorker", d);
    }
    QCoro::Task<void> createCloudServer(Payload::CreateCloudServerCase, DeviceID d) override
    {
        return note(u"createCloudServer", d);
    }
    CallLog log;

private:
    QCoro::Task<void> note(QStringView request, DeviceID device)
    {
        // For example, "spawns.createCloudServer from " and the device's description.
        log->append(u"spawns." + request + u" from " + device.description());
        co_return;
    }
};

// A free coroutine, so its arguments live in its own frame and do not depend on a closure. The
// copied `log` keeps the list alive, whereas `replies` is a bare pointer whose list the caller
// must keep until the task ends.
inline QCoro::Task<void> recordReply(CallLog log, QList<Payload>* replies, Payload payload)
{
    // The case name is read before the payload is moved into the list on the next line.
    log->append(u"reply " + caseText(payload));
    replies->append(std::move(payload));
    co_return;
}

struct InboundFixture : HubFixture {
    // The base has already composed a runtime without these fakes. This body runs after the
    // members below are initialised, so `inboundEnvironment` finds them all made. The new runtime
    // is complete before the assignment destroys the old one, and references taken from the old
    // one are no longer valid.
    InboundFixture() { runtime = composeRuntime(inboundEnvironment()); }

    [[nodiscard]] Environment inboundEnvironment()
    {
        // Starts from the base's environment, so the broadcaster, ledger, identity and other base
        // fakes stay the same objects and the owners below are added to them.
        Environment environment = hubEnvironment();
        environment.pairing = pairing;
        environment.workerMessaging = messaging;
        environment.automationCentre = automation;
        // Crews and handoffs get separate instances, so a test can let one hold a waiter while the
        // other does not.
        environment.crewApprovalWaiters = crewWaiters;
        environment.handoffApprovalWaiters = handoffWaiters;
        environment.pendingApprovals = approvals;
        environment.preview = preview;
        environment.tossbin = tossbin;
        environment.capture = capture;
        environment.sandboxJanitors = janitors;
        environment.workerSupervision = supervision;
        environment.workerTerminals = terminals;
        environment.launchAttachments = attachments;
        environment.deviceAnswers = answers;
        environment.spawnRequests = spawns;
        return environment;
    }

    // Hands the payload to the runtime as a link would, waiting for its handling to end. An
    // `unsupported` payload only comes from reading: it is handed over as it is.
    void deliver(const Payload& payload)
    {
        const Payload received = payload.as<Payload::UnsupportedCase>() ? payload : wire(payload);
        QList<Payload>* sink = &replies;
        CallLog log = calls;
        // The lambda is no coroutine: it passes its captures on as arguments, so a reply under way
        // does not need the closure to stay alive.
        DeviceReply reply = [log, sink](Payload answer) { return recordReply(log, sink, std::move(answer)); };
        // Returns once the handling is over, so a test can compare `calls` and `replies` straight
        // after `deliver`.
        quillmar::tests::runWithin(runtime->handleInbound(received, device, std::move(reply)));
    }

    void attachFileHost(const WorkerID& worker)
    {
        // Puts the one `fileHost` under the worker's ID in the current runtime's fleet. Workers
        // attached this way share its inbox and its `fails`, `storedPath` and `tree` settings.
        fleet().editAdapters([&](FleetService::Adapters& adapters) { adapters.insert(worker, {fileHost}); });
    }

    // A fixed ID makes the log lines that name the device the same in each run. Each delivered
    // payload comes from this device.
    DeviceID device = DeviceID::fromString(u"5E1D0000-0000-4000-8000-000000000001").value();
    // Filled by `recordReply` in the order of the answers; each entry also has its "reply" line in
    // `calls`.
    QList<Payload> replies;
    // The initialisers from here on may use `calls`, since the base fixture is fully built before
    // the members of this struct.
    std::shared_ptr<RecordingPairingCentre> pairing = std::make_shared<RecordingPairingCentre>(calls);
    std::shared_ptr<FakeWorkerMessaging> messaging = std::make_shared<FakeWorkerMessaging>(calls);
    std::shared_ptr<RecordingAutomationCentre> automation = std::make_shared<RecordingAutomationCentre>(calls);
    std::shared_ptr<FakeApprovalWaiters> crewWaiters =
        std::make_shared<FakeApprovalWaiters>(calls, QStringLiteral("crews"));
    std::shared_ptr<FakeApprovalWaiters> handoffWaiters =
        std::make_shared<FakeApprovalWaiters>(calls, QStringLiteral("handoffs"));
    std::shared_ptr<FakePendingApprovals> approvals = std::make_shared<FakePendingApprovals>(calls);
    std::shared_ptr<RecordingPreviewCentre> preview = std::make_shared<RecordingPreviewCentre>(calls);
    std::shared_ptr<RecordingTossbinCentre> tossbin = std::make_shared<RecordingTossbinCentre>(calls);
    std::shared_ptr<RecordingCaptureCentre> capture = std::make_shared<RecordingCaptureCentre>(calls);
    std::shared_ptr<FakeSandboxJanitors> janitors = std::make_shared<FakeSandboxJanitors>(calls);
    std::shared_ptr<FakeWorkerSupervision> supervision = std::make_shared<FakeWorkerSupervision>(calls);
    std::shared_ptr<RecordingTerminals> terminals =
        std::make_shared<RecordingTerminals>(calls, RecordingTerminals::Lines::everyCall);
    // The worker folder of the file host's terminal (made when a file is first placed).
    QString workerFolder = folder.filePath(QStringLiteral("worker"));
    // Must stay declared after `workerFolder`, because members are initialised in order of
    // declaration and this one reads it.
    std::shared_ptr<FakeFileHostAdapter> fileHost = std::make_shared<FakeFileHostAdapter>(calls, workerFolder);
    std::shared_ptr<FakeLaunchAttachments> attachments = std::make_shared<FakeLaunchAttachments>(calls);
    std::shared_ptr<FakeDeviceAnswers> answers = std::make_shared<FakeDeviceAnswers>(calls);
    std::shared_ptr<FakeSpawnRequests> spawns = std::make_shared<FakeSpawnRequests>(calls);
};

} // namespace quillmar::runtime::tests
