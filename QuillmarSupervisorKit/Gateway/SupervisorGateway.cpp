/*
 * Keeps three tables (the session held on each channel, the id that belongs to each worker name,
 * and the approval requests still waiting) and turns each frame into a reply and a list of
 * effects. A registration or a ping is answered straight away; any other frame must first match
 * the session of its channel. Sessions enter through store and leave through release, which drops
 * the channel's waiting requests as well. A request filed by requestApproval then waits until
 * decisionFrame answers it, expirePending rejects it or dropPending forgets it.
 */
#include "QuillmarSupervisorKit/Gateway/SupervisorGateway.h"

#include "QuillmarCore/SupervisorRules/SupervisorAdoptionGate.h"
#include "protocol/Crypto/SecureRandom.h"

#include "models/Coding/Text.h"
#include "models/Coding/Uuid.h"

#include <type_traits>

namespace quillmar::supervisor {

namespace {

using AdoptionGate = quillmar::supervisorrules::SupervisorAdoptionGate::Refusal;

// Answers a frame in both mismatches: the channel has no session, or its session belongs to a
// different worker id than the frame carries.
const QString kUnknownWorkerCode = QStringLiteral("unknownWorker");
const QString kUnknownWorkerMessage = QStringLiteral("This channel has no adopted session; re-register.");
// One code covers an SDK version that is too low and one that is too high; the reason text tells
// them apart.
const QString kSDKUnsupportedCode = QStringLiteral("sdkVersionUnsupported");

// A fresh token for each adoption: 24 secure random bytes, two lower-case hex digits each.
[[nodiscard]] QString mintSessionToken()
{
    // Two hex digits come from each byte, so half the length is drawn: 48 / 2 = 24 bytes, giving
    // 48 digits. The length has to stay even, since 49 would also draw 24 bytes and yield a token
    // one digit short.
    return QString::fromLatin1(crypto::SecureRandom::bytes(SupervisorGateway::kSessionTokenLength / 2).toHex());
}

// The same sentence goes out twice: to the worker as an error frame and to the runtime as an
// effect. No table is touched.
[[nodiscard]] SupervisorGateway::Outcome refusedRegistration(const QString& reason)
{
    return {IngestServerFrame{IngestServerFrame::Error{kSDKUnsupportedCode, reason}},
            {SupervisorGateway::Effect{SupervisorGateway::Effect::Refused{reason}}}};
}

// The verdict given without a user: for an expired request, and for one whose id another channel
// already holds. Biometrics are therefore reported as not satisfied.
[[nodiscard]] IngestServerFrame rejection(const QUuid& requestID, Date at)
{
    return IngestServerFrame{IngestServerFrame::Decision{requestID, ApprovalDecision::Verdict::reject, at, false}};
}

// The event gets a fresh id here, and its worker id comes from the caller's session, so nothing
// the worker sent can choose either.
[[nodiscard]] WorkerEvent workerEvent(const WorkerID& workerID, WorkerEventKind kind, Date at)
{
    WorkerEvent event;
    event.id = randomUuid();
    event.workerID = workerID;
    event.kind = std::move(kind);
    event.timestamp = at;
    return event;
}

// What a chat frame files: the worker's text with its controls replaced, the body's own shape
// otherwise (a text keeps no reference, a diff keeps its own).
[[nodiscard]] ChatMessage::Body chatBody(const IngestChatBody& body)
{
    // Works on a copy because the frame is const; the shape of the body is settled only by
    // messageBody() once the text has been replaced.
    IngestChatBody shown = body;
    shown.text = text::withControlsReplaced(body.text);
    // An absent reference stays absent and does not become an empty one.
    if (shown.reference)
        shown.reference = text::withControlsReplaced(*shown.reference);
    return shown.messageBody();
}

[[nodiscard]] WorkerID frameWorkerID(const IngestClientFrame::Value& value)
{
    // The field is detected at compile time, so a new frame type with a workerID member takes part
    // in handle's session check with no change here. A type without one yields a default id, which
    // handle compares like any other.
    return std::visit(
        [](const auto& frame) -> WorkerID {
            if constexpr (requires { frame.workerID; })
                return frame.workerID;
            else
                return WorkerID();
        },
        value);
}

} // namespace

SupervisorGateway::SupervisorGateway(WorkerChannelRole role, double approvalDeadline)
    : m_role(role), m_approvalDeadline(approvalDeadline)
{
}

// Returns a copy, which stays valid when the channel is later released or registered again.
std::optional<SupervisorGateway::AdoptedSession> SupervisorGateway::adoptedSession(const QString& channel) const
{
    const auto found = m_sessions.constFind(channel);
    if (found == m_sessions.constEnd())
        return std::nullopt;
    return found->adopted;
}

// A scan, because sessions are keyed by channel only. Several channels can hold one id: a worker
// that registers under the same name on channels A and B gets the same id on both. Which one is
// found then depends on the hash's unspecified order.
std::optional<QString> SupervisorGateway::channel(const WorkerID& workerID) const
{
    for (auto it = m_sessions.constBegin(); it != m_sessions.constEnd(); ++it) {
        if (it->adopted.workerID == workerID)
            return it.key();
    }
    return std::nullopt;
}

// The order is the hash's own and can differ between runs, so callers must not rely on it.
QList<SupervisorGateway::AdoptedSession> SupervisorGateway::adoptedSessions() const
{
    QList<AdoptedSession> sessions;
    sessions.reserve(m_sessions.size());
    for (const Session& session : m_sessions)
        sessions.append(session.adopted);
    return sessions;
}

// Names already present win over restored ones, so seeding after a worker has registered cannot
// change the id its live session uses.
void SupervisorGateway::seedIdentities(const QHash<QString, WorkerID>& restored)
{
    for (auto it = restored.constBegin(); it != restored.constEnd(); ++it) {
        if (!m_identities.contains(it.key()))
            m_identities.insert(it.key(), it.value());
    }
}

// Overwrites whatever the channel and the name held before. Both callers make sure the channel is
// free first: adopt returns early when it is taken, and registerWorker releases the old session.
// Otherwise a session would vanish without a Released effect and leave its pending requests
// behind.
SupervisorGateway::AdoptedSession SupervisorGateway::store(const QString& channel, const QString& workerName,
                                                           const WorkerID& workerID, const RuntimeManifest& manifest)
{
    m_identities.insert(workerName, workerID);
    AdoptedSession adopted{channel, workerID, mintSessionToken(), workerName};
    m_sessions.insert(channel, Session{adopted, manifest});
    return adopted;
}

std::optional<SupervisorGateway::Effect> SupervisorGateway::adopt(const QString& channel, const QString& workerName,
                                                                  const WorkerID& workerID,
                                                                  const RuntimeManifest& manifest)
{
    if (m_sessions.contains(channel))
        return std::nullopt;
    return Effect{Effect::Adopted{store(channel, workerName, workerID, manifest), manifest}};
}

// The channel argument must not refer to the key inside m_sessions: it is read again after the
// entry is erased.
std::optional<SupervisorGateway::Effect> SupervisorGateway::release(const QString& channel, const QString& reason)
{
    const auto found = m_sessions.find(channel);
    if (found == m_sessions.end())
        return std::nullopt;
    // Copied out before the erase, which destroys the entry; the effect still has to name the
    // worker and its token.
    AdoptedSession adopted = found->adopted;
    m_sessions.erase(found);
    // No decision frame is produced for the dropped requests, and a later decision on one of them
    // finds nothing in decisionFrame.
    dropPending(channel);
    return Effect{Effect::Released{std::move(adopted), reason}};
}

void SupervisorGateway::dropPending(const QString& channel)
{
    m_pending.removeIf([&](const auto& entry) { return entry.value().channel == channel; });
}

// Both version checks run before anything changes, so a refused worker keeps the session it had. A
// successful repeat on the same channel yields Released and then Adopted, in that order, so the
// runtime settles the old work before it takes on the new session.
SupervisorGateway::Outcome SupervisorGateway::registerWorker(const QString& workerName, const RuntimeManifest& manifest,
                                                             const QString& channel)
{
    if (const std::optional<AdoptionGate> refusal =
            supervisorrules::SupervisorAdoptionGate::adoptionRefusal(m_role, manifest.sdkVersion))
        return refusedRegistration(supervisorrules::SupervisorAdoptionGate::description(*refusal));
    if (manifest.sdkVersion > kHostSDKVersion)
        return refusedRegistration(QStringLiteral("Runtime SDK v%1 exceeds host v%2.")
                                       .arg(manifest.sdkVersion)
                                       .arg(kHostSDKVersion));

    Outcome outcome;
    if (std::optional<Effect> released = release(channel, kReregisteredReason))
        outcome.effects.append(std::move(*released));
    // The name reaches journal lines and the phone as shown, and keys the worker's id so.
    const QString name = text::withControlsReplaced(workerName);
    // A known name keeps its id across registrations and channels; the random id is used just for
    // a name seen for the first time, and store then records it.
    const WorkerID workerID = m_identities.value(name, WorkerID::random());
    const AdoptedSession adopted = store(channel, name, workerID, manifest);
    outcome.effects.append(Effect{Effect::Adopted{adopted, manifest}});
    outcome.reply = IngestServerFrame{IngestServerFrame::Registered{workerID, adopted.sessionToken, kHostSDKVersion}};
    return outcome;
}

// Registration and ping come first because they need no session: a worker has none before it
// registers.
SupervisorGateway::Outcome SupervisorGateway::handle(const IngestClientFrame& frame, const QString& channel, Date now)
{
    if (const auto* registration = std::get_if<IngestClientFrame::Register>(&frame.value))
        return registerWorker(registration->workerName, registration->manifest, channel);
    if (std::holds_alternative<IngestClientFrame::Ping>(frame.value))
        return {IngestServerFrame{IngestServerFrame::Pong{}}, {}};

    // Both conditions are needed. A channel with a session still gets the error when the frame
    // carries some other worker's id.
    const auto found = m_sessions.constFind(channel);
    if (found == m_sessions.constEnd() || found->adopted.workerID != frameWorkerID(frame.value))
        return {IngestServerFrame{IngestServerFrame::Error{kUnknownWorkerCode, kUnknownWorkerMessage}}, {}};
    // A copy, not a reference: the detach branch erases this entry through release, and the other
    // branches place the session in their effects.
    const AdoptedSession adopted = found->adopted;

    return std::visit(
        [&](const auto& value) -> Outcome {
            using Frame = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<Frame, IngestClientFrame::Event>) {
                // The worker's own timestamp is kept when the frame has one; now fills in just for
                // a missing one.
                return {std::nullopt,
                        {Effect{Effect::Event{
                            workerEvent(adopted.workerID, value.body.kind, value.body.timestamp.value_or(now)),
                            adopted}}}};
            } else if constexpr (std::is_same_v<Frame, IngestClientFrame::Chat>) {
                ChatMessage message;
                message.id = randomUuid();
                // The conversation is identified by the worker's id, the same link
                // SupervisorInbound follows back when the user writes into it.
                message.conversationID = adopted.workerID.rawValue();
                message.author = ChatMessage::Author::worker(adopted.workerID);
                message.body = chatBody(value.body);
                message.sentAt = value.timestamp.value_or(now);
                return {std::nullopt, {Effect{Effect::Chat{std::move(message), adopted}}}};
            } else if constexpr (std::is_same_v<Frame, IngestClientFrame::RequestApproval>) {
                return requestApproval(value, adopted, now);
            } else if constexpr (std::is_same_v<Frame, IngestClientFrame::Detach>) {
                Outcome outcome;
                // The session was found above, so release yields an effect here. Detaching gets no
                // reply frame.
                if (std::optional<Effect> released = release(channel, kDetachReason))
                    outcome.effects.append(std::move(*released));
                return outcome;
            } else if constexpr (std::is_same_v<Frame, IngestClientFrame::AuthorityPinned>) {
                return {std::nullopt, {Effect{Effect::AuthorityPinned{value.tenure, adopted}}}};
            } else {
                // Register and ping are answered above.
                return {};
            }
        },
        frame.value);
}

