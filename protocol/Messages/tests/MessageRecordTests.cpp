// The message records: every field counts, their JSON forms, strict reading, and the one
// equality rule of the message set (canonical texts, order-free maps, exact URLs).

#include "protocol/Messages/CaptureMessages.h"
#include "protocol/Messages/KnowledgeSnapshot.h"
#include "protocol/Messages/MessageKeys.h"
#include "protocol/Messages/PairingMessage.h"
#include "protocol/Messages/PreviewRequest.h"
#include "protocol/Messages/SessionSearchHit.h"
#include "protocol/Messages/TerminalMessages.h"
#include "protocol/Messages/TossbinMessages.h"
#include "protocol/Messages/WorkerCommand.h"

#include "CodingMatchers.h"
#include "QtPrinters.h"
#include "RecordChecks.h"
#include "TestText.h"

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::tests;

namespace {


KnowledgePage page(KnowledgePage::Kind kind, const char* title)
{
    return KnowledgePage{kind, q(title), q("- one\n- two"), sampleDate(), q("notes.md")};
}

TEST(MessageRecords, WorkerCommands)
{
    for (const auto kind : allCases<WorkerCommand::Kind>()) {
        const WorkerCommand command{kind, WorkerID(sampleUuid(1))};
        const QByteArray text = encodeJson(command);
        EXPECT_EQ(text, "{\"" + rawValue(kind).toLatin1() + "\":{\"_0\":\"" + uuidText(sampleUuid(1)).toLatin1() + "\"}}");
        EXPECT_EQ(decodeJson<WorkerCommand>(text), command);
    }
    checkFieldChanges<WorkerCommand>(WorkerCommand{WorkerCommand::Kind::stop, WorkerID(sampleUuid(1))}, {
        {"kind", [](WorkerCommand& c) { c.kind = WorkerCommand::Kind::pause; }},
        {"workerID", [](WorkerCommand& c) { c.workerID = WorkerID(sampleUuid(2)); }},
    });

    const QByteArray worker = "\"" + uuidText(sampleUuid(1)).toLatin1() + "\"";
    EXPECT_EQ(decodeJson<WorkerCommand>(QByteArray("{\"stop\":{\"_0\":" + worker + ",\"x\":1},\"other\":{}}")),
              (WorkerCommand{WorkerCommand::Kind::stop, WorkerID(sampleUuid(1))}));
    for (const QByteArray& text : {QByteArray("{\"stop\":{\"_0\":" + worker + "},\"pause\":{\"_0\":" + worker + "}}"),
                                   QByteArray("{}"), QByteArray("{\"halt\":{\"_0\":" + worker + "}}")}) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_THAT([&] { (void)decodeJson<WorkerCommand>(text); }, ThrowsDecodingError(DecodingErrorKind::typeMismatch, message_keys::oneKeyFailure()));
    }
    EXPECT_THAT([] { (void)decodeJson<WorkerCommand>("{\"stop\":{}}"); }, ThrowsDecodingError(DecodingErrorKind::keyNotFound));
}

