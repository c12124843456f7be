/*
 * Translates each decoded payload into one Action value and carries nothing out itself. action
 * picks the branch by the payload's type, with chat messages and session commands sorted further
 * by two helpers; received adds the sender. Payloads that call for nothing here become Ignore with
 * the name of their case.
 */
#include "QuillmarSupervisorKit/Gateway/SupervisorInbound.h"

#include "protocol/Messages/Payload.h"

#include "models/Coding/Text.h"

#include <algorithm>
#include <type_traits>

namespace quillmar::supervisor::SupervisorInbound {

namespace {

// Only non-blank text written by the user becomes a prompt, so messages with a worker as author
// are not fed back to a worker. The conversation id is read as the worker's id, and the text is
// passed on untrimmed.
[[nodiscard]] Action chatAction(const ChatMessage& message)
{
    const auto* typed = std::get_if<ChatMessage::Body::Text>(&message.body.value);
    // The null test must stay ahead of isBlank, which reads through the pointer.
    if (!message.author.isUser() || !typed || text::isBlank(typed->text))
        return Ignore{QStringLiteral("chatMessage")};
    return PromptWorker{WorkerID(message.conversationID), typed->text};
}

// A change of authority gets an action of its own, with the target machine and root endorsement
// taken out of the command; any other command is passed on whole.
[[nodiscard]] Action sessionCommandAction(const SessionCommand& command)
{
    if (const auto* authority = command.action.as<SessionCommandAction::SetAuthority>())
        return SetAuthority{command.sessionID, authority->targetMachineID, authority->rootEndorsement};
    return ApplySessionCommand{command};
}

} // namespace

QString caseName(const Payload& payload)
{
    const std::u16string_view name = payload.caseName();
    // fromUtf16 copies the characters, so the result does not depend on the payload's lifetime.
    return QString::fromUtf16(name.data(), static_cast<qsizetype>(name.size()));
}

Action action(const Payload& payload)
{
    return std::visit(
        [&](const auto& value) -> Action {
            using Case = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<Case, PairingCase>) {
                return Pair{value._0};
            } else if constexpr (std::is_same_v<Case, ChatMessageCase>) {
                return chatAction(value._0);
            } else if constexpr (std::is_same_v<Case, CommandCase>) {
                return CommandWorker{value._0};
            } else if constexpr (std::is_same_v<Case, ApprovalDecisionCase>) {
                return ResolveApproval{value._0};
            } else if constexpr (std::is_same_v<Case, SolutionKnowledgeRequestCase>) {
                return SendKnowledge{value.solutionID};
            } else if constexpr (std::is_same_v<Case, SnapshotCase>) {
                // The policy is the one part of a snapshot that is used.
                return AdoptPolicy{value._0.policy};
            } else if constexpr (std::is_same_v<Case, SessionJournalRequestCase>) {
                // The requested limit is forced into the allowed range, not refused: a value under
                // the minimum becomes the minimum and one over the maximum becomes the maximum.
                // The tenure and ordinal form the cursor and pass through unchanged.
                return ServeJournal{value.sessionID, SessionJournalCursor{value.afterTenure, value.afterOrdinal},
                                    std::clamp(value.limit, kJournalLimitMinimum, kJournalLimitMaximum)};
            } else if constexpr (std::is_same_v<Case, SessionCommandMessageCase>) {
                return sessionCommandAction(value._0);
            } else if constexpr (std::is_same_v<Case, TossbinCatalogCase>) {
                return RememberPeerFiles{value.items};
            } else if constexpr (std::is_same_v<Case, TossbinFileBeginMessageCase>) {
                return BeginPeerFile{value._0};
            } else if constexpr (std::is_same_v<Case, TossbinFileChunkCase>) {
                return AppendPeerFile{value.transferID, value.data};
            } else if constexpr (std::is_same_v<Case, TossbinFileEndCase>) {
                return FinishPeerFile{value.transferID, value.cancelled};
            } else if constexpr (std::is_same_v<Case, SpawnWorkerHereCase>) {
                return SpawnWorkerHere{value.name, value.image, value.environment};
            } else if constexpr (std::is_same_v<Case, PinPeerCase>) {
                // The members are filled by position, so this order has to follow PinPeer's
                // declaration, with the signing key before the agreement key.
                return PinPeer{value.deviceID,   value.machineID,    value.name,
                               value.signingKey, value.agreementKey, value.endorsement};
            } else if constexpr (std::is_same_v<Case, DeleteWorkerCase>) {
                return DeleteWorkerHere{value.workerID};
            } else if constexpr (std::is_same_v<Case, SyncRequestCase>) {
                return SendSnapshot{};
            } else {
                // A payload type added later also lands here, without a compile error, until it
                // gets a branch above.
                return Ignore{caseName(payload)};
            }
        },
        payload.value);
}

// The sender has no influence on which action is chosen; it travels beside it for the code that
// carries the action out.
Received received(const Payload& payload, Sender sender)
{
    return Received{sender, action(payload)};
}

} // namespace quillmar::supervisor::SupervisorInbound