SupervisorGateway::Outcome SupervisorGateway::requestApproval(const IngestClientFrame::RequestApproval& frame,
                                                              const AdoptedSession& session, Date now)
{
    // The request id is the worker's own text: one that another channel's worker waits on is
    // neither answered nor displaced from here, and this worker's request is rejected.
    if (const auto held = m_pending.constFind(frame.requestID);
        held != m_pending.constEnd() && held->channel != session.channel)
        return {rejection(frame.requestID, now), {}};

    // With no lifetime in the frame the gateway's default applies: at 300 seconds, a request made
    // at second 1000 expires at second 1300. expirePending leaves it alone at 1299 and rejects it
    // at 1300.
    const double seconds = frame.expiresInSeconds.value_or(m_approvalDeadline);
    const Date expiry = now.addingSeconds(seconds);

    ApprovalRequest request;
    request.id = frame.requestID;
    request.workerID = session.workerID;
    // Title and detail are the worker's text and are shown to the user, so their control
    // characters are replaced as in chat.
    request.title = text::withControlsReplaced(frame.title);
    request.detail = text::withControlsReplaced(frame.detail);
    request.risk = frame.risk;
    request.requiresBiometrics = false;
    request.createdAt = now;
    request.expiresAt = expiry;

    // A repeated id from the same channel replaces the earlier entry and so restarts its deadline;
    // the worker still gets a single answer for that id.
    m_pending.insert(frame.requestID, Pending{session.channel, session.workerID, expiry});
    // No reply yet: the worker's answer comes later from decisionFrame or expirePending. The event
    // precedes the approval in the effects.
    return {std::nullopt,
            {Effect{Effect::Event{workerEvent(session.workerID, WorkerEventKind::needsApproval(frame.requestID), now),
                                  session}},
             Effect{Effect::Approval{std::move(request), session}}}};
}