TEST(MessageRecords, VoiceAndTerminalRecords)
{
    checkFieldChanges<VoiceRequest>(VoiceRequest{sampleUuid(1), q("pause the builder"), WorkerID(sampleUuid(2)), q("Builder")}, {
        {"id", [](VoiceRequest& r) { r.id = sampleUuid(3); }},
        {"transcript", [](VoiceRequest& r) { r.transcript = q("resume"); }},
        {"targetWorkerID", [](VoiceRequest& r) { r.targetWorkerID = std::nullopt; }},
        {"wakeName", [](VoiceRequest& r) { r.wakeName = std::nullopt; }},
        {"wakeName empty rather than absent", [](VoiceRequest& r) { r.wakeName = QString(); }},
    });
    checkFieldChanges<VoiceReply>(VoiceReply{sampleUuid(1), WorkerID(sampleUuid(2)), q("Working on it.")}, {
        {"requestID", [](VoiceReply& r) { r.requestID = sampleUuid(3); }},
        {"workerID", [](VoiceReply& r) { r.workerID = WorkerID(sampleUuid(3)); }},
        {"text", [](VoiceReply& r) { r.text = q("Done."); }},
    });
    EXPECT_EQ(parseJson(encodeJson(VoiceRequest{sampleUuid(1), q("hi"), {}, {}})).toObject().keys(),
              (QStringList{q("id"), q("transcript")}));

    checkFieldChanges<TerminalChunk>(TerminalChunk{WorkerID(sampleUuid(1)), q("main"), QByteArray("\x1b[0mok", 6), 5}, {
        {"workerID", [](TerminalChunk& c) { c.workerID = WorkerID(sampleUuid(2)); }},
        {"sessionID", [](TerminalChunk& c) { c.sessionID = q("shell-2"); }},
        {"data", [](TerminalChunk& c) { c.data.append('\n'); }},
        {"seq", [](TerminalChunk& c) { c.seq = 6; }},
    });
    checkFieldChanges<TerminalInput>(TerminalInput{WorkerID(sampleUuid(1)), q("main"), QByteArray("\x03", 1)}, {
        {"workerID", [](TerminalInput& c) { c.workerID = WorkerID(sampleUuid(2)); }},
        {"sessionID", [](TerminalInput& c) { c.sessionID = q("shell-2"); }},
        {"data", [](TerminalInput& c) { c.data = "ls\r"; }},
    });
    checkFieldChanges<TerminalSession>(TerminalSession{q("main"), q("claude"), true}, {
        {"id", [](TerminalSession& s) { s.id = q("shell-2"); }},
        {"title", [](TerminalSession& s) { s.title = q("zsh"); }},
        {"isAgent", [](TerminalSession& s) { s.isAgent = false; }},
    });
    checkFieldChanges<TerminalTreeEntry>(TerminalTreeEntry{q("src"), true, 0}, {
        {"name", [](TerminalTreeEntry& e) { e.name = q("docs"); }},
        {"isDirectory", [](TerminalTreeEntry& e) { e.isDirectory = false; }},
        {"size", [](TerminalTreeEntry& e) { e.size = 4096; }},
    });
    checkFieldChanges<TerminalFileBegin>(TerminalFileBegin{WorkerID(sampleUuid(1)), sampleUuid(2), q("a.pdf"), 4294967296}, {
        {"workerID", [](TerminalFileBegin& b) { b.workerID = WorkerID(sampleUuid(3)); }},
        {"transferID", [](TerminalFileBegin& b) { b.transferID = sampleUuid(3); }},
        {"filename", [](TerminalFileBegin& b) { b.filename = q("b.pdf"); }},
        {"totalBytes", [](TerminalFileBegin& b) { b.totalBytes = 1; }},
    });
    const ScreenshotData shot{q("/tmp/quillmar-screenshots/x.png"), WorkerID(sampleUuid(1)), QByteArray("\xff\xd8", 2),
                              q("image/jpeg"), sampleDate()};
    checkFieldChanges<ScreenshotData>(shot, {
        {"reference", [](ScreenshotData& s) { s.reference = q("/tmp/y.png"); }},
        {"workerID", [](ScreenshotData& s) { s.workerID = WorkerID(sampleUuid(2)); }},
        {"imageData", [](ScreenshotData& s) { s.imageData.append('\0'); }},
        {"mimeType", [](ScreenshotData& s) { s.mimeType = q("image/png"); }},
        {"capturedAt", [](ScreenshotData& s) { s.capturedAt = std::nullopt; }},
    });
    const QByteArray shotText = withMember(encodeJson(shot), "capturedAt", nullptr);
    EXPECT_EQ(decodeJson<ScreenshotData>(shotText).capturedAt, std::nullopt);
    EXPECT_FALSE(encodeJson(decodeJson<ScreenshotData>(shotText)).contains("capturedAt"));

    const QByteArray chunk = encodeJson(TerminalChunk{WorkerID(sampleUuid(1)), q("main"), "ok", 1});
    EXPECT_NO_THROW((void)decodeJson<TerminalChunk>(withMember(chunk, "extra", "1")));
    EXPECT_THAT([&] { (void)decodeJson<TerminalChunk>(withMember(chunk, "seq", nullptr)); }, ThrowsDecodingError(DecodingErrorKind::keyNotFound));
    EXPECT_THAT([&] { (void)decodeJson<TerminalChunk>(withMember(chunk, "data", "\"%%\"")); }, ThrowsDecodingError(DecodingErrorKind::dataCorrupted));
    EXPECT_THAT([&] { (void)decodeJson<TerminalChunk>(withMember(chunk, "workerID", "\"w-1\"")); }, ThrowsDecodingError(DecodingErrorKind::dataCorrupted));
}

