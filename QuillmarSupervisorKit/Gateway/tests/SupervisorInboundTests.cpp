// The actions a supervisor takes from phone-link messages: one table of messages and the
// action each gives, and every case of the message set placed as served or ignored, so a case
// added to the set fails here until it is placed.

#include "QuillmarSupervisorKit/Gateway/SupervisorInbound.h"

#include "protocol/Messages/Payload.h"

#include "QtPrinters.h"

#include <QSet>

#include <gtest/gtest.h>

#include <utility>

namespace quillmar::tests {
namespace {

using namespace supervisor::SupervisorInbound;

// Both ids are dereferenced without a check while the program's statics are built, so the literals
// have to stay well-formed UUID text.
const WorkerID kWorker = *WorkerID::fromString(u"5F0C2E3A-9B1D-4C6E-8A7F-0123456789AB");
const WorkSessionID kSession = *WorkSessionID::fromString(u"0D6B4F1E-2C3A-4B5D-9E6F-A1B2C3D4E5F6");
// One id stands in for a request, a transfer, a tenure and a peer in the rows below. They can
// share it because each row is checked alone and nothing is kept between them.
const QUuid kTransfer = QUuid::fromString(u"00000000-0000-4000-8000-000000000001");

// Builds a chat in the conversation whose id is kWorker's raw value. The "chat as typed" row
// expects a prompt for kWorker, so the conversation id is what picks the worker. The message id
// and the default author's device are random on each call, which is harmless because no expected
// action contains them.
Payload userChat(ChatMessage::Body body, ChatMessage::Author author = ChatMessage::Author::user(DeviceID::random()))
{
    ChatMessage message;
    message.id = QUuid::createUuid();
    message.conversationID = kWorker.rawValue();
    message.author = std::move(author);
    message.body = std::move(body);
    return ChatMessageCase{message};
}

// The 7 is fixed and has to come back unchanged in the expected cursor next to the tenure. The
// limit is signed, so the rows can also ask for a negative number of entries.
Payload journal(qint64 limit, std::optional<QUuid> tenure = std::nullopt)
{
    return SessionJournalRequestCase{kSession, tenure, 7, limit};
}

// Runs each message through action() and compares the whole result, fields included, so a right
// kind of action with a wrong id or text still fails.
TEST(SupervisorInbound, EachMessageGivesItsAction)
{
    // Two commands are needed because setting the authority is unpacked into an action of its own,
    // while a rename is passed on whole inside ApplySessionCommand.
    SessionCommand authority{kSession, SessionCommandAction::SetAuthority{QStringLiteral("box-2"), QByteArray("root")}};
    SessionCommand rename{kSession, SessionCommandAction::Rename{QStringLiteral("Parser")}};
    ApprovalDecision decision;
    decision.requestID = kTransfer;
    decision.verdict = ApprovalDecision::Verdict::approve;
    PolicySnapshot policy;
    policy.version = 4;
    // Of a snapshot only the policy reaches the action. The row without one expects an AdoptPolicy
    // holding nullopt, not an Ignore, so a missing policy is passed on too.
    RegistrySnapshot withPolicy;
    withPolicy.policy = policy;
    TossbinItem item{kTransfer, QStringLiteral("notes.md"), 12, Date::fromUnixSeconds(1'700'000'000), true};
    TossbinFileBegin begin{kTransfer, kTransfer, QStringLiteral("notes.md"), 12};
    const StringMap environment{{QStringLiteral("MODE"), QStringLiteral("ci")}};

    // Two rules show only when rows are read together. Chat text is judged blank by its trimmed
    // content but forwarded untrimmed: "  fix it \n" keeps its spaces and newline, " \n\t " is
    // ignored. Journal limits are clamped to 1 through 50: -5 and 0 become 1, 1 and 50 stay, 51
    // and 1000 become 50.
    const struct {
        const char* label;
        Payload payload;
        Action action;
    } rows[] = {
        {"chat as typed", userChat(ChatMessage::Body::text(QStringLiteral("  fix it \n"))),
         PromptWorker{kWorker, QStringLiteral("  fix it \n")}},
        {"blank chat", userChat(ChatMessage::Body::text(QStringLiteral(" \n\t "))), Ignore{QStringLiteral("chatMessage")}},
        {"empty chat", userChat(ChatMessage::Body::text(QString())), Ignore{QStringLiteral("chatMessage")}},
        {"worker's chat", userChat(ChatMessage::Body::text(QStringLiteral("done")), ChatMessage::Author::worker(kWorker)),
         Ignore{QStringLiteral("chatMessage")}},
        {"image chat", userChat(ChatMessage::Body::imageReference(QStringLiteral("img-1"))),
         Ignore{QStringLiteral("chatMessage")}},
        {"diff chat", userChat(ChatMessage::Body::diff(QStringLiteral("+1"))), Ignore{QStringLiteral("chatMessage")}},
        {"command", CommandCase{WorkerCommand::pause(kWorker)}, CommandWorker{WorkerCommand::pause(kWorker)}},
        {"decision", ApprovalDecisionCase{decision}, ResolveApproval{decision}},
        {"solution knowledge", SolutionKnowledgeRequestCase{QStringLiteral("sol-1")}, SendKnowledge{QStringLiteral("sol-1")}},
        {"snapshot with a policy", SnapshotCase{withPolicy}, AdoptPolicy{policy}},
        {"snapshot without one", SnapshotCase{RegistrySnapshot{}}, AdoptPolicy{std::nullopt}},
        {"journal limit 0", journal(0), ServeJournal{kSession, SessionJournalCursor{std::nullopt, 7}, 1}},
        {"journal limit -5", journal(-5), ServeJournal{kSession, SessionJournalCursor{std::nullopt, 7}, 1}},
        {"journal limit 1", journal(1), ServeJournal{kSession, SessionJournalCursor{std::nullopt, 7}, 1}},
        {"journal limit 50", journal(50, kTransfer), ServeJournal{kSession, SessionJournalCursor{kTransfer, 7}, 50}},
        {"journal limit 51", journal(51), ServeJournal{kSession, SessionJournalCursor{std::nullopt, 7}, 50}},
        {"journal limit 1000", journal(1000), ServeJournal{kSession, SessionJournalCursor{std::nullopt, 7}, 50}},
        {"set authority", SessionCommandMessageCase{authority},
         SetAuthority{kSession, QStringLiteral("box-2"), QByteArray("root")}},
        {"other session command", SessionCommandMessageCase{rename}, ApplySessionCommand{rename}},
        {"catalogue from a Mac", TossbinCatalogCase{{item}, true}, RememberPeerFiles{{item}}},
        {"catalogue from a phone", TossbinCatalogCase{{item}, false}, RememberPeerFiles{{item}}},
        {"file begin", TossbinFileBeginMessageCase{begin}, BeginPeerFile{begin}},
        {"file chunk", TossbinFileChunkCase{kTransfer, QByteArray("abc")}, AppendPeerFile{kTransfer, QByteArray("abc")}},
        {"file end", TossbinFileEndCase{kTransfer, true}, FinishPeerFile{kTransfer, true}},
        {"spawn here", SpawnWorkerHereCase{QStringLiteral("w"), QStringLiteral("img:1"), environment},
         SpawnWorkerHere{QStringLiteral("w"), QStringLiteral("img:1"), environment}},
        {"pin peer",
         PinPeerCase{kTransfer, kWorker.rawValue(), QStringLiteral("box"), QByteArray("s"), QByteArray("a"), QByteArray("e")},
         PinPeer{kTransfer, kWorker.rawValue(), QStringLiteral("box"), QByteArray("s"), QByteArray("a"), QByteArray("e")}},
        {"delete worker", DeleteWorkerCase{kWorker}, DeleteWorkerHere{kWorker}},
        {"sync request", SyncRequestCase{42}, SendSnapshot{}},
        {"finish worker", FinishWorkerCase{kWorker, true}, Ignore{QStringLiteral("finishWorker")}},
        {"tossbin pull", TossbinPullCase{kTransfer}, Ignore{QStringLiteral("tossbinPull")}},
        {"ack", Payload(AckCase{}), Ignore{QStringLiteral("ack")}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // On failure the streamed number is the index of the alternative action() really gave; the
        // label traced above tells which row it was.
        EXPECT_TRUE(action(row.payload) == row.action) << action(row.payload).index();
        // The sender's class travels beside the action, which stays the same.
        EXPECT_TRUE(received(row.payload, Sender::machinePeer) == (Received{Sender::machinePeer, row.action}));
    }
}

// Makes one default-built payload for each index in the pack, shifted by one so that alternative 0
// of the variant is left out. A sequence of 0, 1, 2 therefore gives alternatives 1, 2 and 3. Each
// case type has to be constructible without arguments for this to compile.
template <std::size_t... I>
QList<Payload> oneOfEachCase(std::index_sequence<I...>)
{
    // The fold over the comma operator runs left to right, so the list follows the order of the
    // variant's alternatives.
    QList<Payload> payloads;
    (payloads.append([] {
        Payload payload;
        payload.value.template emplace<I + 1>();
        return payload;
    }()),
     ...);
    return payloads;
}

// Places cases by name in two hand-kept lists and checks both against the variant itself. A new
// case changes the number of payloads and has a name in neither list, so it fails until someone
// decides where it belongs.
TEST(SupervisorInbound, EveryCaseOfTheMessageSetIsServedOrIgnoredByName)
{
    // The pieces are joined before the split, so each one but the last needs its trailing space or
    // two names would merge. "pairing" has no row in the table above; here it only has to give
    // something other than Ignore.
    const QStringList servedList = QStringLiteral(
        "pairing chatMessage command approvalDecision solutionKnowledgeRequest snapshot sessionJournalRequest "
        "sessionCommand tossbinCatalog tossbinFileBegin tossbinFileChunk tossbinFileEnd spawnWorkerHere pinPeer "
        "deleteWorker syncRequest").split(u' ');
    const QSet<QString> served(servedList.cbegin(), servedList.cend());
    // The last piece ends in a space, and without trimmed() the split would yield an empty name
    // that adds one to the set's size and breaks the sum below.
    const QStringList ignoredList = QStringLiteral(
    "event approvalRequest voiceReply terminalOutput terminalSignal tlsIdentity voiceRequest spawnWorker "
    "spawnAttachment spawnAttachmentBegin spawnAttachmentChunk spawnAttachmentEnd spawnRemoteWorker "
    "createCloudServer supervisorIntroduction spawnLocalWorker screenshotRequest screenshotData "
    "knowledgeRequest knowledgeSnapshot credentialAvailability setVisionPin visionPin knowledgeStore "
    "runtimeStatus terminalInput terminalResize terminalAttach terminalOpen terminalClose "
    "terminalSessions terminalFileBegin terminalFileChunk terminalFileEnd finishWorker "
    "terminalTreeRequest terminalTree previewRequest previewResponseHead previewResponseChunk "
    "previewResponseEnd documentPageRequest documentPageResponseHead documentPageResponseChunk "
    "documentPageResponseEnd outboxFileRequest sessionFileRequest outboxFileResponseHead outboxFileChunk "
    "outboxFileResponseEnd previewSocketOpen previewSocketData previewSocketClose tossbinReceived "
    "tossbinPull tossbinUseInWorker tossbinP2POffer createAutomation updateAutomation "
    "setAutomationEnabled deleteAutomation runAutomationNow automationHistoryRequest automations "
    "automationHistory automationRunUpdate taskRunHistoryRequest taskRunHistory sessionJournal "
    "sessionSearchRequest sessionSearch pluginInstallRequest pluginInstallItem pluginInstallEnd "
    "automationEvent captureMediaBegin captureMediaChunk captureMediaEnd captureSessionStart captureFrame "
    "captureGuidance captureIngest captureSessionEnd browserCapture installEvalResult runAction "
    "runActionResult ack sealed unsupported credentialAvailabilityRequest visionPinRequest "
    "knowledgeStoreRequest runtimeStatusRequest containerCleanupRequest tossbinCatalogRequest "
    ).trimmed().split(u' ');
    const QSet<QString> ignored(ignoredList.cbegin(), ignoredList.cend());

    // The size is one less than the variant's because oneOfEachCase skips alternative 0; the full
    // size would ask for an index past the end.
    const QList<Payload> payloads = oneOfEachCase(std::make_index_sequence<std::variant_size_v<Payload::Value> - 1>{});
    ASSERT_EQ(payloads.size(), Payload::cases().size());
    // Catches what the loop can't: a listed name that belongs to no case, such as one left after a
    // rename, makes the sum too large.
    EXPECT_EQ(served.size() + ignored.size(), payloads.size());
    for (const Payload& payload : payloads) {
        const QString name = caseName(payload);
        SCOPED_TRACE(name.toStdString());
        // The two flags must differ, so a name in both lists fails just as a name in neither does.
        // It is an ASSERT because the checks after it depend on the placement.
        ASSERT_NE(served.contains(name), ignored.contains(name)) << "a case the supervisor neither serves nor ignores";
        const Action made = action(payload);
        if (ignored.contains(name)) {
            // An ignored case has to report its own name, the same text caseName gives, not just
            // any Ignore.
            EXPECT_TRUE(made == Action{Ignore{name}});
        } else if (name != u"chatMessage") { // a default message is a blank text
            // Served cases must give a real action even when all their fields are defaults; the
            // details of that action are left to the table test.
            EXPECT_FALSE(std::holds_alternative<Ignore>(made));
        }
    }
}

} // namespace
} // namespace quillmar::tests