// Answers a request once. The entry is removed as the frame is built, so a second decision on the
// same id, or one that arrives after expirePending rejected it, returns none.
std::optional<SupervisorGateway::Outgoing> SupervisorGateway::decisionFrame(const ApprovalDecision& decision)
{
    const auto found = m_pending.find(decision.requestID);
    if (found == m_pending.end())
        return std::nullopt;
    // Taken before the erase, which invalidates the iterator.
    const QString channel = found->channel;
    m_pending.erase(found);
    const auto verdict = decision.verdict == ApprovalDecision::Verdict::approve ? ApprovalDecision::Verdict::approve
                                                                                 : ApprovalDecision::Verdict::reject;
    return Outgoing{channel, IngestServerFrame{IngestServerFrame::Decision{decision.requestID, verdict,
                                                                           decision.decidedAt,
                                                                           decision.biometricsSatisfied}}};
}

QList<SupervisorGateway::Expired> SupervisorGateway::expirePending(Date now)
{
    QList<Expired> expired;
    // The loop header does not advance: erase already returns the next entry, and stepping again
    // after it would skip one.
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if (it->expiresAt <= now) {
            // Built before the erase, while the iterator's key and channel can still be read.
            expired.append(Expired{it->channel, it.key(), rejection(it.key(), now)});
            it = m_pending.erase(it);
        } else {
            ++it;
        }
    }
    return expired;
}

} // namespace quillmar::supervisor