TEST(MessageRecords, KnowledgeAndSearch)
{
    const KnowledgeSnapshot snapshot{WorkerID(sampleUuid(1)),
                                     {page(KnowledgePage::Kind::currentTask, "Current Task"), page(KnowledgePage::Kind::history, "History")},
                                     sampleDate(), q("contracts")};
    checkFieldChanges<KnowledgeSnapshot>(snapshot, {
        {"workerID", [](KnowledgeSnapshot& s) { s.workerID = WorkerID(sampleUuid(2)); }},
        {"pages order", [](KnowledgeSnapshot& s) { std::swap(s.pages[0], s.pages[1]); }},
        {"generatedAt", [](KnowledgeSnapshot& s) { s.generatedAt = std::nullopt; }},
        {"solutionID", [](KnowledgeSnapshot& s) { s.solutionID = std::nullopt; }},
    });
    checkFieldChanges<KnowledgePage>(page(KnowledgePage::Kind::decision, "Use SQLite"), {
        {"kind", [](KnowledgePage& p) { p.kind = KnowledgePage::Kind::policy; }},
        {"title", [](KnowledgePage& p) { p.title = q("Use Postgres"); }},
        {"markdown", [](KnowledgePage& p) { p.markdown = q(""); }},
        {"updatedAt", [](KnowledgePage& p) { p.updatedAt = std::nullopt; }},
        {"provenance", [](KnowledgePage& p) { p.provenance = std::nullopt; }},
    });
    EXPECT_EQ(encodeJson(KnowledgePage{KnowledgePage::Kind::note, q("t"), q("x"), {}, {}}),
              QByteArray("{\"kind\":\"note\",\"markdown\":\"x\",\"title\":\"t\"}"));
    EXPECT_THAT([] { (void)decodeJson<KnowledgePage>("{\"kind\":\"Note\",\"markdown\":\"x\",\"title\":\"t\"}"); },
                ThrowsDecodingError(DecodingErrorKind::dataCorrupted));
    EXPECT_EQ(decodeJson<KnowledgePage>("{\"kind\":\"note\",\"markdown\":\"x\",\"title\":\"t\",\"updatedAt\":null}").updatedAt, std::nullopt);
    EXPECT_EQ(page(KnowledgePage::Kind::currentTask, "Current Task").id(), q("currentTask:Current Task"));
    EXPECT_NE(page(KnowledgePage::Kind::currentTask, "T").id(), page(KnowledgePage::Kind::history, "T").id());
    const QByteArray emptySnapshot = "{\"pages\":[],\"workerID\":\"" + uuidText(sampleUuid(1)).toLatin1() + "\"}";
    EXPECT_TRUE(decodeJson<KnowledgeSnapshot>(emptySnapshot).pages.isEmpty());

    ChatMessage message;
    message.id = sampleUuid(5);
    message.conversationID = sampleUuid(7);
    message.body = ChatMessage::Body::text(q("ship it"));
    message.sentAt = sampleDate();
    message.author = ChatMessage::Author::user(DeviceID(sampleUuid(6)));
    checkFieldChanges<SessionSearchHit>(SessionSearchHit{WorkSessionID(sampleUuid(1)), q("Launch"), WorkerID(sampleUuid(2)), message}, {
        {"sessionID", [](SessionSearchHit& h) { h.sessionID = WorkSessionID(sampleUuid(3)); }},
        {"sessionName", [](SessionSearchHit& h) { h.sessionName = q("Launch 2"); }},
        {"workerID", [](SessionSearchHit& h) { h.workerID = WorkerID(sampleUuid(3)); }},
        {"message", [](SessionSearchHit& h) { h.message.body = ChatMessage::Body::text(q("hold it")); }},
    });
}

