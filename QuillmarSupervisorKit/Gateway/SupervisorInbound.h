#pragma once
// What a supervisor does with a phone-link message that passed intake: exactly one action, a
// closed set the runtime's dispatch switches over. The mapping serves only the part of the
// message set a supervisor answers (everything else is `Ignore`, with the message's case
// name), narrows arguments and drops what a supervisor does not use. It does not look at who
// sent the message: the sender's class travels beside the action (`Received`) for the dispatch,
// which alone decides what a machine peer may ask.
//
// Thread: any; pure.

#include "protocol/Messages/PairingMessage.h"
#include "protocol/Messages/PayloadFwd.h"
#include "protocol/Messages/TossbinMessages.h"
#include "protocol/Messages/WorkerCommand.h"

#include "models/Approvals/ApprovalDecision.h"
#include "models/Approvals/PolicySnapshot.h"
#include "models/Coding/Hashing.h"
#include "models/Coding/StringMap.h"
#include "models/Coding/TypedID.h"
#include "models/Sessions/Commands/SessionCommand.h"
#include "models/Sessions/Journal/SessionJournalEntry.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>
#include <variant>

namespace quillmar::supervisor::SupervisorInbound {

// The fewest and most journal entries one request is served.
inline constexpr qint64 kJournalLimitMinimum = 1;
inline constexpr qint64 kJournalLimitMaximum = 50;

struct Pair {
    PairingMessage message;
    QUILLMAR_RECORD_FIELDS(Pair, message)
};
// A user's chat message for a worker, its text as typed.
struct PromptWorker {
    WorkerID workerID;
    QString text;
    QUILLMAR_RECORD_FIELDS(PromptWorker, workerID, text)
};
struct CommandWorker {
    WorkerCommand command;
    QUILLMAR_RECORD_FIELDS(CommandWorker, command)
};
struct ResolveApproval {
    ApprovalDecision decision;
    QUILLMAR_RECORD_FIELDS(ResolveApproval, decision)
};
struct SendKnowledge {
    QString solutionID;
    QUILLMAR_RECORD_FIELDS(SendKnowledge, solutionID)
};
struct AdoptPolicy {
    std::optional<PolicySnapshot> policy;
    QUILLMAR_RECORD_FIELDS(AdoptPolicy, policy)
};
struct ServeJournal {
    WorkSessionID sessionID;
    SessionJournalCursor cursor;
    // Within `kJournalLimitMinimum`…`kJournalLimitMaximum`.
    qint64 limit = kJournalLimitMaximum;
    QUILLMAR_RECORD_FIELDS(ServeJournal, sessionID, cursor, limit)
};
// The one session command split out of the rest: who holds the session's authority.
struct SetAuthority {
    WorkSessionID sessionID;
    QString targetMachineID;
    std::optional<QByteArray> rootEndorsement;
    QUILLMAR_RECORD_FIELDS(SetAuthority, sessionID, targetMachineID, rootEndorsement)
};
struct ApplySessionCommand {
    SessionCommand command;
    QUILLMAR_RECORD_FIELDS(ApplySessionCommand, command)
};
struct RememberPeerFiles {
    QList<TossbinItem> items;
    QUILLMAR_RECORD_FIELDS(RememberPeerFiles, items)
};
struct BeginPeerFile {
    TossbinFileBegin begin;
    QUILLMAR_RECORD_FIELDS(BeginPeerFile, begin)
};
struct AppendPeerFile {
    QUuid transferID;
    QByteArray data;
    QUILLMAR_RECORD_FIELDS(AppendPeerFile, transferID, data)
};
struct FinishPeerFile {
    QUuid transferID;
    bool cancelled = false;
    QUILLMAR_RECORD_FIELDS(FinishPeerFile, transferID, cancelled)
};
struct SpawnWorkerHere {
    QString name;
    QString image;
    StringMap environment;
    QUILLMAR_RECORD_FIELDS(SpawnWorkerHere, name, image, environment)
};
struct PinPeer {
    QUuid deviceID;
    QUuid machineID;
    QString name;
    QByteArray signingKey;
    QByteArray agreementKey;
    QByteArray endorsement;
    QUILLMAR_RECORD_FIELDS(PinPeer, deviceID, machineID, name, signingKey, agreementKey, endorsement)
};
struct DeleteWorkerHere {
    WorkerID workerID;
    QUILLMAR_RECORD_FIELDS(DeleteWorkerHere, workerID)
};
// A message a supervisor does not serve, by its case name.
struct Ignore {
    QString caseName;
    QUILLMAR_RECORD_FIELDS(Ignore, caseName)
};
struct SendSnapshot {
    QUILLMAR_RECORD_FIELDS(SendSnapshot)
};

using Action = std::variant<Pair, PromptWorker, CommandWorker, ResolveApproval, SendKnowledge, AdoptPolicy, ServeJournal,
                            SetAuthority, ApplySessionCommand, RememberPeerFiles, BeginPeerFile, AppendPeerFile,
                            FinishPeerFile, SpawnWorkerHere, PinPeer, DeleteWorkerHere, Ignore, SendSnapshot>;

// Who a message came from, as intake established it.
enum class Sender { phone, machinePeer };

struct Received {
    Sender sender = Sender::phone;
    Action action;
    QUILLMAR_RECORD_FIELDS(Received, sender, action)
};

// Total: every message gives one action.
[[nodiscard]] Action action(const Payload& payload);
[[nodiscard]] Received received(const Payload& payload, Sender sender);
// The message's case name as the wire spells it ("event", "credentialAvailabilityRequest").
[[nodiscard]] QString caseName(const Payload& payload);

} // namespace quillmar::supervisor::SupervisorInbound
