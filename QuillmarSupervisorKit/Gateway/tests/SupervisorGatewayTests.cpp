// The supervisor's gateway over real worker frame texts read by the ingest decoder: the
// sessions it keeps, the answer and effects of each frame, and the approvals with their
// deadlines over a manual clock. Replies are written and read back as the worker reads them.

#include "QuillmarSupervisorKit/Gateway/SupervisorGateway.h"

#include "QuillmarCore/SupervisorRules/SupervisorAdoptionGate.h"

#include "models/Foundation/Clock.h"

#include "QtPrinters.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>

namespace quillmar::tests {
namespace {

using namespace Qt::StringLiterals;

using supervisor::SupervisorGateway;
using Effect = SupervisorGateway::Effect;
using Outcome = SupervisorGateway::Outcome;
using Session = SupervisorGateway::AdoptedSession;
using Verdict = ApprovalDecision::Verdict;

// Both literals are dereferenced unchecked out of the optional that fromString returns, so they
// have to stay well-formed ids. They must also differ, since several tests send one worker's id
// over the other's channel.
const WorkerID kAlpha = *WorkerID::fromString(u"5F0C2E3A-9B1D-4C6E-8A7F-0123456789AB");
const WorkerID kBeta = *WorkerID::fromString(u"0D6B4F1E-2C3A-4B5D-9E6F-A1B2C3D4E5F6");
// This is the id written out in the text of approvalText. The expected requests and decisions are
// built from this constant, so the two have to change together.
const QUuid kRequest = QUuid::fromString(u"00000000-0000-4000-8000-000000000001");
// The "authority pinned" row spells the same id in its frame text.
const QUuid kTenure = QUuid::fromString(u"00000000-0000-4000-8000-000000000003");
// 2025-03-01T09:15:00.250Z, as frames write it.
const Date kStamped = Date::fromUnixMilliseconds(1'740'820'500'250);

// Every @W@ in the text becomes the worker's id, without braces and in upper case. A text without
// the mark comes back unchanged.
QByteArray ids(QByteArray text, const WorkerID& worker = kAlpha)
{
    return text.replace("@W@", worker.rawValue().toString(QUuid::WithoutBraces).toUpper().toLatin1());
}

// The name goes into the JSON as it is, with no escaping, so it may hold no quote, backslash or
// control character. The test that needs such a name writes its whole frame by hand.
QByteArray registerText(const char* name, qint64 sdkVersion)
{
    return QByteArray(R"({"type":"register","workerName":")") + name
           + R"(","manifest":{"id":"com.example.shim","name":"Example shim","provider":"claudeCode",)"
             R"("vendor":"Example","homepage":"https://example.com/shim","sdkVersion":)"
           + QByteArray::number(sdkVersion) + R"(,"capabilities":["approvals"],"supportedProtocols":[]}})";
}

// The extra text lands between the last field and the closing brace, so it has to bring its own
// leading comma, as in ,"expiresInSeconds":30. Left empty, the frame carries no expiry of its own.
QByteArray approvalText(const char* extra = "", const WorkerID& worker = kAlpha)
{
    return ids(QByteArray(R"({"type":"requestApproval","workerID":"@W@","requestID":"00000000-0000-4000-8000-000000000001",)"
                          R"("title":"Push to main","detail":"git push origin main","risk":"critical")")
                   + extra + "}",
               worker);
}

// The frame as the worker's holder reads it, through the one decoder every holder runs.
IngestClientFrame frame(const QByteArray& text)
{
    return IngestClientFrame::decode(text);
}

// The manifest takes the same decoding path as a registration handed to the gateway, so the two
// compare equal. A text that decodes to another kind of frame makes std::get throw.
RuntimeManifest manifestOf(const QByteArray& registration)
{
    return std::get<IngestClientFrame::Register>(frame(registration).value).manifest;
}

// The outcome with its fresh event and message ids cleared, and its reply as the worker reads
// it back from the wire.
Outcome settled(Outcome outcome)
{
    // Fresh ids differ on every run, and the expected values from event() and chat() never set
    // one. Clearing them here lets whole outcomes be compared with a single ==.
    for (Effect& effect : outcome.effects) {
        if (auto* event = std::get_if<Effect::Event>(&effect.value))
            event->event.id = QUuid();
        if (auto* chat = std::get_if<Effect::Chat>(&effect.value))
            chat->message.id = QUuid();
    }
    // The reply goes through encoding and decoding before it is compared, so a field lost on the
    // wire fails the test even if the gateway had set it correctly.
    if (outcome.reply)
        outcome.reply = decodeJson<IngestServerFrame>(IngestServerFrame::encode(*outcome.reply));
    return outcome;
}

// The id stays at its default on purpose, to match what settled() leaves in an outcome.
WorkerEvent event(const WorkerID& worker, WorkerEventKind kind, Date at)
{
    WorkerEvent made;
    made.workerID = worker;
    made.kind = std::move(kind);
    made.timestamp = at;
    return made;
}

// A worker's chat belongs to the conversation that has the worker's own id, with the worker as its
// author. As in event(), the message id is left unset.
ChatMessage chat(const WorkerID& worker, ChatMessage::Body body, Date at)
{
    ChatMessage message;
    message.conversationID = worker.rawValue();
    message.author = ChatMessage::Author::worker(worker);
    message.body = std::move(body);
    message.sentAt = at;
    return message;
}

// Title, detail and risk repeat the text of approvalText, so an edit there has to be made here
// too. The expiry counts from the creation time: 30 seconds on a request made at 12.5 s puts it at
// 42.5 s.
ApprovalRequest request(const WorkerID& worker, Date now, double seconds)
{
    ApprovalRequest made;
    made.id = kRequest;
    made.workerID = worker;
    made.title = QStringLiteral("Push to main");
    made.detail = QStringLiteral("git push origin main");
    made.risk = RiskLevel::critical;
    made.createdAt = now;
    made.expiresAt = now.addingSeconds(seconds);
    return made;
}

IngestServerFrame errorFrame(const QString& code, const QString& message)
{
    return IngestServerFrame{IngestServerFrame::Error{code, message}};
}

// It carries the time and the biometrics flag given by the caller. An expiry passes no flag, so
// its rejection is expected to say false.
IngestServerFrame decision(Verdict verdict, Date at, bool biometrics = false)
{
    return IngestServerFrame{IngestServerFrame::Decision{kRequest, verdict, at, biometrics}};
}

// This is the user's side of an approval, as handed to decisionFrame. decision() builds the frame
// that should come out for the worker, and both name kRequest.
ApprovalDecision userDecision(Verdict verdict, Date at, bool biometrics = false)
{
    ApprovalDecision made;
    made.requestID = kRequest;
    made.verdict = verdict;
    made.decidedAt = at;
    made.biometricsSatisfied = biometrics;
    return made;
}

// The gateway gives this one answer both to a channel that holds no session and to a frame naming
// a worker that is held on a different channel.
const IngestServerFrame kUnknownWorker =
    errorFrame(QStringLiteral("unknownWorker"), QStringLiteral("This channel has no adopted session; re-register."));

// A token is 48 lower-case hex digits, the length of 24 bytes written in hex. The pattern is
// static so that it is built once.
bool isToken(const QString& token)
{
    static const QRegularExpression form(QStringLiteral("^[0-9a-f]{48}$"));
    return form.match(token).hasMatch();
}

// A supervisor's gateway holding "alpha" on ch-a and "beta" on ch-b, their ids seeded.
struct Held {
    // Time moves only when a test advances it, which is why timestamps can be compared exactly.
    ManualClock clock;
    // The deadline applies to requests that name no seconds of their own. The tests below rely on
    // it being 300 seconds.
    SupervisorGateway gateway{WorkerChannelRole::supervisor, SupervisorGateway::kSupervisorApprovalDeadline};
    Session alpha;
    Session beta;

