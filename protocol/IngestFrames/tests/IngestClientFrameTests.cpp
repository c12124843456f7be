// A worker's frames as every holder decodes them: the refusals with their codes and
// sentences, what is read leniently, and the round trip of every variant and event kind.

#include "protocol/IngestFrames/IngestClientFrame.h"

#include "IngestFrameSamples.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <variant>

namespace quillmar::tests {
namespace {

// Shared by the rows whose bytes never become an object with a string "type": wrong top-level
// values, broken JSON, invalid UTF-8 and nesting past the parser's limit. It is compared whole, so
// a change of wording in `decode` has to be made here too.
const QString kNotAFrame = QStringLiteral("frame is not a JSON object with a string `type`");

// The error `decode` throws, or none when it decodes.
std::optional<IngestDecodeError> refusal(const QByteArray& bytes)
{
    // Catches only IngestDecodeError. Any other exception leaves the helper and fails the test,
    // which holds `decode` to its promise to throw nothing else.
    try {
        (void)IngestClientFrame::decode(bytes);
    } catch (const IngestDecodeError& error) {
        return error;
    }
    // Reached only when the bytes decoded; the caller's assertion on the optional then fails for
    // that row.
    return std::nullopt;
}

// One frame that must be refused, with the kind and text its error must carry.
struct Refused {
    const char* label;
    QByteArray bytes;
    IngestDecodeError::Kind kind;
    // The exact text the error carries, or for the strict reading's failures a part of it.
    QString text;
    // Rows that leave this out are compared whole. False is for texts built by the strict reader,
    // where only the telling part, such as the member's name, is looked for.
    bool exact = true;
};

// Fixes which check answers first as well as what it says. A frame with an unknown event kind and
// no worker id must report the kind, so the kind word is checked before the members are read
// strictly.
TEST(IngestClientFrame, RefusesWithTheCodeAndSentenceOfEachStep)
{
    using K = IngestDecodeError::Kind;
    // 200,023 bytes, below the size limit, so the refusal has to come from the nesting depth and
    // not from the length.
    QByteArray nested = "{\"type\":\"ping\",\"deep\":" + QByteArray(100'000, '[') + QByteArray(100'000, ']') + "}";
    // The text around the padding takes 24 bytes, 22 before it and 2 after, so 262,121 letters
    // give 262,145 bytes, one above the limit.
    QByteArray oversized = "{\"type\":\"ping\",\"pad\":\"" + QByteArray(262'145 - 24, 'x') + "\"}";
    // Guards that count: if the surrounding text were edited without the 24, the row would no
    // longer test the boundary.
    ASSERT_EQ(oversized.size(), 262'145);
    const QList<Refused> cases{
        {"empty object", "{}", K::malformed, kNotAFrame},
        {"array", "[]", K::malformed, kNotAFrame},
        {"bare string", "\"ping\"", K::malformed, kNotAFrame},
        {"number type", R"({"type":7})", K::malformed, kNotAFrame},
        {"null", "null", K::malformed, kNotAFrame},
        {"number", "42", K::malformed, kNotAFrame},
        {"no bytes", "", K::malformed, kNotAFrame},
        {"not JSON", R"({"type":"ping")", K::malformed, kNotAFrame},
        {"invalid UTF-8", "{\"type\":\"ping\",\"x\":\"\xc3\x28\"}", K::malformed, kNotAFrame},
        {"nested past the limit", nested, K::malformed, kNotAFrame},
        {"one byte over 256 KiB", oversized, K::malformed, QStringLiteral("frame exceeds 256 KiB")},
        {"type twice", R"({"type":"ping","type":"event"})", K::malformed, QStringLiteral("frame repeats a member name")},
        {"a name twice deep inside", withW(R"({"type":"event","workerID":"@W@","event":{"kind":{"progress":{"percent":1,"percent":0}}}})"),
         K::malformed, QStringLiteral("frame repeats a member name")},
        {"escaped name twice", R"({"type":"ping","x":{"a":1,"\u0061":2}})", K::malformed,
         QStringLiteral("frame repeats a member name")},
        {"type in capitals", R"({"type":"Register"})", K::unknownType, QStringLiteral("Register")},
        {"server's pong", R"({"type":"pong"})", K::unknownType, QStringLiteral("pong")},
        {"empty kind", withW(R"({"type":"event","workerID":"@W@","event":{"kind":{}}})"), K::malformed,
         QStringLiteral("event.kind is empty")},
        {"unknown kind", withW(R"({"type":"event","workerID":"@W@","event":{"kind":{"thinking":{}}}})"), K::unknownEventKind,
         QStringLiteral("thinking")},
        {"unknown kind, no worker", R"({"type":"event","event":{"kind":{"thinking":{}}}})", K::unknownEventKind,
         QStringLiteral("thinking")},
        {"kind as text", withW(R"({"type":"event","workerID":"@W@","event":{"kind":"idle"}})"), K::malformed,
         QStringLiteral("event.kind"), false},
        {"kind null payload", withW(R"({"type":"event","workerID":"@W@","event":{"kind":{"idle":null}}})"), K::malformed,
         QStringLiteral("idle"), false},
        {"two kind words", withW(R"({"type":"event","workerID":"@W@","event":{"kind":{"idle":{},"paused":{}}}})"), K::malformed,
         QStringLiteral("expected one"), false},
        {"payload that does not fit", withW(R"({"type":"event","workerID":"@W@","event":{"kind":{"progress":{"percent":"x"}}}})"),
         K::malformed, QStringLiteral("percent"), false},
        {"event without its body", withW(R"({"type":"event","workerID":"@W@"})"), K::malformed, QStringLiteral("\"event\""), false},
        {"register without manifest", R"({"type":"register","workerName":"shim"})", K::malformed,
         QStringLiteral("\"manifest\""), false},
        {"risk high", withW(R"({"type":"requestApproval","workerID":"@W@","requestID":"@W@","title":"t","detail":"d","risk":"high"})"),
         K::malformed, QStringLiteral("risk"), false},
        {"risk Caution", withW(R"({"type":"requestApproval","workerID":"@W@","requestID":"@W@","title":"t","detail":"d","risk":"Caution"})"),
         K::malformed, QStringLiteral("Caution"), false},
        {"lifetime as text", withW(R"({"type":"requestApproval","workerID":"@W@","requestID":"@W@","title":"t","detail":"d","expiresInSeconds":"60"})"),
         K::malformed, QStringLiteral("expiresInSeconds"), false},
        {"worker id of 35 characters", R"({"type":"detach","workerID":"5F0C2E3A-9B1D-4C6E-8A7F-0123456789A"})", K::malformed,
         QStringLiteral("workerID"), false},
        {"worker id as a number", R"({"type":"detach","workerID":12})", K::malformed, QStringLiteral("workerID"), false},
        {"chat kind outside its two words", withW(R"({"type":"chat","workerID":"@W@","chat":{"kind":"image","text":"t"}})"),
         K::malformed, QStringLiteral("chat.kind"), false},
        {"date without fraction", withW(R"({"type":"chat","workerID":"@W@","chat":{"kind":"text","text":"t"},"timestamp":"2025-03-01T09:15:00Z"})"),
         K::malformed, QStringLiteral("Bad ISO-8601 date: 2025-03-01T09:15:00Z"), false},
        {"date with an offset", withW(R"({"type":"chat","workerID":"@W@","chat":{"kind":"text","text":"t"},"timestamp":"2025-03-01T09:15:00.000+02:00"})"),
         K::malformed, QStringLiteral("Bad ISO-8601 date: 2025-03-01T09:15:00.000+02:00"), false},
        {"date that is no date", withW(R"({"type":"event","workerID":"@W@","event":{"kind":{"idle":{}},"timestamp":"yesterday"}})"),
         K::malformed, QStringLiteral("Bad ISO-8601 date: yesterday"), false},
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.label);
        const auto error = refusal(c.bytes);
        // Asserts rather than expects, because the lines below dereference the optional; a frame
        // that decodes therefore ends the whole test at its row.
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->kind(), c.kind);
        // A substring is enough for the strict reader's texts, so its surrounding words may change
        // without breaking these rows; the full text is printed on failure.
        if (c.exact)
            EXPECT_EQ(error->text(), c.text);
        else
            EXPECT_TRUE(error->text().contains(c.text)) << error->text().toStdString();
    }
}

// Checks the words a worker gets back. The factories take only the detail or the quoted word, and
// `message()` wraps it in the sentence: "pong" becomes "Unknown ingest frame type 'pong'."
TEST(IngestClientFrame, ErrorsCarryTheContractsCodesAndSentences)
{
    const auto malformed = IngestDecodeError::malformed(QStringLiteral("event.kind is empty"));
    EXPECT_EQ(malformed.code(), u"malformedFrame");
    EXPECT_EQ(malformed.message(), u"Malformed ingest frame: event.kind is empty");
    const auto kind = IngestDecodeError::unknownEventKind(QStringLiteral("thinking"));
    EXPECT_EQ(kind.code(), u"unknownEventKind");
    EXPECT_EQ(kind.message(), u"Unrecognized event kind 'thinking'; closed vocabulary (sdk-wire-contract §1).");
    const auto type = IngestDecodeError::unknownType(QStringLiteral("pong"));
    EXPECT_EQ(type.code(), u"unknownFrameType");
    EXPECT_EQ(type.message(), u"Unknown ingest frame type 'pong'.");
    // Equal by variant and text only.
    EXPECT_EQ(type, IngestDecodeError::unknownType(QStringLiteral("pong")));
    // The same word under another kind is a different error, so equality cannot rest on the text
    // alone.
    EXPECT_FALSE(type == IngestDecodeError::unknownEventKind(QStringLiteral("pong")));
}

// A frame that must decode, paired with the value it must give.
struct Read {
    const char* label;
    QByteArray bytes;
    IngestClientFrame expected;
};

// The counterpart of the refusals: unknown members, absent or null optional ones and odd but valid
// values must not cost a worker its frame.
TEST(IngestClientFrame, ReadsWhatTheMemberTableAllows)
{
    using F = IngestClientFrame;
    const WorkerID w = sampleWorker();
    // Uses the worker's UUID as the request id as well, because the request text below has @W@ in
    // both places.
    const auto approval = [&](RiskLevel risk, std::optional<double> expires) {
        return IngestClientFrame{F::RequestApproval{w, w.rawValue(), QStringLiteral("t"), QStringLiteral("d"), risk, expires}};
    };
    // For event rows with neither timestamp nor output; the row that has a date builds its frame
    // itself.
    const auto event = [&](WorkerEventKind kind) { return IngestClientFrame{F::Event{w, IngestEventBody{kind, {}, {}}}}; };
    // Deliberately unfinished JSON: it stops after "detail", and each row appends its own members
    // and the closing brace.
    const QByteArray request = withW(R"({"type":"requestApproval","workerID":"@W@","requestID":"@W@","title":"t","detail":"d")");
    // With 262,120 letters the padded ping is exactly 262,144 bytes and is still read. An unknown
    // word beside "idle" is ignored, whereas two known words are refused. Each lone surrogate
    // becomes one U+FFFD, the bytes EF BF BD; the expected literal is split before "b" because a
    // hex escape would otherwise take that letter as another digit. A proper pair gives one
    // character, and an escaped backslash before "ud800" stays plain text. The fraction .2504
    // rounds to the sample date's .250.
    const QList<Read> cases{
        {"ping with an unknown member", R"({"type":"ping","extra":1})", {F::Ping{}}},
        {"exactly 256 KiB", "{\"type\":\"ping\",\"pad\":\"" + QByteArray(262'144 - 24, 'x') + "\"}", {F::Ping{}}},
        {"risk absent", request + "}", approval(RiskLevel::caution, std::nullopt)},
        {"risk null", request + R"(,"risk":null})", approval(RiskLevel::caution, std::nullopt)},
        {"risk critical and a lifetime", request + R"(,"risk":"critical","expiresInSeconds":90})", approval(RiskLevel::critical, 90)},
        // The lifetime is the worker's word; what a holder grants is the holder's.
        {"lifetime 1e308", request + R"(,"expiresInSeconds":1e308})", approval(RiskLevel::caution, 1e308)},
        {"lifetime -1", request + R"(,"expiresInSeconds":-1})", approval(RiskLevel::caution, -1)},
        {"worker id in lower case", R"({"type":"detach","workerID":")" + W.toLower() + "\"}",
         {F::Detach{w}}},
        {"kind word and an unknown member", withW(R"({"type":"event","workerID":"@W@","event":{"kind":{"mood":1,"idle":{}}}})"),
         event(WorkerEventKind::idle())},
        {"kind with unknown payload members", withW(R"({"type":"event","workerID":"@W@","event":{"kind":{"paused":{"why":1}}}})"),
         event(WorkerEventKind::paused())},
        {"lone surrogate", withW(R"({"type":"event","workerID":"@W@","event":{"kind":{"error":{"message":"a\ud800b\udc00"}}}})"),
         event(WorkerEventKind::error(QString::fromUtf8("a\xef\xbf\xbd" "b\xef\xbf\xbd")))},
        {"surrogate pair and an escaped backslash",
         withW(R"({"type":"event","workerID":"@W@","event":{"kind":{"error":{"message":"\ud83d\ude00 \\ud800"}}}})"),
         event(WorkerEventKind::error(QString::fromUtf8("\xf0\x9f\x98\x80 \\ud800")))},
        {"date rounded to the millisecond",
         withW(R"({"type":"event","workerID":"@W@","event":{"kind":{"idle":{}},"timestamp":"2025-03-01T09:15:00.2504Z"}})"),
         {F::Event{w, IngestEventBody{WorkerEventKind::idle(), sampleDate(), {}}}}},
    };
    for (const Read& c : cases) {
        SCOPED_TRACE(c.label);
        // The try sits inside the loop, so a refused row is reported under its label and the
        // remaining rows still run.
        try {
            // Compares with == inside EXPECT_TRUE and prints the expected frame as JSON, which
            // shows what the row wanted when it fails.
            EXPECT_TRUE(IngestClientFrame::decode(c.bytes) == c.expected) << encodeJson(c.expected).toStdString();
        } catch (const IngestDecodeError& error) {
            ADD_FAILURE() << error.message().toStdString();
        }
    }
}

// The frames are written by hand so that the wire names are checked apart from the encoder. A
// round trip alone would still pass if writer and reader shared the same misspelt member.
TEST(IngestClientFrame, DecodesHandWrittenFramesOfEveryVariant)
{
    using F = IngestClientFrame;
    const WorkerID w = sampleWorker();
    // The request id and the tenure use different sample UUIDs from the worker id, so a reader
    // that mixed up two id members would fail here. The register row also covers the nested
    // manifest with its lists.
    const QList<Read> cases{
        {"register", withW(R"({"type":"register","workerName":"shim-1","manifest":{"id":"com.example.shim","name":"Example shim",)"
                           R"("provider":"claudeCode","vendor":"Example","homepage":"https://example.com/shim","sdkVersion":3,)"
                           R"("capabilities":["streaming","approvals"],"supportedProtocols":[{"id":"sdk-wire","version":"3"}]}})"),
         {F::Register{QStringLiteral("shim-1"), sampleManifest()}}},
        {"event", withW(R"({"type":"event","workerID":"@W@","event":{"kind":{"progress":{"percent":0.4,"label":"tests"}},)"
                        R"("timestamp":"2025-03-01T09:15:00.250Z","output":"ok"}})"),
         {F::Event{w, IngestEventBody{WorkerEventKind::progress(0.4, QStringLiteral("tests")), sampleDate(), QStringLiteral("ok")}}}},
        {"chat", withW(R"({"type":"chat","workerID":"@W@","chat":{"kind":"diff","text":"+1 -1","reference":"abc123"},)"
                       R"("timestamp":"2025-03-01T09:15:00.250Z"})"),
         {F::Chat{w, IngestChatBody{IngestChatBody::Kind::diff, QStringLiteral("+1 -1"), QStringLiteral("abc123")}, sampleDate()}}},
        {"requestApproval", withW(R"({"type":"requestApproval","workerID":"@W@","requestID":"00000000-0000-4000-8000-000000000001",)"
                                  R"("title":"Push to main","detail":"git push origin main","risk":"critical","expiresInSeconds":120})"),
         {F::RequestApproval{w, sampleUuid(1), QStringLiteral("Push to main"), QStringLiteral("git push origin main"),
                             RiskLevel::critical, 120}}},
        {"detach", withW(R"({"type":"detach","workerID":"@W@"})"), {F::Detach{w}}},
        {"authorityPinned", withW(R"({"type":"authorityPinned","workerID":"@W@","tenure":"00000000-0000-4000-8000-000000000003"})"),
         {F::AuthorityPinned{w, sampleUuid(3)}}},
        {"ping", R"({"type":"ping"})", {F::Ping{}}},
    };
    for (const Read& c : cases) {
        SCOPED_TRACE(c.label);
        try {
            // Equality covers the optional members too: dropping "output", "reference" or a
            // timestamp while reading would fail the row.
            EXPECT_TRUE(IngestClientFrame::decode(c.bytes) == c.expected) << encodeJson(c.expected).toStdString();
        } catch (const IngestDecodeError& error) {
            ADD_FAILURE() << error.message().toStdString();
        }
    }
}

// Writes each sample frame, reads it back and collects the event kinds met on the way, so that the
// list of known kinds can be held against the samples.
TEST(IngestClientFrame, EveryVariantAndEveryEventKindRoundTrips)
{
    const QList<IngestClientFrame> frames = everyClientFrame();
    // Filled only from Event frames and compared with `knownEventKinds()` after the loop.
    QSet<QString> kinds;
    for (const IngestClientFrame& frame : frames) {
        const QByteArray bytes = encodeJson(frame);
        // The frame's own bytes serve as the label, since these samples carry no names.
        SCOPED_TRACE(bytes.toStdString());
        if (const auto* event = std::get_if<IngestClientFrame::Event>(&frame.value))
            kinds.insert(event->body.kind.caseName());
        EXPECT_TRUE(bytes.startsWith("{") && bytes.contains("\"type\":"));
        try {
            EXPECT_TRUE(IngestClientFrame::decode(bytes) == frame);
        } catch (const IngestDecodeError& error) {
            ADD_FAILURE() << error.message().toStdString();
        }
    }
    const QStringList& known = IngestClientFrame::knownEventKinds();
    // Compared as sets, so it works both ways: a known kind without a sample fails, and so does a
    // sampled kind missing from the list. A new event kind therefore needs a sample as well.
    EXPECT_EQ(QSet<QString>(known.begin(), known.end()), kinds);
    // The set comparison hides repeats, so the count is checked on the list itself: a word listed
    // twice would give 21.
    EXPECT_EQ(known.size(), 20);
    // The sets ignore order too; the first and last words pin the two ends of the list.
    EXPECT_EQ(known.first(), u"startedTask");
    EXPECT_EQ(known.last(), u"sessionUpdated");
    // Compared as a list, so order counts here: it has to follow the alternatives of
    // `IngestClientFrame::Value`.
    EXPECT_EQ(IngestClientFrame::knownFrameTypes(),
              QStringList({QStringLiteral("register"), QStringLiteral("event"), QStringLiteral("requestApproval"),
                           QStringLiteral("detach"), QStringLiteral("ping"), QStringLiteral("chat"),
                           QStringLiteral("authorityPinned")}));
}

// Compares whole bytes, because a round trip cannot tell a member written with its default from
// one left out: both read back as the same frame.
TEST(IngestClientFrame, WritesRiskAlwaysAndOtherOptionalMembersOnlyWhenPresent)
{
    using F = IngestClientFrame;
    const QByteArray bytes = encodeJson(IngestClientFrame{
        F::RequestApproval{sampleWorker(), sampleUuid(1), QStringLiteral("t"), QStringLiteral("d"), RiskLevel::caution, {}}});
    // Members come out sorted by name, so "type" stands between "title" and "workerID" although it
    // is not one of the struct's fields. "risk" is there at its default of "caution", while the
    // empty lifetime leaves no "expiresInSeconds", not even a null.
    EXPECT_EQ(bytes, withW(R"({"detail":"d","requestID":"00000000-0000-4000-8000-000000000001","risk":"caution","title":"t",)"
                           R"("type":"requestApproval","workerID":"@W@"})"));
    // The strict reading on its own names a type outside the seven words.
    try {
        (void)decodeJson<IngestClientFrame>(QByteArrayView(R"({"type":"pong"})"));
        // Reached only if the strict reading accepted the frame; without it the test would pass
        // when nothing is thrown.
        ADD_FAILURE() << "read a pong as a client frame";
    } catch (const DecodingError& error) {
        // This path throws DecodingError with a full sentence, whereas `decode` on bytes gives an
        // IngestDecodeError that carries just the word "pong".
        EXPECT_EQ(error.description(), u"unknown client frame type pong");
    }
}

// Covers the three cases of `messageBody()`: a text with a stray reference, a diff with one and a
// diff without.
TEST(IngestChatBody, MessageBodyKeepsWhatItsKindUses)
{
    using K = IngestChatBody::Kind;
    // The extra parentheses are needed: the preprocessor does not group by braces, so the commas
    // in the initializer would otherwise split the macro's arguments.
    EXPECT_EQ((IngestChatBody{K::text, QStringLiteral("hi"), QStringLiteral("ref")}.messageBody()),
              ChatMessage::Body::text(QStringLiteral("hi")));
    EXPECT_EQ((IngestChatBody{K::diff, QStringLiteral("+1"), QStringLiteral("ref")}.messageBody()),
              ChatMessage::Body::diff(QStringLiteral("+1"), QStringLiteral("ref")));
    // A missing reference does not turn a diff into a text; it is filed as a diff that has none.
    EXPECT_EQ((IngestChatBody{K::diff, QStringLiteral("+1"), std::nullopt}.messageBody()),
              ChatMessage::Body::diff(QStringLiteral("+1")));
    // Read from a frame, a text chat's reference is dropped from what is filed.
    const auto frame = IngestClientFrame::decode(
        withW(R"({"type":"chat","workerID":"@W@","chat":{"kind":"text","text":"hi","reference":"r"}})"));
    // `std::get` throws if the frame decoded to another variant, so this line checks the variant
    // as well as the body.
    EXPECT_EQ(std::get<IngestClientFrame::Chat>(frame.value).body.messageBody(), ChatMessage::Body::text(QStringLiteral("hi")));
}

} // namespace
} // namespace quillmar::tests