TEST(MessageRecords, PreviewAndCapture)
{
    const PreviewRequest request{sampleUuid(1), WorkerID(sampleUuid(2)), q("GET"), q("/api?x=1"),
                                 {{q("Accept"), q("text/html")}, {q("X-Trace"), q("1")}}, QByteArray()};
    checkFieldChanges<PreviewRequest>(request, {
        {"requestID", [](PreviewRequest& r) { r.requestID = sampleUuid(3); }},
        {"workerID", [](PreviewRequest& r) { r.workerID = WorkerID(sampleUuid(3)); }},
        {"method", [](PreviewRequest& r) { r.method = q("POST"); }},
        {"path", [](PreviewRequest& r) { r.path = q("/"); }},
        {"headers", [](PreviewRequest& r) { r.headers.remove(q("X-Trace")); }},
        {"body", [](PreviewRequest& r) { r.body = "{}"; }},
    });
    PreviewRequest otherOrder = request;
    otherOrder.headers.clear();
    otherOrder.headers.insert(q("X-Trace"), q("1"));
    otherOrder.headers.insert(q("Accept"), q("text/html"));
    EXPECT_EQ(otherOrder, request);
    EXPECT_EQ(qHash(otherOrder), qHash(request));

    const CaptureMediaBegin begin{sampleUuid(1), q("clip.mov"), 1024, q("video/quicktime"), q("glasses")};
    checkFieldChanges<CaptureMediaBegin>(begin, {
        {"transferID", [](CaptureMediaBegin& b) { b.transferID = sampleUuid(2); }},
        {"filename", [](CaptureMediaBegin& b) { b.filename = q("clip2.mov"); }},
        {"totalBytes", [](CaptureMediaBegin& b) { b.totalBytes = 0; }},
        {"contentType", [](CaptureMediaBegin& b) { b.contentType = std::nullopt; }},
        {"provider", [](CaptureMediaBegin& b) { b.provider = q("phone"); }},
    });
    const CaptureSessionStart start{sampleUuid(1), q("inspections"), q("glasses"), q("Model 2"), {q("stream"), q("hud")},
                                    WorkSessionID(sampleUuid(2)), q("roof-check"), RuntimePreference::cloud(q("box-1"))};
    checkFieldChanges<CaptureSessionStart>(start, {
        {"sessionID", [](CaptureSessionStart& s) { s.sessionID = sampleUuid(3); }},
        {"solutionID", [](CaptureSessionStart& s) { s.solutionID = std::nullopt; }},
        {"provider", [](CaptureSessionStart& s) { s.provider = q("phone"); }},
        {"device", [](CaptureSessionStart& s) { s.device = std::nullopt; }},
        {"capabilities order", [](CaptureSessionStart& s) { s.capabilities = {q("hud"), q("stream")}; }},
        {"workSessionID", [](CaptureSessionStart& s) { s.workSessionID = std::nullopt; }},
        {"jobID", [](CaptureSessionStart& s) { s.jobID = q("other"); }},
        {"runtimePreference", [](CaptureSessionStart& s) { s.runtimePreference = RuntimePreference::mac(); }},
    });
    const QByteArray startText = encodeJson(start);
    EXPECT_TRUE(decodeJson<CaptureSessionStart>(withMember(startText, "capabilities", "[]")).capabilities.isEmpty());
    EXPECT_THAT([&] { (void)decodeJson<CaptureSessionStart>(withMember(startText, "capabilities", nullptr)); },
                ThrowsDecodingError(DecodingErrorKind::keyNotFound));

    checkFieldChanges<CaptureFrame>(CaptureFrame{sampleUuid(1), 7, QByteArray("\xff\xd8", 2), sampleDate()}, {
        {"sessionID", [](CaptureFrame& f) { f.sessionID = sampleUuid(2); }},
        {"seq", [](CaptureFrame& f) { f.seq = 8; }},
        {"data", [](CaptureFrame& f) { f.data.clear(); }},
        {"capturedAt", [](CaptureFrame& f) { f.capturedAt = sampleDate(1); }},
    });
    const CaptureGuidance guidance{sampleUuid(1), q("Step back"), q("Get the whole roof in"), {}, true,
                                   CaptureGuidance::Action::capturePhoto};
    checkFieldChanges<CaptureGuidance>(guidance, {
        {"sessionID", [](CaptureGuidance& g) { g.sessionID = sampleUuid(2); }},
        {"title", [](CaptureGuidance& g) { g.title = q("Closer"); }},
        {"detail", [](CaptureGuidance& g) { g.detail = std::nullopt; }},
        {"iconName", [](CaptureGuidance& g) { g.iconName = q("camera"); }},
        {"speak", [](CaptureGuidance& g) { g.speak = false; }},
        {"action", [](CaptureGuidance& g) { g.action = CaptureGuidance::Action::endSession; }},
    });
    EXPECT_THAT([&] { (void)decodeJson<CaptureGuidance>(withMember(encodeJson(guidance), "action", "\"CapturePhoto\"")); },
                ThrowsDecodingError(DecodingErrorKind::dataCorrupted));

    const CaptureIngest ingest{sampleUuid(1), q("http://192.168.1.5:8889/live/whip"), q("rtmp://192.168.1.5:1935/live")};
    checkFieldChanges<CaptureIngest>(ingest, {
        {"sessionID", [](CaptureIngest& i) { i.sessionID = sampleUuid(2); }},
        {"whip", [](CaptureIngest& i) { i.whip = q("http://192.168.1.5:8889/live/whip/"); }},
        {"rtmp", [](CaptureIngest& i) { i.rtmp = q("RTMP://192.168.1.5:1935/live"); }},
    });
    EXPECT_TRUE(encodeJson(ingest).contains("\"http://192.168.1.5:8889/live/whip\""));
    for (const char* bad : {"\"not a url\"", "\"/relative/path\"", "\"http://exa mple.com\"", "3"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW((void)decodeJson<CaptureIngest>(withMember(encodeJson(ingest), "whip", bad)), DecodingError);
    }

    checkFieldChanges<TossbinItem>(TossbinItem{sampleUuid(1), q("plan.pdf"), 2048, sampleDate(), true}, {
        {"id", [](TossbinItem& i) { i.id = sampleUuid(2); }},
        {"name", [](TossbinItem& i) { i.name = q("plan2.pdf"); }},
        {"size", [](TossbinItem& i) { i.size = 0; }},
        {"addedAt", [](TossbinItem& i) { i.addedAt = sampleDate(1); }},
        {"onMac", [](TossbinItem& i) { i.onMac = false; }},
    });
    checkFieldChanges<TossbinFileBegin>(TossbinFileBegin{sampleUuid(1), sampleUuid(2), q("plan.pdf"), 2048}, {
        {"transferID", [](TossbinFileBegin& b) { b.transferID = sampleUuid(3); }},
        {"itemID", [](TossbinFileBegin& b) { b.itemID = sampleUuid(3); }},
        {"filename", [](TossbinFileBegin& b) { b.filename = q("p.pdf"); }},
        {"totalBytes", [](TossbinFileBegin& b) { b.totalBytes = 1; }},
    });
}

TEST(MessageRecords, CanonicalTextsAndKeys)
{
    const KnowledgePage precomposed{KnowledgePage::Kind::note, q("Caf\u00e9 r\u00e9sum\u00e9"), q("x"), {}, {}};
    const KnowledgePage decomposed{KnowledgePage::Kind::note, q("Cafe\u0301 re\u0301sume\u0301"), q("x"), {}, {}};
    EXPECT_EQ(precomposed, decomposed);
    EXPECT_EQ(qHash(precomposed), qHash(decomposed));
    // The text read stays as it arrived.
    EXPECT_EQ(decodeJson<KnowledgePage>(encodeJson(decomposed)).title, decomposed.title);

    // A member name with U+212A KELVIN SIGN stands for "K".
    const PairingMessage::Hello hello{DeviceID(sampleUuid(1)), q("phone"), q("t"), QByteArray(32, 'a'), QByteArray(32, 'b'), {}, {}, {}};
    QByteArray text = encodeJson(PairingMessage{hello});
    text.replace("\"signingKey\"", "\"signing\xe2\x84\xaa" "ey\"");
    EXPECT_EQ(std::get<PairingMessage::Hello>(decodeJson<PairingMessage>(text).message), hello);
    // Lower-case "k" has no such stand-in, and nothing else is folded.
    EXPECT_EQ(message_keys::recognisedName(q("signing\u212Aey")), q("signingKey"));
    EXPECT_EQ(message_keys::recognisedName(q("Event")), q("Event"));
    EXPECT_EQ(message_keys::recognisedName(q("event ")), q("event "));

    // Beside the exact member, the stand-in is not read.
    QByteArray both = encodeJson(PairingMessage{hello});
    both.replace("\"signingKey\"", "\"signing\xe2\x84\xaa" "ey\":\"AAAA\",\"signingKey\"");
    EXPECT_EQ(std::get<PairingMessage::Hello>(decodeJson<PairingMessage>(both).message), hello);
}

} // namespace