    // The ids are seeded before either worker registers. In the other order the gateway would
    // already have chosen ids for the two names, and frames written with kAlpha or kBeta would be
    // answered as unknown.
    Held()
    {
        gateway.seedIdentities({{QStringLiteral("alpha"), kAlpha}, {QStringLiteral("beta"), kBeta}});
        (void)gateway.handle(frame(registerText("alpha", 3)), QStringLiteral("ch-a"), clock.now());
        (void)gateway.handle(frame(registerText("beta", 3)), QStringLiteral("ch-b"), clock.now());
        // The sessions are copied out once the registrations are done, so a test can still name
        // them after the gateway has let them go. The dereference relies on both registrations
        // being accepted.
        alpha = *gateway.adoptedSession(QStringLiteral("ch-a"));
        beta = *gateway.adoptedSession(QStringLiteral("ch-b"));
    }

    // Decodes the text, runs it at the clock's present time and settles the outcome. The channel
    // defaults to alpha's, so a frame for beta needs "ch-b" passed explicitly unless the mismatch
    // is the point.
    Outcome handle(const QByteArray& text, const QString& channel = QStringLiteral("ch-a"))
    {
        return settled(gateway.handle(frame(text), channel, clock.now()));
    }
};

TEST(SupervisorGatewaySessions, AdoptionKeepsOneSessionPerChannelAndOneIdPerName)
{
    SupervisorGateway gateway(WorkerChannelRole::supervisor, 300);
    // One manifest serves every direct adoption here, because only channels, names and ids matter
    // to this test.
    const RuntimeManifest manifest = manifestOf(registerText("alpha", 3));
    const Date now = ManualClock().now();

    const std::optional<Effect> adopted = gateway.adopt(QStringLiteral("ch-a"), QStringLiteral("alpha"), kAlpha, manifest);
    ASSERT_TRUE(adopted);
    const Session alpha = *gateway.adoptedSession(QStringLiteral("ch-a"));
    // The session inside the effect must equal the one the gateway now holds, so the caller learns
    // of the adoption with its final token.
    EXPECT_EQ(*adopted, (Effect{Effect::Adopted{alpha, manifest}}));
    EXPECT_EQ(alpha.workerID, kAlpha);
    EXPECT_EQ(alpha.workerName, QStringLiteral("alpha"));

    // A taken channel adopts nobody and learns no name.
    EXPECT_FALSE(gateway.adopt(QStringLiteral("ch-a"), QStringLiteral("gamma"), kBeta, manifest));
    // The session is compared whole, so the refused adoption has changed nothing on the channel.
    EXPECT_EQ(gateway.adoptedSession(QStringLiteral("ch-a")), alpha);
    (void)gateway.handle(frame(registerText("gamma", 3)), QStringLiteral("ch-g"), now);
    // Had the refused adoption recorded "gamma" under kBeta, this registration would have come out
    // with that id.
    EXPECT_NE(gateway.adoptedSession(QStringLiteral("ch-g"))->workerID, kBeta);

    // Seeding never replaces a known id; a seeded name registers under its seeded id.
    gateway.seedIdentities({{QStringLiteral("alpha"), kBeta}, {QStringLiteral("delta"), kBeta}});
    (void)gateway.handle(frame(registerText("alpha", 3)), QStringLiteral("ch-a2"), now);
    (void)gateway.handle(frame(registerText("delta", 3)), QStringLiteral("ch-d"), now);
    // The seed offered kBeta for "alpha", but the name was already known as kAlpha from the first
    // adoption. "delta" was new, so it takes the seeded id.
    EXPECT_EQ(gateway.adoptedSession(QStringLiteral("ch-a2"))->workerID, kAlpha);
    EXPECT_EQ(gateway.adoptedSession(QStringLiteral("ch-d"))->workerID, kBeta);

    // Adopting under another id replaces the one known for the name.
    ASSERT_TRUE(gateway.adopt(QStringLiteral("ch-a3"), QStringLiteral("alpha"), kBeta, manifest));
    (void)gateway.handle(frame(registerText("alpha", 3)), QStringLiteral("ch-a4"), now);
    // Unlike a seed, a direct adoption overwrites the id known for a name, and the next
    // registration of "alpha" shows it.
    EXPECT_EQ(gateway.adoptedSession(QStringLiteral("ch-a4"))->workerID, kBeta);

    // The six are ch-a, ch-g, ch-a2, ch-d, ch-a3 and ch-a4. The refused adoption on ch-a added
    // none.
    EXPECT_EQ(gateway.adoptedSessions().size(), 6);
    // "alpha" is held on ch-a and ch-a2; either answers for its id.
    EXPECT_TRUE(gateway.channel(kAlpha) == QStringLiteral("ch-a") || gateway.channel(kAlpha) == QStringLiteral("ch-a2"));
    // An id that no session holds gives no channel.
    EXPECT_FALSE(gateway.channel(WorkerID::random()));
}

TEST(SupervisorGatewaySessions, EveryAdoptionMintsAFreshToken)
{
    SupervisorGateway gateway(WorkerChannelRole::supervisor, 300);
    const RuntimeManifest manifest = manifestOf(registerText("alpha", 3));
    QSet<QString> tokens;
    for (int round = 0; round < 3; ++round) {
        // Adopting on a held channel is refused, so each round depends on the release at the end
        // of the round before it.
        ASSERT_TRUE(gateway.adopt(QStringLiteral("ch-a"), QStringLiteral("alpha"), kAlpha, manifest));
        const QString token = gateway.adoptedSession(QStringLiteral("ch-a"))->sessionToken;
        EXPECT_TRUE(isToken(token)) << token.toStdString();
        tokens.insert(token);
        const std::optional<Effect> released = gateway.release(QStringLiteral("ch-a"), QStringLiteral("relay channel closed"));
        ASSERT_TRUE(released);
        // The reason given to release comes back word for word in the effect.
        EXPECT_EQ(std::get<Effect::Released>(released->value).reason, QStringLiteral("relay channel closed"));
    }
    // Channel, name and id were the same in all three rounds, so only a newly minted token can
    // make the set reach three.
    EXPECT_EQ(tokens.size(), 3);
    // The last round already released the channel, and a second release reports nothing.
    EXPECT_FALSE(gateway.release(QStringLiteral("ch-a"), QStringLiteral("relay channel closed")));
}

TEST(SupervisorGatewayFrames, EachFrameGivesItsReplyAndEffects)
{
    // The expectation is a function because session tokens are minted anew for every Held. It can
    // only be worked out from the gateway that actually handled the frame.
    struct Row {
        const char* label;
        QByteArray text;
        QString channel;
        // The outcome expected of the held gateway at its clock's time.
        std::function<Outcome(const Held&)> expected;
    };
    const Row rows[] = {
        {"ping without a session", R"({"type":"ping"})", QStringLiteral("ch-none"),
         [](const Held&) { return Outcome{IngestServerFrame{IngestServerFrame::Pong{}}, {}}; }},
        {"event stamped now", ids(R"({"type":"event","workerID":"@W@","event":{"kind":{"paused":{}},"output":"ok"}})"),
         QStringLiteral("ch-a"),
         [](const Held& h) {
             // The frame has no timestamp, so the event takes the time passed to the gateway. Its
             // "output" field does not show in the expected event.
             return Outcome{std::nullopt,
                            {Effect{Effect::Event{event(kAlpha, WorkerEventKind::paused(), h.clock.now()), h.alpha}}}};
         }},
        {"event keeps its stamp",
         ids(R"({"type":"event","workerID":"@W@","event":{"kind":{"paused":{}},"timestamp":"2025-03-01T09:15:00.250Z"}})"),
         QStringLiteral("ch-a"),
         [](const Held& h) {
             // The worker's own timestamp wins over the gateway's clock, here down to the 250
             // milliseconds.
             return Outcome{std::nullopt, {Effect{Effect::Event{event(kAlpha, WorkerEventKind::paused(), kStamped), h.alpha}}}};
         }},
        {"event on a channel without a session", ids(R"({"type":"event","workerID":"@W@","event":{"kind":{"paused":{}}}})"),
         QStringLiteral("ch-none"), [](const Held&) { return Outcome{kUnknownWorker, {}}; }},
        {"event for a worker held on another channel",
         ids(R"({"type":"event","workerID":"@W@","event":{"kind":{"paused":{}}}})", kBeta), QStringLiteral("ch-a"),
         [](const Held&) { return Outcome{kUnknownWorker, {}}; }},
        {"approval for a worker held on another channel", approvalText("", kBeta), QStringLiteral("ch-a"),
         [](const Held&) { return Outcome{kUnknownWorker, {}}; }},
        {"detach for a worker held on another channel", ids(R"({"type":"detach","workerID":"@W@"})", kBeta),
         QStringLiteral("ch-a"), [](const Held&) { return Outcome{kUnknownWorker, {}}; }},
        {"text chat drops its reference",
         ids(R"({"type":"chat","workerID":"@W@","chat":{"kind":"text","text":"done","reference":"abc"}})"),
         QStringLiteral("ch-a"),
         [](const Held& h) {
             // The frame carries the reference "abc", yet the expected body has only the text. The
             // diff row below is the one that keeps it.
             return Outcome{std::nullopt,
                            {Effect{Effect::Chat{chat(kAlpha, ChatMessage::Body::text(QStringLiteral("done")), h.clock.now()),
                                                 h.alpha}}}};
         }},
        {"diff chat keeps its reference and stamp",
         ids(R"({"type":"chat","workerID":"@W@","chat":{"kind":"diff","text":"+1 -1","reference":"abc"},)"
             R"("timestamp":"2025-03-01T09:15:00.250Z"})"),
         QStringLiteral("ch-a"),
         [](const Held& h) {
             return Outcome{std::nullopt, {Effect{Effect::Chat{chat(kAlpha,
                                                                    ChatMessage::Body::diff(QStringLiteral("+1 -1"),
                                                                                            QStringLiteral("abc")),
                                                                    kStamped),
                                                               h.alpha}}}};
         }},
        {"chat text loses its controls and direction marks",
         ids(R"({"type":"chat","workerID":"@W@","chat":{"kind":"text","text":"ok\n[done] \u202Etxt.exe"}})"),
         QStringLiteral("ch-a"),
         [](const Held& h) {
             return Outcome{std::nullopt,
                            {Effect{Effect::Chat{chat(kAlpha, ChatMessage::Body::text(u"ok\uFFFD[done] \uFFFDtxt.exe"_s),
                                                      h.clock.now()),
                                                 h.alpha}}}};
         }},
        {"approval with its own seconds", approvalText(R"(,"expiresInSeconds":30)"), QStringLiteral("ch-a"),
         [](const Held& h) {
             // The order matters, since effects are compared as a list: the event that the worker
             // needs approval comes first, then the request itself. There is no reply yet, because
             // the decision follows later through decisionFrame or expirePending.
             return Outcome{std::nullopt,
                            {Effect{Effect::Event{event(kAlpha, WorkerEventKind::needsApproval(kRequest), h.clock.now()),
                                                  h.alpha}},
                             Effect{Effect::Approval{request(kAlpha, h.clock.now(), 30), h.alpha}}}};
         }},
        {"approval with the gateway's deadline", approvalText(), QStringLiteral("ch-a"),
         [](const Held& h) {
             // With no seconds in the frame, the request gets the 300 that the gateway was built
             // with.
             return Outcome{std::nullopt,
                            {Effect{Effect::Event{event(kAlpha, WorkerEventKind::needsApproval(kRequest), h.clock.now()),
                                                  h.alpha}},
                             Effect{Effect::Approval{request(kAlpha, h.clock.now(), 300), h.alpha}}}};
         }},
        {"detach", ids(R"({"type":"detach","workerID":"@W@"})"), QStringLiteral("ch-a"),
         [](const Held& h) {
             // A detach is not answered. It shows only as a release, carrying the session as it
             // stood before.
             return Outcome{std::nullopt, {Effect{Effect::Released{h.alpha, QStringLiteral("runtime detach")}}}};
         }},
        {"authority pinned",
         ids(R"({"type":"authorityPinned","workerID":"@W@","tenure":"00000000-0000-4000-8000-000000000003"})"),
         QStringLiteral("ch-a"),
         [](const Held& h) { return Outcome{std::nullopt, {Effect{Effect::AuthorityPinned{kTenure, h.alpha}}}}; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // Every row gets its own gateway, so the detach row cannot take the session away from the
        // rows after it.
        Held held;
        // Moves the clock away from the registration time, so a timestamp wrongly taken at
        // adoption would not match.
        held.clock.advanceSeconds(12.5);
        const Outcome outcome = held.handle(row.text, row.channel);
        // The comparison is a plain bool, so the message adds the reply's text and the number of
        // effects to show what came back instead.
        EXPECT_TRUE(outcome == row.expected(held)) << (outcome.reply ? IngestServerFrame::encodeText(*outcome.reply).toStdString() : "no reply")
                                                   << ", " << outcome.effects.size() << " effects";
        // Only a detach changes the sessions.
        const bool detached = std::string_view(row.label) == "detach";
        EXPECT_EQ(held.gateway.adoptedSession(QStringLiteral("ch-a")).has_value(), !detached);
        // Beta's session survives every row, including those that name beta's worker over alpha's
        // channel.
        EXPECT_EQ(held.gateway.adoptedSession(QStringLiteral("ch-b")), held.beta);
    }
}

TEST(SupervisorGatewayFrames, RegistrationChecksTheSDKVersionForEachRole)
{
    using Gate = supervisorrules::SupervisorAdoptionGate::ShimPredatesSupervisorVocabulary;
    // The expected sentence is taken from the gate itself, so rewording it there does not break
    // this test. The host's sentence is spelled out below and does have to match.
    const QString gateRefusal = supervisorrules::SupervisorAdoptionGate::description(Gate{1, 2});
    const QString hostRefusal = QStringLiteral("Runtime SDK v4 exceeds host v3.");
    struct Row {
        WorkerChannelRole role;
        qint64 sdk;
        // Empty when accepted.
        QString refusal;
    };
    // Each role is tried with versions 1 to 4. Version 4 is too new for all three, while version 1
    // is too old for the supervisor role alone.
    const Row rows[] = {
        {WorkerChannelRole::worker, 1, {}},  {WorkerChannelRole::worker, 2, {}},
        {WorkerChannelRole::worker, 3, {}},  {WorkerChannelRole::worker, 4, hostRefusal},
        {WorkerChannelRole::mac, 1, {}},     {WorkerChannelRole::mac, 2, {}},
        {WorkerChannelRole::mac, 3, {}},     {WorkerChannelRole::mac, 4, hostRefusal},
        {WorkerChannelRole::supervisor, 1, gateRefusal}, {WorkerChannelRole::supervisor, 2, {}},
        {WorkerChannelRole::supervisor, 3, {}},          {WorkerChannelRole::supervisor, 4, hostRefusal},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(workerChannelRoleName(row.role).toStdString() + " v" + std::to_string(row.sdk));
        ManualClock clock;
        SupervisorGateway gateway(row.role, 300);
        gateway.seedIdentities({{QStringLiteral("alpha"), kAlpha}});
        // The channel already holds a worker with an approval waiting.
        (void)gateway.handle(frame(registerText("alpha", 3)), QStringLiteral("ch-a"), clock.now());
        // Kept so that the re-registration can be checked both ways: a refusal must leave exactly
        // this session, and an acceptance must release exactly this one.
        const Session before = *gateway.adoptedSession(QStringLiteral("ch-a"));
        (void)gateway.handle(frame(approvalText()), QStringLiteral("ch-a"), clock.now());

        const QByteArray text = registerText("alpha", row.sdk);
        const Outcome outcome = settled(gateway.handle(frame(text), QStringLiteral("ch-a"), clock.now()));
        if (!row.refusal.isEmpty()) {
            // A refusal both answers the worker and reports an effect, with the same sentence in
            // each.
            EXPECT_EQ(outcome, (Outcome{errorFrame(QStringLiteral("sdkVersionUnsupported"), row.refusal),
                                        {Effect{Effect::Refused{row.refusal}}}}));
            // The session, its token and its approvals stay.
            EXPECT_EQ(gateway.adoptedSession(QStringLiteral("ch-a")), before);
            // The waiting request is still there, so the version check has to come before the old
            // session is let go.
            EXPECT_EQ(gateway.pendingCount(), 1);
            continue;
        }
        const Session after = *gateway.adoptedSession(QStringLiteral("ch-a"));
        EXPECT_EQ(after.workerID, kAlpha);
        // The id follows the name and stays the same, but the old token is not carried over.
        EXPECT_NE(after.sessionToken, before.sessionToken);
        EXPECT_TRUE(isToken(after.sessionToken));
        // The release is reported before the adoption, so whoever applies the effects in order
        // ends with the new session. The 3 in the reply is not an echo of the worker's version: a
        // worker on version 1 gets it as well.
        EXPECT_EQ(outcome, (Outcome{IngestServerFrame{IngestServerFrame::Registered{kAlpha, after.sessionToken, 3}},
                                    {Effect{Effect::Released{before, QStringLiteral("worker re-registered")}},
                                     Effect{Effect::Adopted{after, manifestOf(text)}}}}));
        EXPECT_EQ(gateway.pendingCount(), 0);
        // The request went with the old session, so approving it now reaches nobody.
        EXPECT_FALSE(gateway.decisionFrame(userDecision(Verdict::approve, clock.now())));
    }
}

TEST(SupervisorGatewayFrames, OneNameOnTwoChannelsKeepsOneIdAndItsNameShownSafely)
{
    ManualClock clock;
    SupervisorGateway gateway(WorkerChannelRole::supervisor, 300);
    // Nothing is seeded here. The first registration makes the gateway choose an id for the name,
    // and the second one must find it again.
    const Outcome first = gateway.handle(frame(registerText("alpha", 3)), QStringLiteral("ch-a"), clock.now());
    const Outcome second = gateway.handle(frame(registerText("alpha", 3)), QStringLiteral("ch-b"), clock.now());
    ASSERT_EQ(first.effects.size(), 1);
    // One effect means an adoption alone: registering the name on a second channel does not
    // release the first.
    ASSERT_EQ(second.effects.size(), 1);
    const Session a = *gateway.adoptedSession(QStringLiteral("ch-a"));
    const Session b = *gateway.adoptedSession(QStringLiteral("ch-b"));
    EXPECT_EQ(a.workerID, b.workerID);
    EXPECT_NE(a.sessionToken, b.sessionToken);
    EXPECT_TRUE(gateway.channel(a.workerID) == QStringLiteral("ch-a") || gateway.channel(a.workerID) == QStringLiteral("ch-b"));

    // A name reaches journal lines and the phone without its controls or direction marks.
    (void)gateway.handle(frame(R"({"type":"register","workerName":"ev\u202Eil\nname","manifest":{"id":"x","name":"x",)"
                               R"("provider":"claudeCode","vendor":"x","homepage":"https://example.com","sdkVersion":3,)"
                               R"("capabilities":[],"supportedProtocols":[]}})"),
                         QStringLiteral("ch-c"), clock.now());
    // The direction mark and the line break are each replaced by one U+FFFD, so "ev", "il" and
    // "name" stay visibly apart.
    EXPECT_EQ(gateway.adoptedSession(QStringLiteral("ch-c"))->workerName, u"ev\uFFFDil\uFFFDname"_s);
}

TEST(SupervisorGatewayApprovals, RequestsExpireAtTheirDeadline)
{
    Held held;
    const Date start = held.clock.now();
    (void)held.handle(approvalText(R"(,"expiresInSeconds":30)"));
    EXPECT_EQ(held.gateway.pendingCount(), 1);

    // A millisecond before the deadline nothing is due. At exactly 30 seconds it is, so the limit
    // itself counts as expired.
    EXPECT_TRUE(held.gateway.expirePending(start.addingSeconds(29.999)).isEmpty());
    EXPECT_EQ(held.gateway.pendingCount(), 1);
    const Date due = start.addingSeconds(30);
    const QList<SupervisorGateway::Expired> expired = held.gateway.expirePending(due);
    ASSERT_EQ(expired.size(), 1);
    // The rejection is stamped with the time given to expirePending and names the channel it has
    // to go out on.
    EXPECT_EQ(expired[0], (SupervisorGateway::Expired{QStringLiteral("ch-a"), kRequest, decision(Verdict::reject, due)}));
    EXPECT_EQ(held.gateway.pendingCount(), 0);
    // The expiry answered it: a late decision finds nothing.
    EXPECT_FALSE(held.gateway.decisionFrame(userDecision(Verdict::approve, due)));

    // Without seconds, the gateway's deadline; zero is due at once.
    (void)held.handle(approvalText());
    // The clock was never advanced, so this second request also counts from the start: nothing at
    // 299 seconds, due at 300.
    EXPECT_TRUE(held.gateway.expirePending(start.addingSeconds(299)).isEmpty());
    EXPECT_EQ(held.gateway.expirePending(start.addingSeconds(300)).size(), 1);
    (void)held.handle(approvalText(R"(,"expiresInSeconds":0)"));
    EXPECT_EQ(held.gateway.expirePending(start).size(), 1);
}

TEST(SupervisorGatewayApprovals, EveryVerdictButApproveReachesTheWorkerAsReject)
{
    // The columns are what the user chose, what the worker is told, and the biometrics flag, which
    // passes through even when the verdict becomes a rejection.
    const struct {
        Verdict verdict;
        Verdict sent;
        bool biometrics;
    } rows[] = {
        {Verdict::approve, Verdict::approve, true}, {Verdict::reject, Verdict::reject, false},
        {Verdict::later, Verdict::reject, false},   {Verdict::askWhy, Verdict::reject, true},
        {Verdict::pauseWorker, Verdict::reject, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.verdict));
        Held held;
        (void)held.handle(approvalText());
        // The frame must carry the time of the user's decision, so it is set five seconds off the
        // clock to tell the two apart.
        const Date at = held.clock.now().addingSeconds(5);
        EXPECT_EQ(held.gateway.decisionFrame(userDecision(row.verdict, at, row.biometrics)),
                  (SupervisorGateway::Outgoing{QStringLiteral("ch-a"), decision(row.sent, at, row.biometrics)}));
        EXPECT_EQ(held.gateway.pendingCount(), 0);
        // The first decision used the request up, so the same one again gives no frame.
        EXPECT_FALSE(held.gateway.decisionFrame(userDecision(row.verdict, at, row.biometrics)));
    }
}

TEST(SupervisorGatewayApprovals, ARequestIdBelongsToOneChannel)
{
    Held held;
    const Date start = held.clock.now();
    (void)held.handle(approvalText(R"(,"expiresInSeconds":30)"));

    // The same worker repeating its id replaces its request.
    (void)held.handle(approvalText(R"(,"expiresInSeconds":60)"));
    EXPECT_EQ(held.gateway.pendingCount(), 1);
    // The replacement runs for 60 seconds. If the first request were still waiting, it would be
    // due at 30.
    EXPECT_TRUE(held.gateway.expirePending(start.addingSeconds(30)).isEmpty());

    // Another channel's worker can neither displace nor answer it: its own request is rejected.
    held.clock.advanceSeconds(1);
    const Outcome reused = held.handle(approvalText("", kBeta), QStringLiteral("ch-b"));
    // The rejection goes straight back as the reply, and with no effects the user is never asked
    // about the reused id.
    EXPECT_EQ(reused, (Outcome{decision(Verdict::reject, held.clock.now()), {}}));
    EXPECT_EQ(held.gateway.pendingCount(), 1);
    const std::optional<SupervisorGateway::Outgoing> sent =
        held.gateway.decisionFrame(userDecision(Verdict::approve, held.clock.now()));
    ASSERT_TRUE(sent);
    // The approval reaches alpha's channel, although beta sent the same id more recently.
    EXPECT_EQ(sent->channel, QStringLiteral("ch-a"));
}

TEST(SupervisorGatewayApprovals, ReleaseDropsOnlyItsChannelsRequests)
{
    Held held;
    (void)held.handle(approvalText());
    // Beta needs an id of its own, because reusing alpha's would be rejected at once and leave
    // only one request waiting.
    QByteArray other = approvalText("", kBeta);
    other.replace("000000000001", "000000000002");
    (void)held.handle(other, QStringLiteral("ch-b"));
    EXPECT_EQ(held.gateway.pendingCount(), 2);

    // Releasing a channel that holds no session changes nothing, and both requests stay.
    EXPECT_FALSE(held.gateway.release(QStringLiteral("ch-none"), QStringLiteral("relay channel closed")));
    EXPECT_EQ(held.gateway.pendingCount(), 2);
    ASSERT_TRUE(held.gateway.release(QStringLiteral("ch-a"), QStringLiteral("authority handed over")));
    // The one left is beta's, as the failed approval of alpha's request shows next.
    EXPECT_EQ(held.gateway.pendingCount(), 1);
    EXPECT_FALSE(held.gateway.decisionFrame(userDecision(Verdict::approve, held.clock.now())));
    // Frames of the released channel find no session.
    EXPECT_EQ(held.handle(approvalText()), (Outcome{kUnknownWorker, {}}));
}

} // namespace
} // namespace quillmar::tests
